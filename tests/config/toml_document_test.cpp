// The TOML adapter: source order, spans, and the layout of the error text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/toml_document.hpp"
#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

using testing::error_of;
using testing::k_job;
using testing::k_prefix;
using testing::placed;

// Lists the keys in the order in which they are stored, without sorting, so that the order itself
// can be compared.
std::vector<std::string> keys(const Value& table) {
    std::vector<std::string> out;
    for (const Member& member : table.members) {
        out.push_back(member.key);
    }
    return out;
}

TEST(TomlDocument, TablesKeepTheOrderOfTheSource) {
    const auto value = parse_toml("zeta = 1\nalpha = 2\n[mid]\nb = 1\na = 2\n[aa.z]\n[aa]\ny = 1\n");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(keys(*value), (std::vector<std::string>{"zeta", "alpha", "mid", "aa"}));
    EXPECT_EQ(keys(value->members[2].value), (std::vector<std::string>{"b", "a"}));
    // [aa.z] creates aa before the header [aa] appears. So z comes first, and y joins the same
    // table instead of opening a second one.
    EXPECT_EQ(keys(value->members[3].value), (std::vector<std::string>{"z", "y"}));
}

TEST(TomlDocument, SpansOfKeysAndValues) {
    const auto value = parse_toml("[a]\nname = \"şğü\"\nlist = [1,\n  2]\n");
    ASSERT_TRUE(value.has_value());
    const Value& a = value->members[0].value;
    // Lines and columns count from 1 and the end is exclusive: the three characters of [a] run
    // from column 1 to 4.
    EXPECT_EQ(a.span, (Span{{1, 1}, {1, 4}}));
    EXPECT_EQ(a.members[0].key_span, (Span{{2, 1}, {2, 5}}));
    // The value begins at column 8 and has five characters with its quotes, so it ends at 13.
    // Counted in bytes it would end at 16, as each of the three letters takes two.
    EXPECT_EQ(a.members[0].value.span, (Span{{2, 8}, {2, 13}}));  // code points, not bytes
    EXPECT_EQ(a.members[1].value.span.begin, (Position{3, 8}));
    EXPECT_EQ(a.members[1].value.span.end.line, 4u);
    EXPECT_EQ(a.members[1].value.items[1].span.begin, (Position{4, 3}));
}

TEST(TomlDocument, ValuesOfEveryKind) {
    const auto value = parse_toml(
        "s = 'lit'\ni = -9223372036854775808\nf = 2.5\nb = true\nd = 1979-05-27T07:32:00Z\nt = 07:32:00\n"
        "a = [1, \"x\"]\nn = {}\n");
    ASSERT_TRUE(value.has_value());
    const auto& m = value->members;
    EXPECT_EQ(m[0].value.kind, Value::Kind::string);
    EXPECT_EQ(m[0].value.text, "lit");
    EXPECT_EQ(m[1].value.kind, Value::Kind::integer);
    EXPECT_TRUE(m[1].value.negative);
    // The sign and the magnitude are kept apart, because 9223372036854775808 does not fit a signed
    // 64-bit number without its minus sign.
    EXPECT_EQ(m[1].value.magnitude, 9223372036854775808u);
    EXPECT_EQ(m[2].value.floating, 2.5);
    EXPECT_TRUE(m[3].value.boolean);
    // A full date with time and a time alone share one kind.
    EXPECT_EQ(m[4].value.kind, Value::Kind::datetime);
    EXPECT_EQ(m[5].value.kind, Value::Kind::datetime);
    EXPECT_EQ(m[6].value.items.size(), 2u);
    EXPECT_EQ(m[7].value.kind, Value::Kind::table);
}

TEST(TomlDocument, ReadingErrorsCarryTheirKeyPath) {
    const auto value = parse_toml(std::string(k_job) + "[[job.remote]]\nkind = \"sftp\"\nport = -1\n");
    ASSERT_TRUE(value.has_value());
    const auto config = deserialize_config(*value);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().key_path, (std::vector<std::string>{"job", "remote", "port"}));
    EXPECT_EQ(config.error().span, (Span{{7, 8}, {7, 10}}));
}

TEST(TomlDocument, UnplacedErrorsNameTheKeyPath) {
    // Without a span there is no place to quote, so the key path stands in for the line and the
    // carets. If the path is empty too, the message stands alone.
    EXPECT_EQ(format_toml_error("", ReadError{"missing field `kind`", {}, {"job", "uzak"}}),
              "missing field `kind`\nin `job.uzak`\n");
    EXPECT_EQ(format_toml_error("a = 1\n", ReadError{"out of memory", {}, {}}), "out of memory\n");
}

TEST(TomlDocument, CaretsCountCodePointsAndStopAtTheLineEnd) {
    const std::string wide =
        "job = [{ name = \"şğü\", sources = [], destination = \"/d\", keep = \"çö\" }]\n";
    // The value starts at column 65 and gets four carets, two letters and two quotes, although it
    // takes six bytes.
    EXPECT_EQ(error_of(wide), placed(wide, 1, 65, 4, "invalid type: string \"çö\", expected u64"));

    const std::string multi_line = std::string(k_job) + "keep = [ 1,\n  2 ]\n";
    EXPECT_EQ(error_of(multi_line), placed(multi_line, 5, 8, 4, "invalid type: sequence, expected u64"));

    const std::string long_string = std::string(k_job) + "keep = \"\"\"\nseven\"\"\"\n";
    // Three carets, for the opening quotes that are all of the value on its first line.
    EXPECT_EQ(error_of(long_string),
              placed(long_string, 5, 8, 3, "invalid type: string \"seven\", expected u64"));

    const std::string tab = std::string(k_job) + "keep =\t\"7\"";  // a tab is one column; no final line end
    EXPECT_EQ(error_of(tab), placed(tab, 5, 8, 3, "invalid type: string \"7\", expected u64"));
}

TEST(TomlDocument, GutterGrowsWithTheLineNumber) {
    std::string text(120, '\n');
    text += "keep = \n";
    EXPECT_EQ(error_of(text),
              std::string(k_prefix) +
                  "TOML parse error at line 121, column 8\n    |\n121 | keep = \n    |        ^\n"
                  "Error while parsing key-value pair: expected value, saw '\\n'\n");
}

TEST(TomlDocument, ErrorsPastTheLastLineQuoteAnEmptyLine) {
    const std::string text = "a = [1,\n";
    const std::string error = error_of(text);
    // The line and column are left open here; the start of the message and the reason are fixed.
    EXPECT_EQ(error.rfind(std::string(k_prefix) + "TOML parse error at line ", 0), 0u);
    EXPECT_NE(error.find("Error while parsing array: encountered end-of-file\n"), std::string::npos);
}

}  // namespace
}  // namespace vardok::config
