/*
 * Runs bodies on worker threads that are started on demand and kept until destruction. The queue,
 * the idle count and the stop flag are touched only under m_lock, and bodies run outside it.
 */
#include "console/runtime.hpp"

#include <system_error>
#include <utility>

namespace vardok::console {

AsyncRuntime::~AsyncRuntime() {
    {
        const std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) {
        worker.join();
    }
}

void AsyncRuntime::spawn(std::function<void()> body) {
    std::unique_lock guard(m_lock);
    m_queue.push_back(std::move(body));
    // Compares waiting bodies with idle workers: with one idle, a first body starts no thread, but
    // a second queued before that worker wakes makes 2 > 1 and starts one.
    if (m_queue.size() > m_idle && m_workers.size() < m_max_workers) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (m_workers.empty()) {
                auto alone = std::move(m_queue.back());
                m_queue.pop_back();
                guard.unlock();
                alone();
                return;
            }
        }
    }
    guard.unlock();
    m_wake.notify_one();
}

std::size_t AsyncRuntime::worker_count() const {
    const std::lock_guard guard(m_lock);
    return m_workers.size();
}

void AsyncRuntime::work() {
    std::unique_lock guard(m_lock);
    for (;;) {
        ++m_idle;
        m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_queue.empty()) {
            return;  // stopping, nothing left
        }
        auto body = std::move(m_queue.front());
        m_queue.pop_front();
        guard.unlock();
        body();
        // Destroys the body's captures before the lock is taken again.
        body = nullptr;
        guard.lock();
    }
}

}  // namespace vardok::console
