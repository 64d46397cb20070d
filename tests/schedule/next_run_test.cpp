/*
 * Checks next_run_after, which finds the first due minute of a cron-style schedule strictly after
 * a given moment, reckoned on the local clock. A table compares its results as RFC 3339 text for
 * calendar walks, clock changes and the last representable year. A second test feeds each run back
 * in as the next start, and a third holds the search against a slow walk over local minutes for
 * random schedules. The search takes no zone argument, so a ScopedTimeZone has to exist before it
 * is called.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/schedule/schedule.hpp"
#include "core/util/time_format.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::schedule {
namespace {

// Berlin's rule: forward at 02:00 on the last Sunday of March, back at 03:00 on the last Sunday
// of October (31 March and 27 October in 2024).
constexpr const char* k_berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// Lord Howe Island moves its clocks by half an hour: forward 02:00 -> 02:30 on the first Sunday of
// October, back 02:00 -> 01:30 on the first Sunday of April (6 October and 7 April in 2024).
constexpr const char* k_lord_howe = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";
constexpr const char* k_utc = "UTC0";

// Uses EXPECT because a failing ASSERT returns without a value and so needs a void function. Text
// that does not parse marks the test as failed and lets it go on with a default DateTime.
util::DateTime moment(const char* rfc3339) {
    const auto parsed = util::parse_rfc3339(rfc3339);
    EXPECT_TRUE(parsed.has_value()) << rfc3339;
    return parsed.value_or(util::DateTime{});
}

// A schedule that does not parse is not dereferenced; the text returned instead equals no expected
// value, so the caller's comparison fails too. The numeric form writes a zero offset as +00:00,
// which is why UTC starts in the table end in Z and their results do not.
std::string next_text(const char* schedule_text, const util::DateTime& after) {
    const auto schedule = parse_schedule(schedule_text);
    EXPECT_TRUE(schedule.has_value()) << schedule_text;
    if (!schedule) {
        return "parse error";
    }
    const auto next = next_run_after(*schedule, after);
    return next ? util::format_rfc3339(*next, util::ZeroOffset::numeric) : "none";
}

struct NextCase {
    const char* zone;
    const char* schedule;
    const char* after;
    const char* expected;  // RFC 3339 in the local offset, or "none"
};

// Expected values include the offset, so in a repeated hour a row also fixes which of the two
// passes is meant: 02:30+02:00 is the first and 02:30+01:00 the second.
TEST(NextRunAfter, Table) {
    const NextCase cases[] = {
        // strictly later, at the next whole minute
        {k_utc, "*/15 * * * *", "2024-05-01T10:07:30Z", "2024-05-01T10:15:00+00:00"},
        {k_utc, "*/15 * * * *", "2024-05-01T10:15:00Z", "2024-05-01T10:30:00+00:00"},
        {k_utc, "*/15 * * * *", "2024-05-01T10:14:59.999999999Z", "2024-05-01T10:15:00+00:00"},
        {k_utc, "0 2 * * *", "2024-05-01T01:59:30Z", "2024-05-01T02:00:00+00:00"},
        {k_utc, "0 2 * * *", "2024-05-01T02:00:00Z", "2024-05-02T02:00:00+00:00"},
        {k_utc, "0 2 * * *", "2024-05-01T02:00:00.5Z", "2024-05-02T02:00:00+00:00"},
        {k_utc, "* * * * *", "2024-12-31T23:59:59Z", "2025-01-01T00:00:00+00:00"},
        // calendar walks
        {k_utc, "0 0 29 2 *", "2025-03-01T00:00:00Z", "2028-02-29T00:00:00+00:00"},
        {k_utc, "0 0 29 2 *", "2096-03-01T00:00:00Z", "2104-02-29T00:00:00+00:00"},
        {k_utc, "0 0 31 * *", "2024-04-01T00:00:00Z", "2024-05-31T00:00:00+00:00"},
        {k_utc, "59 23 31 12 *", "2024-12-31T23:59:00Z", "2025-12-31T23:59:00+00:00"},
        {k_utc, "30 23 * * *", "2024-02-29T23:45:00Z", "2024-03-01T23:30:00+00:00"},
        {k_utc, "0 0 30 2 *", "2024-01-01T00:00:00Z", "none"},
        {k_utc, "0 0 31 4,6,9,11 *", "2024-01-01T00:00:00Z", "none"},
        {k_utc, "@monthly", "2024-01-31T12:00:00Z", "2024-02-01T00:00:00+00:00"},
        {k_utc, "@weekly", "2024-05-01T12:00:00Z", "2024-05-05T00:00:00+00:00"},
        {k_utc, "@hourly", "2024-05-01T23:00:00Z", "2024-05-02T00:00:00+00:00"},
        // day of month and day of week (1 May 2024 is a Wednesday)
        {k_utc, "0 0 1 * 1", "2024-05-01T00:00:00Z", "2024-05-06T00:00:00+00:00"},
        {k_utc, "0 0 1 * 1", "2024-05-27T00:00:00Z", "2024-06-01T00:00:00+00:00"},
        {k_utc, "0 0 */1 * 1", "2024-05-01T00:00:00Z", "2024-05-02T00:00:00+00:00"},
        {k_utc, "0 0 * * 1", "2024-05-01T00:00:00Z", "2024-05-06T00:00:00+00:00"},
        {k_utc, "0 0 * * 7", "2024-05-01T00:00:00Z", "2024-05-05T00:00:00+00:00"},
        {k_utc, "0 0 * * 0", "2024-05-01T00:00:00Z", "2024-05-05T00:00:00+00:00"},
        {k_utc, "0 0 13 * 5", "2024-09-14T00:00:00Z", "2024-09-20T00:00:00+00:00"},
        {k_utc, "0 0 30 2 1", "2024-01-30T00:00:00Z", "2024-02-05T00:00:00+00:00"},
        // the end of the four-digit years
        {k_utc, "0 0 1 1 *", "9998-06-01T00:00:00Z", "9999-01-01T00:00:00+00:00"},
        {k_utc, "0 0 1 1 *", "9999-06-01T00:00:00Z", "none"},
        {k_utc, "* * * * *", "9999-12-31T23:58:00Z", "9999-12-31T23:59:00+00:00"},
        {k_utc, "* * * * *", "9999-12-31T23:59:00Z", "none"},
        // clocks forward: the skipped hour is passed over
        {k_berlin, "30 2 * * *", "2024-03-30T12:00:00+01:00", "2024-04-01T02:30:00+02:00"},
        {k_berlin, "30 2 * * *", "2024-03-31T01:59:00+01:00", "2024-04-01T02:30:00+02:00"},
        {k_berlin, "* * * * *", "2024-03-31T01:59:30+01:00", "2024-03-31T03:00:00+02:00"},
        {k_berlin, "0 2 * * *", "2024-03-30T02:00:00+01:00", "2024-04-01T02:00:00+02:00"},
        {k_berlin, "0 3 * * *", "2024-03-30T12:00:00+01:00", "2024-03-31T03:00:00+02:00"},
        // clocks back: a repeated time is its first, earlier, instant
        {k_berlin, "30 2 * * *", "2024-10-26T12:00:00+02:00", "2024-10-27T02:30:00+02:00"},
        {k_berlin, "30 2 * * *", "2024-10-27T02:30:00+02:00", "2024-10-28T02:30:00+01:00"},
        {k_berlin, "30 2 * * *", "2024-10-27T02:15:00+01:00", "2024-10-28T02:30:00+01:00"},
        {k_berlin, "*/5 * * * *", "2024-10-27T02:10:00+02:00", "2024-10-27T02:15:00+02:00"},
        {k_berlin, "*/5 * * * *", "2024-10-27T02:10:00+01:00", "2024-10-27T03:00:00+01:00"},
        {k_berlin, "*/5 * * * *", "2024-10-27T02:57:00+02:00", "2024-10-27T03:00:00+01:00"},
        {k_berlin, "0 * * * *", "2024-10-27T01:30:00+02:00", "2024-10-27T02:00:00+02:00"},
        {k_berlin, "0 * * * *", "2024-10-27T02:00:00+02:00", "2024-10-27T03:00:00+01:00"},
        // a moment given in another offset counts from its instant
        {k_berlin, "*/15 * * * *", "2024-06-01T10:07:30Z", "2024-06-01T12:15:00+02:00"},
        {k_berlin, "0 * * * *", "2024-06-01T10:00:00+14:00", "2024-05-31T23:00:00+02:00"},
        {k_berlin, "0 * * * *", "2024-06-01T10:00:00-10:00", "2024-06-01T23:00:00+02:00"},
        // half-hour shifts
        {k_lord_howe, "15 2 * * *", "2024-10-05T12:00:00+10:30", "2024-10-07T02:15:00+11:00"},
        {k_lord_howe, "45 2 * * *", "2024-10-05T12:00:00+10:30", "2024-10-06T02:45:00+11:00"},
        {k_lord_howe, "45 1 * * *", "2024-04-06T12:00:00+11:00", "2024-04-07T01:45:00+11:00"},
        {k_lord_howe, "*/10 * * * *", "2024-04-07T01:35:00+10:30", "2024-04-07T02:00:00+10:30"},
        // a whole local day skipped (Samoa, 30 December 2011): more failed tries than allowed
        {"Pacific/Apia", "*/2 * * * *", "2011-12-29T23:59:00-10:00", "2011-12-31T00:00:00+14:00"},
        {"Pacific/Apia", "* * * * *", "2011-12-29T23:59:00-10:00", "none"},
        {"Pacific/Apia", "0 12 * * *", "2011-12-29T13:00:00-10:00", "2011-12-31T12:00:00+14:00"},
    };
    for (const auto& c : cases) {
        // The std::string comes first so that the additions join text; two plain char pointers
        // cannot be added.
        SCOPED_TRACE(std::string(c.zone) + " | " + c.schedule + " | " + c.after);
        // Made anew for each row, before the search runs, since rows differ in zone.
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(next_text(c.schedule, moment(c.after)), c.expected);
    }
}

