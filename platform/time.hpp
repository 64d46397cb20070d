#pragma once
// The system clock and the local time zone.
//
// Instants are counted in seconds since 1970-01-01T00:00:00Z, leap seconds not counted (the
// system clock's own scale). Wall-clock times are dates of the proleptic Gregorian calendar.
//
// The local zone is the process's (TZ on Linux, else the system's). It is read once, on first
// use; after changing TZ call reload_time_zone(). Every function here is thread-safe, but a
// reload while other threads convert times gives them either the old zone or the new one.

#include <compare>
#include <cstdint>
#include <optional>

namespace vardok::platform {

// A wall-clock date and time, without a zone.
struct CivilTime {
    std::int32_t year = 1970;
    std::int32_t month = 1;   // 1..12
    std::int32_t day = 1;     // 1..31
    std::int32_t hour = 0;    // 0..23
    std::int32_t minute = 0;  // 0..59
    std::int32_t second = 0;  // 0..59

    friend auto operator<=>(const CivilTime&, const CivilTime&) = default;
};

// What the local zone shows at one instant.
struct LocalCivil {
    CivilTime time;
    std::int32_t utc_offset = 0;  // seconds east of UTC in force at that instant
};

// The local wall-clock time at an instant; none when the system cannot convert it (a year
// beyond what the C library handles).
[[nodiscard]] std::optional<LocalCivil> utc_to_local(std::int64_t utc_seconds);

// The instant at which the local zone shows `local`. When the clocks go back, a wall-clock time
// that occurs twice gives the earlier instant; when they go forward, a skipped time gives none.
// An impossible date or time (31 April, hour 24, second 60) gives none as well.
[[nodiscard]] std::optional<std::int64_t> local_to_utc(const CivilTime& local);

struct SystemTime {
    std::int64_t seconds = 0;       // since the epoch, UTC
    std::uint32_t nanoseconds = 0;  // 0..999,999,999
};

// The system clock now, with its full precision.
[[nodiscard]] SystemTime now_utc();

// Reads the local zone afresh (tzset on Linux); needed only after TZ was changed.
void reload_time_zone();

}  // namespace vardok::platform
