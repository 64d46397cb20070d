/*
 * Converts between calendar dates, seconds since the epoch and DateTime values. The calendar part
 * rests on a pair of day-count conversions that work in 400-year eras; the seconds functions add
 * the time of day to them, and wall() shifts an instant by its offset before using them. The local
 * functions ask the platform layer for the clock and the zone, and local_from_utc fills in the
 * offset for them.
 */
#include "core/util/date_time.hpp"

#include <array>
#include <limits>

namespace vardok::util {

namespace {

// Floor division for the era arithmetic below (C++ division truncates toward zero).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // The quotient drops by one when there is a remainder and the signs differ: -1 by 400 gives
    // -1, not 0.
    return a / b - ((a % b != 0 && ((a < 0) != (b < 0))) ? 1 : 0);
}

}  // namespace

std::int32_t days_in_month(std::int64_t year, std::int32_t month) {
    static constexpr std::array<std::int32_t, 12> k_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return k_days[static_cast<std::size_t>(month - 1)] + ((month == 2 && is_leap_year(year)) ? 1 : 0);
}

// Years are shifted to start in March so that the leap day ends the year; eras are 400 years.
std::int64_t days_from_civil(std::int64_t year, std::int32_t month, std::int32_t day) {
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
    // (153 * m + 2) / 5 is the number of days before shifted month m: 0 for March, 31 for April,
    // 61 for May.
    const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era has 146,097 days, and 719,468 days lie between 0000-03-01 and 1970-01-01, so the
    // epoch comes out as 0.
    return era * 146'097 + day_of_era - 719'468;
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t day_of_era = z - era * 146'097;
    // The leap days are taken out before the division by 365. Day 1,460 of an era, the leap day
    // that ends year 3, gives (1,460 - 1) / 365 = 3; without the correction it would fall into
    // year 4.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // The inverse of the month formula: day 31 gives (155 + 2) / 153 = 1, which is April.
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    CivilDate out;
    out.day = static_cast<std::int32_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    out.month = static_cast<std::int32_t>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    out.year = year_of_era + era * 400 + (out.month <= 2 ? 1 : 0);
    return out;
}

std::int32_t weekday_of(std::int64_t year, std::int32_t month, std::int32_t day) {
    // 1970-01-01 was a Thursday.
    const std::int64_t days = days_from_civil(year, month, day);
    // This is (days + 4) modulo 7, floored so that dates before 1970 stay within 0..6: day -5
    // gives -5 + 7 + 4 = 6, a Saturday.
    return static_cast<std::int32_t>(days - floor_div(days + 4, 7) * 7 + 4);
}

bool is_valid_civil(const CivilTime& time) {
    return time.month >= 1 && time.month <= 12 && time.day >= 1 &&
           time.day <= days_in_month(time.year, time.month) && time.hour >= 0 && time.hour <= 23 &&
           time.minute >= 0 && time.minute <= 59 && time.second >= 0 && time.second <= 59;
}

std::int64_t seconds_from_civil(const CivilTime& time) {
    return days_from_civil(time.year, time.month, time.day) * k_day_seconds + time.hour * k_hour_seconds +
           time.minute * k_minute_seconds + time.second;
}

std::optional<CivilTime> civil_from_seconds(std::int64_t seconds) {
    // Beyond this every year is out of the 32-bit range; the bound also keeps the arithmetic below
    // from overflowing.
    constexpr std::int64_t k_limit = 366 * k_day_seconds * std::numeric_limits<std::int32_t>::max();
    if (seconds > k_limit || seconds < -k_limit) {
        return std::nullopt;
    }
    const std::int64_t days = floor_div(seconds, k_day_seconds);
    // Because the day was floored, the rest is 0..86,399 also before the epoch: second -1 is day
    // -1 at 23:59:59.
    const std::int64_t rest = seconds - days * k_day_seconds;
    const auto date = civil_from_days(days);
    if (date.year < std::numeric_limits<std::int32_t>::min() ||
        date.year > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    CivilTime out;
    out.year = static_cast<std::int32_t>(date.year);
    out.month = date.month;
    out.day = date.day;
    out.hour = static_cast<std::int32_t>(rest / k_hour_seconds);
    out.minute = static_cast<std::int32_t>(rest % k_hour_seconds / k_minute_seconds);
    out.second = static_cast<std::int32_t>(rest % k_minute_seconds);
    return out;
}

CivilTime DateTime::wall() const {
    // Instants this far out (beyond year 2^31) have no wall-clock time; they show the last one.
    std::int64_t shown = 0;
    const bool overflow = __builtin_add_overflow(utc_seconds, std::int64_t{utc_offset}, &shown);
    const auto civil = overflow ? std::nullopt : civil_from_seconds(shown);
    if (!civil) {
        return utc_seconds < 0 ? CivilTime{std::numeric_limits<std::int32_t>::min(), 1, 1, 0, 0, 0}
                               : CivilTime{std::numeric_limits<std::int32_t>::max(), 12, 31, 23, 59, 59};
    }
    return *civil;
}

DateTime local_now() {
    const auto now = platform::now_utc();
    return local_from_utc(now.seconds, now.nanoseconds);
}

DateTime local_from_utc(std::int64_t utc_seconds, std::uint32_t nanoseconds) {
    DateTime out{utc_seconds, nanoseconds, 0};
    if (const auto local = platform::utc_to_local(utc_seconds)) {
        out.utc_offset = local->utc_offset;
    }
    return out;
}

std::optional<DateTime> local_from_civil(const CivilTime& wall) {
    const auto utc = platform::local_to_utc(wall);
    if (!utc) {
        return std::nullopt;
    }
    // Going back from UTC finds the offset in force at the chosen instant; the nanoseconds are 0.
    return local_from_utc(*utc);
}

}  // namespace vardok::util