TEST(NextRunAfter, ConsecutiveSearchesThroughBothTransitions) {
    test::ScopedTimeZone zone(k_berlin);
    // Hours 1 to 3 lie before, inside and after both changes. In spring 02:30 does not exist and
    // is missing from the results; in autumn it happens twice and is expected once.
    const auto schedule = parse_schedule("30 1-3 * * *");
    ASSERT_TRUE(schedule.has_value());
    const char* expected[] = {
        "2024-03-31T01:30:00+01:00",
        "2024-03-31T03:30:00+02:00",
        "2024-04-01T01:30:00+02:00",
    };
    auto at = moment("2024-03-31T00:00:00+01:00");
    for (const char* text : expected) {
        const auto next = next_run_after(*schedule, at);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(util::format_rfc3339(*next, util::ZeroOffset::numeric), text);
        // Each result becomes the next start, so this works only because the search is strictly
        // later; otherwise the same run would come back. In autumn the step from 02:30+02:00 to
        // 03:30+01:00 is two real hours.
        at = *next;
    }
    const char* autumn[] = {
        "2024-10-27T01:30:00+02:00",
        "2024-10-27T02:30:00+02:00",
        "2024-10-27T03:30:00+01:00",
        "2024-10-28T01:30:00+01:00",
    };
    at = moment("2024-10-27T00:00:00+02:00");
    for (const char* text : autumn) {
        const auto next = next_run_after(*schedule, at);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(util::format_rfc3339(*next, util::ZeroOffset::numeric), text);
        at = *next;
    }
}

