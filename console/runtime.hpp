#pragma once
// The asynchronous runtime of the console's slow commands: a pool of worker threads that grows
// when every worker is busy, so that bodies blocked on a dialog or a slow server (each server call
// ends within the client's 120 s deadline) never hold back the others. Only at k_max_workers busy
// workers do further bodies wait in order for the first free one.
//
// Threading: spawn may be called from any thread. The destructor lets queued and running bodies
// finish, then joins every worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vardok::console {

inline constexpr std::size_t k_max_workers = 64;

class AsyncRuntime {
  public:
    explicit AsyncRuntime(std::size_t max_workers = k_max_workers) : m_max_workers(max_workers) {}
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Runs `body` on a worker. When no worker can be started at all, on the calling thread.
    void spawn(std::function<void()> body);

    // Workers started so far.
    [[nodiscard]] std::size_t worker_count() const;

  private:
    void work();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::vector<std::thread> m_workers;
    std::size_t m_idle = 0;
    std::size_t m_max_workers;
    bool m_stopping = false;
};

}  // namespace vardok::console
