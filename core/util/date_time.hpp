#pragma once
// Calendar arithmetic and DateTime, an instant together with the UTC offset it is shown in.
//
// Calendar functions are pure (proleptic Gregorian, any year that fits). Functions that look at
// the local zone go through platform/time.hpp and share its thread-safety note.

#include <compare>
#include <cstdint>
#include <optional>

#include "platform/time.hpp"

namespace vardok::util {

using platform::CivilTime;

inline constexpr std::int64_t k_minute_seconds = 60;
inline constexpr std::int64_t k_hour_seconds = 3'600;
inline constexpr std::int64_t k_day_seconds = 86'400;

[[nodiscard]] constexpr bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// 28..31; `month` 1..12.
[[nodiscard]] std::int32_t days_in_month(std::int64_t year, std::int32_t month);

// Days from 1970-01-01 to the given date (negative before it), and back.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int32_t month, std::int32_t day);
struct CivilDate {
    std::int64_t year = 1970;
    std::int32_t month = 1;
    std::int32_t day = 1;
};
[[nodiscard]] CivilDate civil_from_days(std::int64_t days);

// 0 = Sunday, 1 = Monday, ..., 6 = Saturday.
[[nodiscard]] std::int32_t weekday_of(std::int64_t year, std::int32_t month, std::int32_t day);

// Fields within their ranges, the day within its month; second 0..59.
[[nodiscard]] bool is_valid_civil(const CivilTime& time);

// A wall-clock time read as UTC, in seconds since the epoch, and back. `civil_from_seconds`
// gives none only for a year outside the 32-bit range of CivilTime.
[[nodiscard]] std::int64_t seconds_from_civil(const CivilTime& time);
[[nodiscard]] std::optional<CivilTime> civil_from_seconds(std::int64_t seconds);

// An instant and the offset from UTC that it is shown in (usually the local one in force then).
// Ordering compares the instant first, then the offset, so == means the same instant shown the
// same way; compare `same_instant` to ignore the offset.
struct DateTime {
    std::int64_t utc_seconds = 0;   // since the epoch
    std::uint32_t nanoseconds = 0;  // 0..999,999,999
    std::int32_t utc_offset = 0;    // seconds east of UTC

    // The wall-clock time that the instant shows in its own offset.
    [[nodiscard]] CivilTime wall() const;

    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

[[nodiscard]] inline bool same_instant(const DateTime& a, const DateTime& b) {
    return a.utc_seconds == b.utc_seconds && a.nanoseconds == b.nanoseconds;
}

// Now, in the local offset in force.
[[nodiscard]] DateTime local_now();

// The instant shown in the local offset in force at it. Should the system not know that offset
// (a year far outside its range), the instant is shown in UTC.
[[nodiscard]] DateTime local_from_utc(std::int64_t utc_seconds, std::uint32_t nanoseconds = 0);

// The same instant shown in the local offset in force at it.
[[nodiscard]] inline DateTime to_local(const DateTime& time) {
    return local_from_utc(time.utc_seconds, time.nanoseconds);
}

// The local wall-clock time as an instant: the earlier one of a time that repeats when the clocks
// go back; none for a time skipped when they go forward, or an impossible one.
[[nodiscard]] std::optional<DateTime> local_from_civil(const CivilTime& wall);

}  // namespace vardok::util