// The search skips whole months, days and hours; a plain walk over every local minute must find
// the same run. Only the day rule is written out again here.
bool matches(const Schedule& s, const util::CivilTime& m) {
    // The schedule's fields are bit sets in which bit i stands for the value i, so the largest
    // minute, 59, still fits in 64 bits.
    const auto bit = [](std::uint64_t set, int i) { return ((set >> i) & 1U) != 0; };
    const bool by_day = bit(s.days, m.day);
    const bool by_weekday = bit(s.weekdays, util::weekday_of(m.year, m.month, m.day));
    bool day = true;
    // With both day fields restricted, one match is enough; with one restricted, only that one
    // decides; with neither, day stays true. For "0 0 1 * 1", Monday 6 May passes by weekday
    // although it is not the first.
    if (s.day_restricted && s.weekday_restricted) {
        day = by_day || by_weekday;
    } else if (s.day_restricted) {
        day = by_day;
    } else if (s.weekday_restricted) {
        day = by_weekday;
    }
    return bit(s.months, m.month) && day && bit(s.hours, m.hour) && bit(s.minutes, m.minute);
}

// Steps through wall-clock minutes instead of instants, and turns a minute into an instant only
// once it matches. Returns nothing if the bounded walk finds no run.
std::optional<util::DateTime> walk_every_minute(const Schedule& s, const util::DateTime& after) {
    auto wall = util::to_local(after).wall();
    wall.second = 0;
    // The wall time is counted as if it had no zone, so adding 60 always moves the clock face by
    // one minute, even through a clock change. Seconds were cleared first to keep the steps on
    // whole minutes.
    std::int64_t t = util::seconds_from_civil(wall);
    // Six years of 366 days are 3,162,240 steps. The rarest schedule the test's lists can build is
    // 29 February alone, which comes round in under four years from any of its starts.
    for (int i = 0; i < 6 * 366 * 24 * 60; ++i) {
        t += 60;
        const auto m = *util::civil_from_seconds(t);
        if (!matches(s, m)) {
            continue;
        }
        // A matching minute may have no instant, or one that is not later than the start. From
        // 02:20+01:00 in October, 02:21 read as its first pass is 59 minutes earlier, so the walk
        // goes on to 03:00 or beyond.
        const auto instant = util::local_from_civil(m);
        if (instant && instant->utc_seconds > after.utc_seconds) {
            return instant;
        }
    }
    return std::nullopt;
}

