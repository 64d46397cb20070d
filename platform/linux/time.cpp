#include "platform/time.hpp"

#include <time.h>

#include <array>
#include <limits>

namespace vardok::platform {

namespace {

constexpr std::int64_t k_day_seconds = 86'400;

bool is_leap(std::int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool is_valid(const CivilTime& c) {
    static constexpr std::array<std::int32_t, 12> k_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
        c.minute > 59 || c.second < 0 || c.second > 59) {
        return false;
    }
    const auto last =
        k_days[static_cast<std::size_t>(c.month - 1)] + ((c.month == 2 && is_leap(c.year)) ? 1 : 0);
    // tm_year is an int counted from 1900.
    return c.day <= last && c.year > std::numeric_limits<int>::min() + 1900;
}

std::optional<struct tm> local_tm(std::int64_t utc_seconds) {
    const auto t = static_cast<time_t>(utc_seconds);
    struct tm out {};
    if (localtime_r(&t, &out) == nullptr) {
        return std::nullopt;
    }
    return out;
}

bool shows(const struct tm& t, const CivilTime& c) {
    return t.tm_year + 1900LL == c.year && t.tm_mon + 1 == c.month && t.tm_mday == c.day &&
           t.tm_hour == c.hour && t.tm_min == c.minute && t.tm_sec == c.second;
}

}  // namespace

std::optional<LocalCivil> utc_to_local(std::int64_t utc_seconds) {
    const auto t = local_tm(utc_seconds);
    if (!t) {
        return std::nullopt;
    }
    LocalCivil out;
    out.time.year = static_cast<std::int32_t>(t->tm_year + 1900LL);
    out.time.month = t->tm_mon + 1;
    out.time.day = t->tm_mday;
    out.time.hour = t->tm_hour;
    out.time.minute = t->tm_min;
    // A zone with leap seconds ("right/...") can show second 60; it belongs to the minute's end.
    out.time.second = t->tm_sec > 59 ? 59 : t->tm_sec;
    out.utc_offset = static_cast<std::int32_t>(t->tm_gmtoff);
    return out;
}

std::optional<std::int64_t> local_to_utc(const CivilTime& local) {
    if (!is_valid(local)) {
        return std::nullopt;
    }
    struct tm wall_tm {};
    wall_tm.tm_year = static_cast<int>(local.year - 1900LL);
    wall_tm.tm_mon = local.month - 1;
    wall_tm.tm_mday = local.day;
    wall_tm.tm_hour = local.hour;
    wall_tm.tm_min = local.minute;
    wall_tm.tm_sec = local.second;
    // The wall-clock time read as if it were UTC; fields are valid, so timegm cannot fail here.
    const std::int64_t wall = timegm(&wall_tm);

    // mktime guesses between the two instants of a repeated time and moves a skipped time
    // instead of rejecting it, so the instants are found here: an instant t shows `wall` exactly
    // when t = wall - offset(t). Offsets stay under a day, so every such t lies within a day of
    // `wall`; the offsets in force there are collected (both ends and the middle, then the
    // offset at each candidate), which finds every offset unless the zone changed three times
    // within two days.
    std::array<std::int32_t, 8> offsets{};
    std::size_t count = 0;
    const auto note_offset = [&](std::int64_t at) {
        const auto t = local_tm(at);
        if (!t || count == offsets.size()) {
            return;
        }
        const auto offset = static_cast<std::int32_t>(t->tm_gmtoff);
        for (std::size_t i = 0; i < count; ++i) {
            if (offsets[i] == offset) {
                return;
            }
        }
        offsets[count++] = offset;
    };
    note_offset(wall - k_day_seconds);
    note_offset(wall);
    note_offset(wall + k_day_seconds);

    std::optional<std::int64_t> earliest;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t candidate = wall - offsets[i];
        const auto t = local_tm(candidate);
        if (!t) {
            continue;
        }
        if (shows(*t, local)) {
            if (!earliest || candidate < *earliest) {
                earliest = candidate;
            }
        } else {
            note_offset(candidate);
        }
    }
    return earliest;
}

SystemTime now_utc() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return SystemTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

void reload_time_zone() {
    tzset();
}

}  // namespace vardok::platform
