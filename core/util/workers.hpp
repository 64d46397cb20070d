#pragma once
// How many worker threads one call may start for itself, and the ordered fan-out that the readers
// of backups (verification, restore, restore test) use.
//
// A call that spreads its work over threads starts them itself and joins them before it returns,
// so its caller sees one blocking call that shares nothing with other calls. It starts at most
// min(processors, 8): more workers than that only add memory and contention for the work these
// calls do (hashing, compressing, writing chunk files). Threads inherit the priority of the thread
// that starts them, so a process lowered to background priority keeps its workers there too.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vardok::util {

inline constexpr unsigned k_max_call_workers = 8;

// min(processors, 8), and 1 when the processor count is unknown.
[[nodiscard]] inline unsigned call_workers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, k_max_call_workers);
}

// Runs produce(i, worker) for every i in [0, count) on up to `workers` threads that it starts and
// joins, and consume(i, result) on the calling thread in the order of i, each result as soon as it
// and all before it are there. `worker` (below the number of threads) tells a producer which
// per-thread state to use; one thread calls produce for one i at a time.
//
// At most `window` items (at least 1) are in production or produced and waiting, besides the one
// being consumed, which bounds the memory that results hold. consume returns false to stop: no produce call starts after
// that, those that run are finished and their results dropped. So the calling thread sees exactly
// what a loop `for i: if (!consume(i, produce(i, 0))) break;` gives, provided that produce(i) has
// no effect that another produce or consume could see (producers read; the consumer writes).
//
// With workers <= 1, or when no thread can be started, that loop is what runs, on the calling
// thread. Producers must not throw.
template <class Result, class Produce, class Consume>
void ordered_parallel(std::size_t count, unsigned workers, std::size_t window, Produce&& produce,
                      Consume&& consume) {
    window = std::max<std::size_t>(window, 1);
    if (workers <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!consume(i, produce(i, 0U))) {
                return;
            }
        }
        return;
    }

    std::mutex mutex;
    std::condition_variable work_ready;  // workers wait here for a free slot
    std::condition_variable result_ready;  // the calling thread waits here for the next result
    std::vector<std::optional<Result>> slots(window);
    std::size_t next_produce = 0;  // the next item a worker takes
    std::size_t next_consume = 0;  // the next item the calling thread takes
    bool stop = false;

    const auto work = [&](unsigned worker) {
        std::unique_lock lock(mutex);
        while (true) {
            work_ready.wait(lock, [&] {
                return stop || next_produce >= count || next_produce < next_consume + window;
            });
            if (stop || next_produce >= count) {
                return;
            }
            const std::size_t i = next_produce++;
            lock.unlock();
            Result result = produce(i, worker);
            lock.lock();
            slots[i % window].emplace(std::move(result));
            if (i == next_consume) {
                result_ready.notify_one();
            }
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned k = 0; k < workers; ++k) {
        try {
            threads.emplace_back(work, k);
        } catch (const std::system_error&) {
            break;  // the system starts no more threads: those that run are enough
        }
    }
    if (threads.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!consume(i, produce(i, 0U))) {
                return;
            }
        }
        return;
    }

    for (std::size_t i = 0; i < count; ++i) {
        std::optional<Result> taken;
        {
            std::unique_lock lock(mutex);
            result_ready.wait(lock, [&] { return slots[i % window].has_value(); });
            taken.swap(slots[i % window]);
            ++next_consume;
        }
        work_ready.notify_one();
        if (!consume(i, std::move(*taken))) {
            break;
        }
    }
    {
        const std::lock_guard lock(mutex);
        stop = true;
    }
    work_ready.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace vardok::util
