// The texts whose layout the terminal shows: the two problem tags of `check` line up under each
// other, and the usage text keeps its columns in every language (commands as written, each
// description beginning in column 33, the schedule examples under the first one).

#include <gtest/gtest.h>

#include <map>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/embedded.hpp"
#include "core/util/unicode.hpp"

namespace vardok::i18n {
namespace {

constexpr std::size_t k_description_column = 33;

// Terminal columns: East Asian wide and full-width characters take two.
std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = util::decode_utf8(text, pos);
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
        lines.push_back(text.substr(start, at - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

std::map<std::string, std::string> catalogue_of(std::size_t language) {
    const auto parsed = parse_catalogue(k_embedded_catalogues[language]);
    EXPECT_TRUE(parsed.has_value());
    std::map<std::string, std::string> out;
    if (parsed) {
        out.insert(parsed->begin(), parsed->end());
    }
    return out;
}

bool is_described_command(const std::string& line) {
    return line.size() > k_description_column && line.starts_with("  ") &&
           line.substr(k_description_column - 2, 2) == "  " && line[k_description_column] != ' ';
}

TEST(Layout, ProblemTagsHaveOneWidth) {
    for (std::size_t i = 0; i < k_language_count; ++i) {
        SCOPED_TRACE(LANGUAGE_CODES[i]);
        auto texts = catalogue_of(i);
        EXPECT_EQ(display_width(texts["cli.tag_error"]), display_width(texts["cli.tag_warning"]));
    }
}

TEST(Layout, UsageKeepsItsColumns) {
    const auto english = split_lines(catalogue_of(language_index(Language::en))["cli.usage"]);
    std::size_t schedule_line = 0;
    for (std::size_t n = 0; n + 1 < english.size(); ++n) {
        if (english[n].starts_with("schedule:")) {
            schedule_line = n;
        }
    }
    ASSERT_NE(schedule_line, 0u);
    for (std::size_t i = 0; i < k_language_count; ++i) {
        SCOPED_TRACE(LANGUAGE_CODES[i]);
        const auto lines = split_lines(catalogue_of(i)["cli.usage"]);
        ASSERT_EQ(lines.size(), english.size());
        for (std::size_t n = 0; n < english.size(); ++n) {
            SCOPED_TRACE(english[n]);
            const auto& line = lines[n];
            if (is_described_command(english[n])) {
                // The command and its padding as written (ASCII), the description in column 33.
                EXPECT_EQ(line.substr(0, k_description_column), english[n].substr(0, k_description_column));
                EXPECT_TRUE(line.size() > k_description_column && line[k_description_column] != ' ');
            } else if (english[n].starts_with("  ") && n != schedule_line + 1) {
                EXPECT_EQ(line, english[n]) << "a command line without description is not translated";
            }
        }
        // The second schedule line starts where the first example stands on the line above.
        const auto& first = lines[schedule_line];
        const auto& second = lines[schedule_line + 1];
        const auto quote = first.find('"');
        ASSERT_NE(quote, std::string::npos);
        EXPECT_EQ(second.find_first_not_of(' '), display_width(first.substr(0, quote))) << second;
    }
}

TEST(Layout, WidthCountsWideCharactersTwice) {
    EXPECT_EQ(display_width("abc"), 3u);
    EXPECT_EQ(display_width("计划："), 6u);
    EXPECT_EQ(display_width("programación: "), 14u);
    EXPECT_EQ(display_width("العربية"), 7u);
}

}  // namespace
}  // namespace vardok::i18n
