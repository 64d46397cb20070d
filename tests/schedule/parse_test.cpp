/*
 * Checks the schedule parser from the outside: by the texts it accepts, the bit sets and flags it
 * fills, and the exact error messages it returns. Two tables carry the weight, one pairing
 * rejected texts with their messages, the other pairing accepted texts with a Schedule written out
 * by hand. Sets hold one bit per value, and two small helpers build the expected ones. Messages
 * follow the stored language, so the fixture stores English before each test, and the test that
 * switches to Turkish switches back itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/i18n/language.hpp"
#include "core/schedule/schedule.hpp"

namespace vardok::schedule {
namespace {

class ParseSchedule : public ::testing::Test {
  protected:
    // Messages are compared word for word, so a language left behind by an earlier test in the
    // same process would fail the table below.
    void SetUp() override { i18n::store_language(i18n::Language::en); }
};

struct ErrorCase {
    const char* text;
    const char* error;
};

// A step is split off at the first slash and a range at the first dash, and the rest is reported
// whole: "1/2/3" complains about "2/3", "1-2-3" about "2-3", and "-5" about the empty text before
// its dash. A start with a step but no end runs to the field's upper bound, so "70/5" is reported
// as 70-59 and month "0/2" as 0-12. Numbers are 32 bits wide: 4294967295 is read and fails the
// range, while 4294967296 is already an invalid value.
TEST_F(ParseSchedule, ErrorTexts) {
    const ErrorCase cases[] = {
        // shortcuts: the value is the trimmed text with its letter case
        {"@yearly", "unknown shortcut \"@yearly\""},
        {"  @Yearly\t", "unknown shortcut \"@Yearly\""},
        {"@", "unknown shortcut \"@\""},
        {"@daily 0", "unknown shortcut \"@daily 0\""},
        {"@Günlük", "unknown shortcut \"@Günlük\""},
        {"@HAFTAL\u0130K", "unknown shortcut \"@HAFTAL\u0130K\""},
        // field count
        {"0 2 * *", "\"0 2 * *\": 5 fields expected (minute hour day month day-of-week)"},
        {"", "\"\": 5 fields expected (minute hour day month day-of-week)"},
        {" \t\n ", "\"\": 5 fields expected (minute hour day month day-of-week)"},
        {" 0 0 * * * * ", "\"0 0 * * * *\": 5 fields expected (minute hour day month day-of-week)"},
        {"1 - 2 * * *", "\"1 - 2 * * *\": 5 fields expected (minute hour day month day-of-week)"},
        // ranges: the value is always lower-upper
        {"60 * * * *", "minute: 60-60 is out of range (0-59)"},
        {"5-1 * * * *", "minute: 5-1 is out of range (0-59)"},
        {"70/5 * * * *", "minute: 70-59 is out of range (0-59)"},
        {"4294967295 * * * *", "minute: 4294967295-4294967295 is out of range (0-59)"},
        {"0 24 * * *", "hour: 24-24 is out of range (0-23)"},
        {"0 0 0 * *", "day: 0-0 is out of range (1-31)"},
        {"0 0 32 * *", "day: 32-32 is out of range (1-31)"},
        {"0 0 * 13 *", "month: 13-13 is out of range (1-12)"},
        {"0 0 * 0/2 *", "month: 0-12 is out of range (1-12)"},
        {"0 0 * * 8", "day of week: 8-8 is out of range (0-7)"},
        {"0 0 * * 5-8", "day of week: 5-8 is out of range (0-7)"},
        {"1,2,60 * * * *", "minute: 60-60 is out of range (0-59)"},
        // steps, checked before the base
        {"*/0 * * * *", "minute: step cannot be 0"},
        {"x/0 * * * *", "minute: step cannot be 0"},
        {"*/+0 * * * *", "minute: step cannot be 0"},
        {"*/x * * * *", "minute: invalid step \"x\""},
        {"*/ * * * *", "minute: invalid step \"\""},
        {"*/-1 * * * *", "minute: invalid step \"-1\""},
        {"1/2/3 * * * *", "minute: invalid step \"2/3\""},
        {"*/4294967296 * * * *", "minute: invalid step \"4294967296\""},
        // values
        {"1,,2 * * * *", "minute: invalid value \"\""},
        {"1, * * * *", "minute: invalid value \"\""},
        {"-5 * * * *", "minute: invalid value \"\""},
        {"1-2-3 * * * *", "minute: invalid value \"2-3\""},
        {"1- * * * *", "minute: invalid value \"\""},
        {"*-5 * * * *", "minute: invalid value \"*\""},
        {"** * * * *", "minute: invalid value \"**\""},
        {"/5 * * * *", "minute: invalid value \"\""},
        {"+ * * * *", "minute: invalid value \"+\""},
        {"++5 * * * *", "minute: invalid value \"++5\""},
        {"4294967296 * * * *", "minute: invalid value \"4294967296\""},
        {"\u0663 * * * *", "minute: invalid value \"\u0663\""},
        {"MON * * * *", "minute: invalid value \"MON\""},
        {"0 0 * * mon", "day of week: invalid value \"mon\""},
        {"0 0 * jan *", "month: invalid value \"jan\""},
        // the first error in field order wins
        {"a b c d e", "minute: invalid value \"a\""},
        {"0 99 x * *", "hour: 99-99 is out of range (0-23)"},
        {"0 0 x 0 8", "day: invalid value \"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_schedule(c.text);
        // An accepted text has no error to read, so the test stops here; a message that merely
        // differs lets the remaining rows run.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// Sets bit v for each listed value, so bits({0, 6}) is 0x41 and a repeated value changes nothing.
// Values must lie in 0 to 63, because a wider shift is undefined. Being constexpr lets the table
// put a result into a narrower member inside braces, which C++ accepts only for constants that
// fit.
constexpr std::uint64_t bits(std::initializer_list<int> values) {
    std::uint64_t out = 0;
    for (const int v : values) {
        // The shifted one has to be 64 bits wide: minute 59 lies beyond the end of a 32-bit int.
        out |= std::uint64_t{1} << v;
    }
    return out;
}

// Both ends are included, so span(1, 12) is 0x1FFE with bit 0 clear. A lower end above the upper
// one gives the empty set.
constexpr std::uint64_t span(int lower, int upper) {
    std::uint64_t out = 0;
    for (int v = lower; v <= upper; ++v) {
        out |= std::uint64_t{1} << v;
    }
    return out;
}

// The expected Schedule is filled by position: text, minutes, hours, days, months, day flag,
// weekday flag, weekdays. The two flags sit side by side, so swapping them still compiles.
struct ParsedCase {
    const char* text;
    Schedule expected;
};

TEST_F(ParseSchedule, SetsAndFlags) {
    // Bit 31 for the last day is the highest one used here, so hours and days fit in 32 bits;
    // months end at bit 12 and fit in 16.
    const std::uint32_t all_hours = span(0, 23);
    const std::uint32_t all_days = span(1, 31);
    const std::uint16_t all_months = span(1, 12);
    const ParsedCase cases[] = {
        {"* * * * *", {"* * * * *", span(0, 59), all_hours, all_days, all_months, false, false, 0x7F}},
        {"@DAILY", {"@DAILY", bits({0}), bits({0}), all_days, all_months, false, false, 0x7F}},
        {" \t@daily\u00A0", {"@daily", bits({0}), bits({0}), all_days, all_months, false, false, 0x7F}},
        {"@midnight", {"@midnight", bits({0}), bits({0}), all_days, all_months, false, false, 0x7F}},
        {"@Gunluk", {"@Gunluk", bits({0}), bits({0}), all_days, all_months, false, false, 0x7F}},
        {"@hourly", {"@hourly", bits({0}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"@saatlik", {"@saatlik", bits({0}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"@weekly", {"@weekly", bits({0}), bits({0}), all_days, all_months, false, true, 0x01}},
        {"@HAFTALIK", {"@HAFTALIK", bits({0}), bits({0}), all_days, all_months, false, true, 0x01}},
        {"@monthly", {"@monthly", bits({0}), bits({0}), bits({1}), all_months, true, false, 0x7F}},
        {"@aylik", {"@aylik", bits({0}), bits({0}), bits({1}), all_months, true, false, 0x7F}},
        {"+5 * * * *", {"+5 * * * *", bits({5}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"007 * * * *", {"007 * * * *", bits({7}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"5/15 * * * *",
         {"5/15 * * * *", bits({5, 20, 35, 50}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"*/25 * * * *",
         {"*/25 * * * *", bits({0, 25, 50}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"5-59/4294967295 * * * *",
         {"5-59/4294967295 * * * *", bits({5}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"1,2,5-7,59 */6 * * *",
         {"1,2,5-7,59 */6 * * *", bits({1, 2, 5, 6, 7, 59}), bits({0, 6, 12, 18}), all_days, all_months,
          false, false, 0x7F}},
        {"1,1,1-1 * * * *",
         {"1,1,1-1 * * * *", bits({1}), all_hours, all_days, all_months, false, false, 0x7F}},
        {"0 0 1 * 1", {"0 0 1 * 1", bits({0}), bits({0}), bits({1}), all_months, true, true, bits({1})}},
        {"0 0 */1 * 1", {"0 0 */1 * 1", bits({0}), bits({0}), all_days, all_months, true, true, bits({1})}},
        {"0 0 * * 7", {"0 0 * * 7", bits({0}), bits({0}), all_days, all_months, false, true, bits({0})}},
        {"0 0 * * 0-7", {"0 0 * * 0-7", bits({0}), bits({0}), all_days, all_months, false, true, 0x7F}},
        {"0 0 * * 6-7",
         {"0 0 * * 6-7", bits({0}), bits({0}), all_days, all_months, false, true, bits({0, 6})}},
        {"0 0 * * */7", {"0 0 * * */7", bits({0}), bits({0}), all_days, all_months, false, true, bits({0})}},
        {"0 0 29 2 *", {"0 0 29 2 *", bits({0}), bits({0}), bits({29}), bits({2}), true, false, 0x7F}},
        {"0 0 30 2 *", {"0 0 30 2 *", bits({0}), bits({0}), bits({30}), bits({2}), true, false, 0x7F}},
        {"0 0 1-31 1-12 0-6",
         {"0 0 1-31 1-12 0-6", bits({0}), bits({0}), all_days, all_months, true, true, 0x7F}},
        {"30\u2003 2\t* *\n*",
         {"30\u2003 2\t* *\n*", bits({30}), bits({2}), all_days, all_months, false, false, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_schedule(c.text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        // The text is kept trimmed but otherwise as written: the no-break space after "@daily"
        // goes, while the mixed blanks between the fields of the last row stay.
        EXPECT_EQ(parsed->text, c.expected.text);
        EXPECT_EQ(parsed->minutes, c.expected.minutes);
        EXPECT_EQ(parsed->hours, c.expected.hours);
        EXPECT_EQ(parsed->days, c.expected.days);
        EXPECT_EQ(parsed->months, c.expected.months);
        EXPECT_EQ(parsed->day_restricted, c.expected.day_restricted);
        EXPECT_EQ(parsed->weekday_restricted, c.expected.weekday_restricted);
        EXPECT_EQ(parsed->weekdays, c.expected.weekdays);
    }
}

TEST_F(ParseSchedule, ErrorsAreInTheCurrentLanguage) {
    i18n::store_language(i18n::Language::tr);
    const auto range = parse_schedule("0 0 * * 8");
    const auto step = parse_schedule("0 0 */0 * *");
    // Restored before the first assertion, since a failing ASSERT leaves the test at once. The
    // Turkish texts still match afterwards because a message is built while parsing, not when it
    // is read.
    i18n::store_language(i18n::Language::en);
    ASSERT_FALSE(range.has_value());
    EXPECT_EQ(range.error(), "haftanın günü: 8-8 aralık dışında (0-7)");
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error(), "gün: adım 0 olamaz");
}

// The bounds and the name key come from the caller, so one field can be checked without a whole
// schedule. The key "schedule.month" shows up in the message as its translation, "month".
TEST_F(ParseSchedule, FieldReportsStarAndItsOwnName) {
    const auto star = parse_schedule_field("*", 1, 12, "schedule.month");
    ASSERT_TRUE(star.has_value());
    EXPECT_TRUE(star->is_star);
    EXPECT_EQ(star->values, span(1, 12));

    const auto stepped = parse_schedule_field("*/1", 1, 12, "schedule.month");
    ASSERT_TRUE(stepped.has_value());
    EXPECT_FALSE(stepped->is_star);
    EXPECT_EQ(stepped->values, span(1, 12));

    // Reaches the last bit of a 64-bit set: 0, 9 and so on to 54, then 63, which is included
    // because the upper end belongs to the range.
    const auto wide = parse_schedule_field("0-63/9", 0, 63, "schedule.minute");
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(wide->values, bits({0, 9, 18, 27, 36, 45, 54, 63}));

    const auto bad = parse_schedule_field("13", 1, 12, "schedule.month");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "month: 13-13 is out of range (1-12)");
}

}  // namespace
}  // namespace vardok::schedule