TEST(NextRunAfter, AgreesWithAWalkOverEveryMinute) {
    const std::vector<std::string> minutes = {"*", "*/7", "0", "30", "0-10/3", "15,45", "59"};
    const std::vector<std::string> hours = {"*", "2", "1-3", "*/5", "23", "0,12"};
    const std::vector<std::string> days = {"*", "1", "*/2", "28-31", "29", "15"};
    const std::vector<std::string> months = {"*", "3", "10", "3,10", "*/2", "2", "12"};
    const std::vector<std::string> weekdays = {"*", "0", "1-5", "6,0", "7", "3"};
    // The starts sit just before the spring gap, in the first and second pass of the repeated
    // hour, one second before 29 February, shortly before a new year, and on a fraction of a
    // second in summer.
    const char* starts[] = {
        "2024-03-31T01:20:00+01:00", "2024-10-27T02:20:00+02:00", "2024-10-27T02:20:00+01:00",
        "2024-02-28T23:59:59+01:00", "2023-12-31T23:30:00+01:00", "2024-06-15T12:34:56.5+02:00",
    };
    test::ScopedTimeZone zone(k_berlin);
    // The fixed seed repeats the same draws on each run with one standard library. Another library
    // may map them to other list entries, since the standard does not fix how the distribution
    // does so.
    std::mt19937 random(20240331);
    const auto pick = [&](const std::vector<std::string>& list) {
        return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
    };
    for (int i = 0; i < 150; ++i) {
        // The picks within this expression may be evaluated in any order. Each has its own list,
        // so the five fields still land in their places, but the combination drawn can differ
        // between compilers.
        const std::string text =
            pick(minutes) + " " + pick(hours) + " " + pick(days) + " " + pick(months) + " " + pick(weekdays);
        const auto schedule = parse_schedule(text);
        ASSERT_TRUE(schedule.has_value()) << text;
        // The starts are taken in turn, so 150 rounds give each of the six 25 schedules.
        const auto after = moment(starts[i % std::size(starts)]);
        SCOPED_TRACE(text + " after " + util::format_rfc3339(after, util::ZeroOffset::numeric));
        const auto expected = walk_every_minute(*schedule, after);
        const auto got = next_run_after(*schedule, after);
        // Has to be an ASSERT: below, only got is tested before both results are dereferenced,
        // which needs them to be present or absent together.
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (got) {
            EXPECT_EQ(util::format_rfc3339(*got, util::ZeroOffset::numeric),
                      util::format_rfc3339(*expected, util::ZeroOffset::numeric));
        }
    }
}

}  // namespace
}  // namespace vardok::schedule
