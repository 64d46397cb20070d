#include "core/crypto/throttle.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vardok::crypto {

std::optional<Throttle> throttle_new(std::optional<double> limit_mb) {
    // Written so that NaN, which compares false with everything, gives no limiter.
    if (!limit_mb || !(*limit_mb > 0.0)) {
        return std::nullopt;
    }
    Throttle throttle;
    throttle.rate = std::max(*limit_mb * 1'000'000.0, 1.0);
    throttle.total = 0;
    throttle.start = MonotonicClock::now();
    return throttle;
}

std::chrono::nanoseconds throttle_delay(Throttle& throttle, std::uint64_t count,
                                        MonotonicClock::time_point now) {
    throttle.total += count;
    const double target_s = static_cast<double>(throttle.total) / throttle.rate;
    // An infinite rate (a limit of +inf) gives a target of 0; a target beyond what a nanosecond
    // count can hold is clamped rather than overflowing.
    constexpr double k_max_ns = 9.0e18;
    const double target_ns = std::min(target_s * 1e9, k_max_ns);
    const std::chrono::nanoseconds target(static_cast<std::int64_t>(target_ns));
    const auto elapsed = now > throttle.start
                             ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - throttle.start)
                             : std::chrono::nanoseconds::zero();
    if (target > elapsed) {
        return target - elapsed;
    }
    return std::chrono::nanoseconds::zero();
}

void throttle_charge(Throttle& throttle, std::uint64_t count) {
    const auto delay = throttle_delay(throttle, count, MonotonicClock::now());
    if (delay > std::chrono::nanoseconds::zero()) {
        std::this_thread::sleep_for(delay);
    }
}

Result<std::size_t> throttled_read(ThrottledReader& reader, std::span<std::uint8_t> out) {
    auto got = reader.m_inner->read(out);
    if (!got) {
        return got;
    }
    if (reader.m_throttle) {
        throttle_charge(*reader.m_throttle, *got);
    }
    return got;
}

Result<std::size_t> ThrottledReader::read(std::span<std::uint8_t> out) {
    return throttled_read(*this, out);
}

}  // namespace vardok::crypto
