/*
 * Checks calendar arithmetic, pattern and RFC 3339 text, and local-time conversion against known
 * answers. A CivilTime holds bare wall-clock fields, while a DateTime holds UTC seconds,
 * nanoseconds and an offset, so its wall clock is the UTC value shifted by that offset. Calendar
 * results are compared with std::chrono day by day; the text tests mostly loop over tables, with
 * an empty optional standing for rejected input. The local-time test sets its own zone, so its
 * fixed answers don't depend on the machine.
 */
#include "core/util/time_format.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/time_zone.hpp"

namespace vardok::util {
namespace {

TEST(Calendar, AgreesWithTheStandardLibrary) {
    using namespace std::chrono;
    // Every day of a wide range, across century and 400-year leap rules and before the epoch.
    const auto first = sys_days{year{1600} / January / 1};
    const auto final_day = sys_days{year{2404} / December / 31};
    for (auto d = first; d <= final_day; d += days{1}) {
        const year_month_day ymd{d};
        const auto y = static_cast<int>(ymd.year());
        // A chrono month or day converts explicitly to unsigned and not straight to a signed type,
        // hence the two casts.
        const auto m = static_cast<std::int32_t>(static_cast<unsigned>(ymd.month()));
        const auto dd = static_cast<std::int32_t>(static_cast<unsigned>(ymd.day()));
        const std::int64_t n = d.time_since_epoch().count();
        // The fatal assertions end the test at the first wrong day; the range holds nearly 300,000
        // of them.
        ASSERT_EQ(days_from_civil(y, m, dd), n);
        const auto back = civil_from_days(n);
        ASSERT_EQ(back.year, y);
        ASSERT_EQ(back.month, m);
        ASSERT_EQ(back.day, dd);
        // c_encoding counts from Sunday as 0 to Saturday as 6, so weekday_of must number the days
        // the same way.
        ASSERT_EQ(weekday_of(y, m, dd), static_cast<std::int32_t>(weekday{d}.c_encoding()));
        // The length of a month is compared once, on its first day.
        if (dd == 1) {
            ASSERT_EQ(days_in_month(y, m), static_cast<std::int32_t>(static_cast<unsigned>(
                                               year_month_day_last{ymd.year() / ymd.month() / last}.day())));
        }
    }
}

TEST(Calendar, SecondsAndWallClock) {
    EXPECT_EQ(seconds_from_civil({1970, 1, 1, 0, 0, 0}), 0);
    EXPECT_EQ(seconds_from_civil({1969, 12, 31, 23, 59, 59}), -1);
    // Division must round down before the epoch: -1 is day -1 plus 86,399 seconds, which is
    // 23:59:59 on the last day of 1969. Truncating toward zero would give day 0 and a negative
    // time.
    EXPECT_EQ(civil_from_seconds(-1), (CivilTime{1969, 12, 31, 23, 59, 59}));
    EXPECT_EQ(civil_from_seconds(1'709'258'400), (CivilTime{2024, 3, 1, 2, 0, 0}));
    // The extremes lie about 292 billion years from the epoch, and the result must be empty
    // instead of a wrapped date.
    EXPECT_FALSE(civil_from_seconds(std::numeric_limits<std::int64_t>::max()).has_value());
    EXPECT_FALSE(civil_from_seconds(std::numeric_limits<std::int64_t>::min()).has_value());
    // An offset east of UTC shows a later wall-clock time, across the date line.
    const DateTime t{1'709'250'000, 0, 3 * 3600};  // 2024-02-29T23:40:00Z
    EXPECT_EQ(t.wall(), (CivilTime{2024, 3, 1, 2, 40, 0}));
    // A negative offset moves the wall clock back, here from midnight at the epoch into the
    // previous year.
    EXPECT_EQ((DateTime{0, 0, -3600}).wall(), (CivilTime{1969, 12, 31, 23, 0, 0}));
}

struct PatternCase {
    CivilTime time;
    const char* pattern;
    const char* text;
};

// Years are padded to at least four digits but not cut, so 999 gives "0999" and 12345 stays whole.
// An unknown specifier such as %q and a lone % at the end are copied as they stand.
TEST(FormatTime, Patterns) {
    const PatternCase cases[] = {
        {{2024, 3, 5, 2, 15, 0}, "%Y%m%d-%H%M%S", "20240305-021500"},
        {{2024, 3, 5, 2, 15, 7}, "%Y-%m-%d %H:%M:%S", "2024-03-05 02:15:07"},
        {{2025, 3, 1, 2, 0, 0}, "%Y-%m-%d %H:%M", "2025-03-01 02:00"},
        {{999, 12, 31, 23, 59, 59}, "%Y", "0999"},
        {{12345, 1, 1, 0, 0, 0}, "%Y", "12345"},
        {{2024, 1, 1, 0, 0, 0}, "100%% at %H", "100% at 00"},
        {{2024, 1, 1, 0, 0, 0}, "%q%", "%q%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(format_time(c.time, c.pattern), c.text);
    }
}

TEST(ParseTime, TakesOnlyTheExactForm) {
    constexpr const char* k_name = "%Y%m%d-%H%M%S";
    EXPECT_EQ(parse_time("20240305-021500", k_name), (CivilTime{2024, 3, 5, 2, 15, 0}));
    EXPECT_EQ(parse_time("2024-03-05 02:15", "%Y-%m-%d %H:%M"), (CivilTime{2024, 3, 5, 2, 15, 0}));
    // Fields the pattern doesn't name keep the values of 1970-01-01 00:00:00, so a bare year means
    // its first midnight.
    EXPECT_EQ(parse_time("2024", "%Y"), (CivilTime{2024, 1, 1, 0, 0, 0}));
    // Fields have a fixed width: %S wants two digits, so "5" fails where "05" passes.
    EXPECT_EQ(parse_time("5%", "%S%%"), std::nullopt);
    EXPECT_EQ(parse_time("05%", "%S%%"), (CivilTime{1970, 1, 1, 0, 0, 5}));
    // Wrong lengths and separators come first, then signs and spaces in place of digits, then
    // impossible dates and times, and last a full-width digit and trailing text. 20230229 fails
    // because 2023 has no leap day, while the same day in 2024 is accepted below.
    const char* rejected[] = {
        "2024035-021500",   "20240305-02150",   "20240305-0215000", "20240305021500",  "20240305_021500",
        "+2024035-021500",  "2024 305-021500",  "20240230-000000",  "20230229-000000", "20241301-000000",
        "20240100-000000",  "20240101-240000",  "20240101-006000",  "20240101-000060", "",
        "２0240305-021500", "20240305-021500x",
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_time(text, k_name), std::nullopt);
    }
    EXPECT_EQ(parse_time("20240229-235959", k_name), (CivilTime{2024, 2, 29, 23, 59, 59}));
}

struct Rfc3339Case {
    DateTime time;
    const char* with_z;
    const char* numeric;
};

// The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 500'000'000 gives .500 and
// 123'456'700 needs all nine. The ZeroOffset choice changes the text only when the offset is zero,
// so the other rows expect the same text twice.
TEST(FormatRfc3339, FractionDigitsAndOffsets) {
    const std::int64_t t = 1'741'053'600;  // 2025-03-04T02:00:00Z
    const Rfc3339Case cases[] = {
        {{t, 0, 0}, "2025-03-04T02:00:00Z", "2025-03-04T02:00:00+00:00"},
        {{t, 500'000'000, 0}, "2025-03-04T02:00:00.500Z", "2025-03-04T02:00:00.500+00:00"},
        {{t, 123'000'000, 3 * 3600}, "2025-03-04T05:00:00.123+03:00", "2025-03-04T05:00:00.123+03:00"},
        {{t, 123'456'000, 0}, "2025-03-04T02:00:00.123456Z", "2025-03-04T02:00:00.123456+00:00"},
        {{t, 123'456'700, 0}, "2025-03-04T02:00:00.123456700Z", "2025-03-04T02:00:00.123456700+00:00"},
        {{t, 1, 0}, "2025-03-04T02:00:00.000000001Z", "2025-03-04T02:00:00.000000001+00:00"},
        {{t, 1'000, 0}, "2025-03-04T02:00:00.000001Z", "2025-03-04T02:00:00.000001+00:00"},
        {{t, 0, -(9 * 3600 + 30 * 60)}, "2025-03-03T16:30:00-09:30", "2025-03-03T16:30:00-09:30"},
        {{t, 0, 5 * 3600 + 45 * 60}, "2025-03-04T07:45:00+05:45", "2025-03-04T07:45:00+05:45"},
        {{t, 0, 14 * 3600}, "2025-03-04T16:00:00+14:00", "2025-03-04T16:00:00+14:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numeric);
        EXPECT_EQ(format_rfc3339(c.time, ZeroOffset::z), c.with_z);
        EXPECT_EQ(format_rfc3339(c.time, ZeroOffset::numeric), c.numeric);
    }
}

// The parsed instant is the written time minus its offset: 05:00 at +03:00 is 02:00 UTC, with
// 10'800 kept as the offset. Fraction digits past the ninth are cut and not rounded, so
// .1234567899 gives 123'456'789. Seconds and an offset are required, and a leap second of 60 is
// rejected.
TEST(ParseRfc3339, ReadsBothFormsBack) {
    const std::int64_t t = 1'741'053'600;  // 2025-03-04T02:00:00Z
    struct Case {
        const char* text;
        std::optional<DateTime> expected;
    };
    const Case cases[] = {
        {"2025-03-04T02:00:00Z", DateTime{t, 0, 0}},
        {"2025-03-04t02:00:00z", DateTime{t, 0, 0}},
        {"2025-03-04T02:00:00+00:00", DateTime{t, 0, 0}},
        {"2025-03-04T02:00:00-00:00", DateTime{t, 0, 0}},
        {"2025-03-04T05:00:00.123+03:00", DateTime{t, 123'000'000, 10'800}},
        {"2025-03-04T02:00:00.123456700Z", DateTime{t, 123'456'700, 0}},
        {"2025-03-04T02:00:00.5Z", DateTime{t, 500'000'000, 0}},
        {"2025-03-04T02:00:00.1234567899Z", DateTime{t, 123'456'789, 0}},
        {"2025-03-03T16:30:00-09:30", DateTime{t, 0, -34'200}},
        {"2025-03-04 02:00:00Z", std::nullopt},
        {"2025-03-04T02:00:00", std::nullopt},
        {"2025-03-04T02:00Z", std::nullopt},
        {"2025-03-04T02:00:00.Z", std::nullopt},
        {"2025-03-04T02:00:00+0300", std::nullopt},
        {"2025-03-04T02:00:00+3:00", std::nullopt},
        {"2025-03-04T02:00:00+24:00", std::nullopt},
        {"2025-03-04T02:00:00+03:60", std::nullopt},
        {"2025-02-29T02:00:00Z", std::nullopt},
        {"2025-03-04T24:00:00Z", std::nullopt},
        {"2016-12-31T23:59:60Z", std::nullopt},
        {"2025-03-04T02:00:00Z ", std::nullopt},
        {"+2025-03-04T02:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_rfc3339(c.text), c.expected);
    }
}

TEST(LocalTime, OffsetsFollowTheZone) {
    // A POSIX rule: UTC+1 in winter and UTC+2 in summer, changing on the last Sunday of March at
    // 02:00 and of October at 03:00. It must be in force before the first conversion below.
    test::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const auto winter = local_from_civil({2024, 1, 15, 8, 0, 0});
    ASSERT_TRUE(winter.has_value());
    EXPECT_EQ(format_rfc3339(*winter, ZeroOffset::z), "2024-01-15T08:00:00+01:00");
    // Clocks go back from 03:00 to 02:00 that night, so 02:30 happens twice; the earlier one,
    // still at +02:00, is chosen.
    const auto repeated = local_from_civil({2024, 10, 27, 2, 30, 0});
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(format_rfc3339(*repeated, ZeroOffset::z), "2024-10-27T02:30:00+02:00");
    // Clocks jump from 02:00 to 03:00 that night, so 02:30 never happens and there is no result.
    EXPECT_FALSE(local_from_civil({2024, 3, 31, 2, 30, 0}).has_value());

    const auto utc_text = parse_rfc3339("2024-07-01T10:00:00.25Z");
    ASSERT_TRUE(utc_text.has_value());
    const auto local = to_local(*utc_text);
    EXPECT_TRUE(same_instant(local, *utc_text));
    EXPECT_EQ(format_rfc3339(local, ZeroOffset::z), "2024-07-01T12:00:00.250+02:00");

    const auto now = local_now();
    // The offset is looked up again for the same second, not for a second clock reading, so a zone
    // change between two readings can't fail the test.
    EXPECT_EQ(now.utc_offset, local_from_utc(now.utc_seconds).utc_offset);
}

}  // namespace
}  // namespace vardok::util
