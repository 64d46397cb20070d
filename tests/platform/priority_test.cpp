// Background priority reaches the worker threads that a call starts after it was set: the readers
// of backups spread their work over such threads, and a job that runs at low priority must not get
// its verification or restore test back at normal priority.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "core/util/workers.hpp"
#include "platform/host.hpp"

namespace vardok::platform {
namespace {

constexpr int k_ioprio_who_process = 1;
constexpr int k_ioprio_class_idle = 3;
constexpr int k_ioprio_class_shift = 13;

// Whether the calling thread runs at the lowest processor and disk priority.
bool thread_is_lowered() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int nice = getpriority(PRIO_PROCESS, tid);
    const long io = syscall(SYS_ioprio_get, k_ioprio_who_process, static_cast<int>(tid));
    return nice == 19 && io >= 0 && (io >> k_ioprio_class_shift) == k_ioprio_class_idle;
}

// In a child process of its own, so that the test binary keeps its priority.
void lowered_then_workers() {
    if (!lower_process_priority()) {
        std::_Exit(2);
    }
    std::atomic<int> lowered{0};
    util::ordered_parallel<bool>(
        64, 4, 8, [](std::size_t, unsigned) { return thread_is_lowered(); },
        [&](std::size_t, bool&& is) {
            lowered += is ? 1 : 0;
            return true;
        });
    std::_Exit(lowered == 64 ? 0 : 1);
}

TEST(LowPriority, WorkerThreadsStartedAfterwardsInheritIt) {
    EXPECT_EXIT(lowered_then_workers(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vardok::platform
