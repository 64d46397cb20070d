#pragma once
// Read throttling: paces one stream (the reading of one archive or deduplicating backup, one upload
// request) to a configured number of decimal megabytes per second.
//
// The pace is the average since the limiter was made, not a sliding window: a stream that has
// fallen behind (a slow disk, a pause between files) runs without sleeping until it is back on the
// line rate × time, with no limit on that burst. One limiter covers its whole stream; it is never
// reset between the files that the stream reads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::crypto {

using MonotonicClock = std::chrono::steady_clock;

// One limiter per paced stream; used by one thread at a time.
struct Throttle {
    double rate = 1.0;        // allowed bytes per second, never below 1.0
    std::uint64_t total = 0;  // bytes charged since the limiter was made
    MonotonicClock::time_point start;
};

// A limiter for `limit_mb` megabytes (1,000,000 bytes) per second, starting now; none (unpaced) for
// no limit or a limit that is not above 0 (NaN included). The rate never goes below 1 byte per second.
[[nodiscard]] std::optional<Throttle> throttle_new(std::optional<double> limit_mb);

// Adds `count` bytes to the limiter and returns how long the stream must wait, at the instant `now`,
// to stay on its average rate (zero when it is on or behind the line).
[[nodiscard]] std::chrono::nanoseconds throttle_delay(Throttle& throttle, std::uint64_t count,
                                                      MonotonicClock::time_point now);

// Called after each transfer of `count` bytes on the paced stream: charges the limiter and puts the
// calling thread to sleep for the delay of throttle_delay. Holds no lock while it sleeps.
void throttle_charge(Throttle& throttle, std::uint64_t count);

// A reader paced by an optional limiter (absent: no pacing). Owns the reader below it; dropping it
// closes the file underneath.
class ThrottledReader final : public util::Reader {
  public:
    ThrottledReader(std::unique_ptr<util::Reader> inner, std::optional<Throttle> throttle)
        : m_inner(std::move(inner)), m_throttle(throttle) {}

    // throttled_read.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

    [[nodiscard]] const std::optional<Throttle>& throttle() const { return m_throttle; }

  private:
    friend Result<std::size_t> throttled_read(ThrottledReader& reader, std::span<std::uint8_t> out);

    std::unique_ptr<util::Reader> m_inner;
    std::optional<Throttle> m_throttle;
};

// Reads from the reader below; then charges the limiter with the count (0 included) and returns it.
// A read error is returned unchanged and nothing is charged. (A broken pipe is already end of data
// at the file layer.)
[[nodiscard]] Result<std::size_t> throttled_read(ThrottledReader& reader, std::span<std::uint8_t> out);

}  // namespace vardok::crypto
