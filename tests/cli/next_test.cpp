// next: the coming times of a schedule expression.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "core/util/date_time.hpp"
#include "core/util/time_format.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

class Next : public ProgramTest {};

// getline drops the line feeds, and a final one adds no empty entry, so the size is the number of
// printed lines and empty output gives 0.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct Shown {
    platform::CivilTime time;
    std::string weekday;
};

// "2025-03-01 02:00 (Saturday)"
Shown parse_line(const std::string& line) {
    // Group 1 is the time and group 2 the weekday, matched as any text so that names in other
    // languages pass. The regex is static so that it is built only once.
    static const std::regex k_form(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}) \((.+)\)$)");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, k_form)) << line;
    // EXPECT_TRUE does not stop the function, so a line of another form must return here before
    // the groups are used.
    if (match.empty()) {
        return {};
    }
    const auto time = util::parse_time(match[1].str(), "%Y-%m-%d %H:%M");
    EXPECT_TRUE(time.has_value()) << line;
    // value_or keeps a time that failed to parse from being read out of an empty optional; the
    // failure is already recorded above.
    return Shown{time.value_or(platform::CivilTime{}), match[2].str()};
}

std::string weekday_of(const platform::CivilTime& time, const std::vector<std::string>& names) {
    // util counts the days from Sunday as 0, while the name lists start on Monday. Adding 6 modulo
    // 7 shifts them: Monday 1 becomes 0 and Sunday 0 becomes 6.
    const auto from_sunday = util::weekday_of(time.year, time.month, time.day);
    return names[static_cast<std::size_t>((from_sunday + 6) % 7)];
}

const std::vector<std::string> k_english_days = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                 "Friday", "Saturday", "Sunday"};
const std::vector<std::string> k_turkish_days = {"Pazartesi", "Salı",      "Çarşamba", "Perşembe",
                                                 "Cuma",      "Cumartesi", "Pazar"};

TEST_F(Next, DailyGivesMidnightOfTheNextFiveDays) {
    const auto now = util::local_now().wall();
    const auto got = run({"next", "@daily"});
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    const auto lines = lines_of(got.out);
    ASSERT_EQ(lines.size(), 5u) << got.out;
    // Today's midnight is already past, so the first time shown belongs to tomorrow. Day numbers
    // are used because they also rise by one across the end of a month or year.
    auto expected_day = util::days_from_civil(now.year, now.month, now.day) + 1;
    for (const auto& line : lines) {
        const auto shown = parse_line(line);
        EXPECT_EQ(util::days_from_civil(shown.time.year, shown.time.month, shown.time.day), expected_day)
            << line;
        EXPECT_EQ(shown.time.hour, 0);
        EXPECT_EQ(shown.time.minute, 0);
        EXPECT_EQ(shown.weekday, weekday_of(shown.time, k_english_days)) << line;
        ++expected_day;
    }
}

TEST_F(Next, CountAndSeparateWordsAndTurkishNames) {
    // Both spellings ask for three Mondays at 02:00: the expression as five separate words or as
    // one, the flag before or after it, and the count with or without a plus sign.
    for (const auto& args : {std::vector<std::string>{"next", "--count", "3", "0", "2", "*", "*", "1"},
                             std::vector<std::string>{"sonraki", "0 2 * * 1", "--adet", "+3"}}) {
        const auto got = run(args, {{"VARDOK_LANG", "tr"}});
        ASSERT_EQ(got.code, 0) << got.err;
        const auto lines = lines_of(got.out);
        ASSERT_EQ(lines.size(), 3u) << got.out;
        // 0 means that no line has been seen yet, so the first line has no gap to check.
        std::int64_t previous = 0;
        for (const auto& line : lines) {
            const auto shown = parse_line(line);
            // The literal name proves that day-of-week 1 means Monday; the next check proves that
            // the name fits the printed date.
            EXPECT_EQ(shown.weekday, "Pazartesi") << line;
            EXPECT_EQ(shown.weekday, weekday_of(shown.time, k_turkish_days)) << line;
            EXPECT_EQ(shown.time.hour, 2);
            const auto day = util::days_from_civil(shown.time.year, shown.time.month, shown.time.day);
            if (previous != 0) {
                // Successive Mondays lie exactly 7 days apart, so a skipped or repeated week
                // fails.
                EXPECT_EQ(day - previous, 7) << line;
            }
            previous = day;
        }
    }
}

TEST_F(Next, NothingToPrint) {
    // A count of 0 and a date that never comes, 31 February, are both valid requests: they print
    // nothing and still exit with 0.
    for (const auto& args : {std::vector<std::string>{"next", "--count", "0", "0 2 * * *"},
                             std::vector<std::string>{"next", "0 0 31 2 *"}}) {
        const auto got = run(args);
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");
    }
}

TEST_F(Next, Errors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Separate words are joined with single spaces before parsing, so three words are reported as
    // "0 2 *". A count of 0 does not excuse a missing expression. A missing value is reported
    // under the flag as typed, a bad number under --count even when --adet was given.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold.
    const Case cases[] = {
        {{"next"}, "error: \"\": 5 fields expected (minute hour day month day-of-week)\n"},
        {{"next", "--count", "0"}, "error: \"\": 5 fields expected (minute hour day month day-of-week)\n"},
        {{"next", "0", "2", "*"},
         "error: \"0 2 *\": 5 fields expected (minute hour day month day-of-week)\n"},
        {{"next", "x * * * *"}, "error: minute: invalid value \"x\"\n"},
        {{"next", "@daily", "--count"}, "error: --count needs a value\n"},
        {{"next", "@daily", "--adet"}, "error: --adet needs a value\n"},
        {{"next", "@daily", "--adet", "x"}, "error: --count needs a number\n"},
        {{"next", "@daily", "--count", "-1"}, "error: --count needs a number\n"},
        {{"next", "@daily", "--count", "5.0"}, "error: --count needs a number\n"},
        {{"next", "@daily", "--count", ""}, "error: --count needs a number\n"},
        {{"next", "@daily", "--count", "+"}, "error: --count needs a number\n"},
        {{"next", "@daily", "--count", "18446744073709551616"}, "error: --count needs a number\n"},
    };
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(got.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(got.err, c.err) << testing::PrintToString(c.args);
    }
}

TEST_F(Next, NumberFlagTakesLeadingZerosAndThePlusSign) {
    // Leading zeros do not switch to octal or cause an error: 007 gives seven lines.
    const auto got = run({"next", "--count", "007", "@hourly"});
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(lines_of(got.out).size(), 7u);
    // Only the first --count is the flag; the second one becomes a word of the expression.
    const auto twice = run({"next", "--count", "2", "@daily", "--count", "3"});
    EXPECT_EQ(twice.code, 1);
    // The leftover words are joined with spaces, and the leading @ makes the whole text count as a
    // shortcut name.
    EXPECT_EQ(twice.err, "error: unknown shortcut \"@daily --count 3\"\n");
}

}  // namespace
}  // namespace vardok::test
