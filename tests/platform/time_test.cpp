/*
 * Checks the conversions between local wall-clock time and seconds since the epoch, and the
 * current time against the standard clock. The expected values come from utc(), which uses the
 * calendar of std::chrono and no time zone, so they do not depend on the code under test. The
 * conversions take no zone as an argument: each one runs while a ScopedTimeZone holds the zone of
 * its case.
 */
#include "platform/time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/time_zone.hpp"

namespace vardok::platform {
namespace {

// A POSIX rule, in which offsets count westwards: CET-1 is one hour east of UTC. Summer time
// starts on the last Sunday of March at 02:00, the default hour, and ends on the last Sunday of
// October at 03:00. Written out like this, it needs no zone database, unlike the named zones
// below.
constexpr const char* k_berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Seconds since the epoch of a UTC wall-clock time, from the standard library's calendar.
std::int64_t utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    namespace chr = std::chrono;
    const chr::sys_days date{chr::year{y} / chr::month{m} / chr::day{d}};
    // For example, 2 January 1970 00:01 is one day and one minute: 86400 + 60 = 86460.
    return chr::duration_cast<chr::seconds>(date.time_since_epoch()).count() + hh * 3600 + mm * 60 + ss;
}

struct LocalCase {
    const char* zone;
    CivilTime local;
    // Empty where the local time does not exist in the zone or is no valid date or time.
    std::optional<std::int64_t> expected;
};

// A repeated time has two answers and the earlier one is expected: 02:30 in Berlin on 27 October
// 2024 is 00:30 UTC at +2 and again 01:30 UTC at +1, so the table holds 00:30. The expected -1 for
// the last second of 1969 is a real result, although mktime also returns -1 for failure.
TEST(LocalToUtc, RepeatedTimesAreEarlierAndSkippedOnesInvalid) {
    const LocalCase cases[] = {
        {"UTC0", {2024, 5, 1, 12, 0, 0}, utc(2024, 5, 1, 12, 0)},
        {"UTC0", {1969, 12, 31, 23, 59, 59}, -1},
        {"UTC0", {9999, 12, 31, 23, 59, 59}, utc(9999, 12, 31, 23, 59, 59)},
        {k_berlin, {2024, 1, 15, 8, 0, 0}, utc(2024, 1, 15, 7, 0)},
        {k_berlin, {2024, 7, 15, 8, 0, 0}, utc(2024, 7, 15, 6, 0)},
        // forward at 02:00
        {k_berlin, {2024, 3, 31, 1, 59, 59}, utc(2024, 3, 31, 0, 59, 59)},
        {k_berlin, {2024, 3, 31, 2, 0, 0}, std::nullopt},
        {k_berlin, {2024, 3, 31, 2, 30, 0}, std::nullopt},
        {k_berlin, {2024, 3, 31, 2, 59, 59}, std::nullopt},
        {k_berlin, {2024, 3, 31, 3, 0, 0}, utc(2024, 3, 31, 1, 0)},
        // back at 03:00: 02:00 to 02:59:59 happen twice
        {k_berlin, {2024, 10, 27, 1, 59, 59}, utc(2024, 10, 26, 23, 59, 59)},
        {k_berlin, {2024, 10, 27, 2, 0, 0}, utc(2024, 10, 27, 0, 0)},
        {k_berlin, {2024, 10, 27, 2, 30, 0}, utc(2024, 10, 27, 0, 30)},
        {k_berlin, {2024, 10, 27, 2, 59, 59}, utc(2024, 10, 27, 0, 59, 59)},
        {k_berlin, {2024, 10, 27, 3, 0, 0}, utc(2024, 10, 27, 2, 0)},
        // the same rules in a zone west of UTC
        {"America/New_York", {2024, 3, 10, 2, 30, 0}, std::nullopt},
        {"America/New_York", {2024, 11, 3, 1, 30, 0}, utc(2024, 11, 3, 5, 30)},
        {"America/New_York", {2024, 11, 3, 2, 30, 0}, utc(2024, 11, 3, 7, 30)},
        // half-hour change: only 01:30 to 01:59 repeat
        {"Australia/Lord_Howe", {2024, 4, 7, 1, 29, 0}, utc(2024, 4, 6, 14, 29)},
        {"Australia/Lord_Howe", {2024, 4, 7, 1, 45, 0}, utc(2024, 4, 6, 14, 45)},
        {"Australia/Lord_Howe", {2024, 10, 6, 2, 29, 0}, std::nullopt},
        {"Australia/Lord_Howe", {2024, 10, 6, 2, 30, 0}, utc(2024, 10, 5, 15, 30)},
        // Samoa skipped 30 December 2011 whole, changing its offset by a day
        {"Pacific/Apia", {2011, 12, 29, 23, 59, 59}, utc(2011, 12, 30, 9, 59, 59)},
        {"Pacific/Apia", {2011, 12, 30, 0, 0, 0}, std::nullopt},
        {"Pacific/Apia", {2011, 12, 30, 12, 0, 0}, std::nullopt},
        {"Pacific/Apia", {2011, 12, 30, 23, 59, 59}, std::nullopt},
        {"Pacific/Apia", {2011, 12, 31, 0, 0, 0}, utc(2011, 12, 30, 10, 0)},
        // impossible dates and times are never normalised into real ones
        {"UTC0", {2023, 2, 29, 0, 0, 0}, std::nullopt},
        {"UTC0", {2024, 4, 31, 0, 0, 0}, std::nullopt},
        {"UTC0", {2024, 1, 1, 24, 0, 0}, std::nullopt},
        {"UTC0", {2024, 1, 1, 0, 60, 0}, std::nullopt},
        {"UTC0", {2024, 1, 1, 0, 0, 60}, std::nullopt},
        {"UTC0", {2024, 0, 1, 0, 0, 0}, std::nullopt},
        {"UTC0", {2024, 13, 1, 0, 0, 0}, std::nullopt},
        {"UTC0", {2024, 1, 0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        // All rows share one expectation, so the trace tells which of them failed.
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.local.year) + "-" +
                     std::to_string(c.local.month) + "-" + std::to_string(c.local.day) + " " +
                     std::to_string(c.local.hour) + ":" + std::to_string(c.local.minute) + ":" +
                     std::to_string(c.local.second));
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(local_to_utc(c.local), c.expected);
    }
}

TEST(UtcToLocal, ShowsTheWallClockAndOffsetInForce) {
    test::ScopedTimeZone zone(k_berlin);
    struct Case {
        std::int64_t at;
        CivilTime time;
        std::int32_t offset;
    };
    // The two rows showing 02:30 on 27 October are an hour apart in UTC; only the offset, 7200 and
    // then 3600, tells them apart.
    const Case cases[] = {
        {utc(2024, 3, 31, 0, 59, 59), {2024, 3, 31, 1, 59, 59}, 3600},
        {utc(2024, 3, 31, 1, 0), {2024, 3, 31, 3, 0, 0}, 7200},
        {utc(2024, 10, 27, 0, 30), {2024, 10, 27, 2, 30, 0}, 7200},
        {utc(2024, 10, 27, 1, 30), {2024, 10, 27, 2, 30, 0}, 3600},
        {-1, {1970, 1, 1, 0, 59, 59}, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        const auto local = utc_to_local(c.at);
        ASSERT_TRUE(local.has_value());
        EXPECT_EQ(local->time, c.time);
        EXPECT_EQ(local->utc_offset, c.offset);
    }
}

// The same instant is converted under two zones in one process, so a zone remembered from the
// first conversion would show up in the second.
TEST(UtcToLocal, FollowsTzAfterReload) {
    const auto at = utc(2024, 7, 1, 12, 0);
    {
        test::ScopedTimeZone zone("UTC0");
        EXPECT_EQ(utc_to_local(at)->utc_offset, 0);
    }
    {
        // The sign is reversed here too: -5:30 lies east, 5 * 3600 + 30 * 60 = 19800 seconds,
        // which turns 12:00 into 17:30.
        test::ScopedTimeZone zone("<+0530>-5:30");
        EXPECT_EQ(utc_to_local(at)->utc_offset, 19'800);
        EXPECT_EQ(utc_to_local(at)->time, (CivilTime{2024, 7, 1, 17, 30, 0}));
    }
}

// The reading must lie between two readings of the system clock, which holds as long as the clock
// is not set back meanwhile.
TEST(NowUtc, MatchesTheStandardClock) {
    const auto before = std::chrono::system_clock::now();
    const auto now = now_utc();
    const auto after = std::chrono::system_clock::now();
    const auto as_ns = [](std::chrono::system_clock::time_point p) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(p.time_since_epoch()).count();
    };
    const std::int64_t ns = now.seconds * 1'000'000'000 + now.nanoseconds;
    EXPECT_LE(as_ns(before), ns);
    EXPECT_GE(as_ns(after), ns);
    EXPECT_LT(now.nanoseconds, 1'000'000'000U);
}

}  // namespace
}  // namespace vardok::platform
