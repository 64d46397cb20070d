#pragma once
// How many worker threads one call may start for itself.
//
// A call that spreads its work over threads starts them itself and joins them before it returns,
// so its caller sees one blocking call that shares nothing with other calls. It starts at most
// min(processors, 8): more workers than that only add memory and contention for the work these
// calls do (hashing, compressing, writing chunk files).

#include <algorithm>
#include <thread>

namespace vardok::util {

inline constexpr unsigned k_max_call_workers = 8;

// min(processors, 8), and 1 when the processor count is unknown.
[[nodiscard]] inline unsigned call_workers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, k_max_call_workers);
}

}  // namespace vardok::util
