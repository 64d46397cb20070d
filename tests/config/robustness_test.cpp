// Hostile and damaged settings texts: each gives a record or one of the loader's error texts,
// never a crash.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/unicode.hpp"
#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

using testing::error_of;
using testing::k_prefix;
using testing::parse_en;

// Gives the parser damaged, deeply nested, odd and very large texts. The sample here must parse as
// it stands; the first test damages copies of it and passes each to expect_defined_outcome, which
// accepts either a record or a well-formed error text. The remaining tests use texts whose outcome
// is known, many of them built with repeat, and check for acceptance or for a particular error.
constexpr std::string_view k_sample = R"([general]
language = "auto"
low_priority = true
[general.notify]
on = "problems"
webhook = "https://hooks.example.org/..."
[general.notify.email]
server = "smtp.example.org"
port = 587
from = "backup@example.org"
to = ["ops@example.org"]
[general.api]
listen = "127.0.0.1:7631"
[[job]]
name = "web"
sources = ['C:\inetpub', 'D:\Data']
destination = 'E:\Backup'
schedule = "0 2 * * *"
keep = 7
exclude = ["**/*.log", "**/cache"]
compression = "zstd"
mode = { full = {} }
read_limit_mb = 50.5
snapshot = { create = "c", remove = "r", map = [["/a", "/b"]] }
[[job.remote]]
kind = "s3"
keep = 30
[[job.remote]]
kind = "sftp"
port = 22
)";

// The ASSERT lines leave only this function, not the calling test, so a caller that loops has to
// ask for a fatal failure itself.
void expect_defined_outcome(const std::string& text) {
    const auto result = parse_en(text);
    if (result) {
        return;
    }
    const std::string& error = result.error();
    ASSERT_EQ(error.rfind(k_prefix, 0), 0u) << error;
    ASSERT_FALSE(error.empty());
    ASSERT_EQ(error.back(), '\n') << error;
    ASSERT_TRUE(util::is_valid_utf8(error));
}

TEST(Robustness, DamagedSamplesGiveRecordsOrErrorTexts) {
    ASSERT_TRUE(parse_en(k_sample).has_value());
    // The fixed seed yields the same damaged texts on each run, so a failing round can be
    // repeated.
    std::mt19937 random(20240601);
    const std::string sample(k_sample);
    // Mostly characters with a meaning in TOML, plus bytes that break UTF-8: 0xff, and the two
    // halves of a two-byte character, which are drawn singly.
    const std::string noise = "[]{}\"'=.,#\n\r\t\\ 0aZ-_\xc3\xa7\xff";
    for (int round = 0; round < 4000; ++round) {
        std::string text = sample;
        const std::size_t at = random() % text.size();
        switch (round % 4) {
            case 0:  // flip one byte
                text[at] = noise[random() % noise.size()];
                break;
            case 1:  // truncate
                text.resize(at);
                break;
            case 2:  // insert a few bytes
                for (int i = 0; i < 3; ++i) {
                    // The position is worked out from begin() each time, because an insert may
                    // move the buffer and invalidate older iterators.
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                                noise[random() % noise.size()]);
                }
                break;
            default:  // drop a stretch
                // Drops 0 to 15 bytes; erase stops at the end of the text if fewer remain.
                text.erase(at, random() % 16);
                break;
        }
        SCOPED_TRACE(text);
        expect_defined_outcome(text);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
    }
}

std::string repeat(std::string_view part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

TEST(Robustness, DeepNestingIsRefusedBeforeParsing) {
    const std::string message = "keys and values are nested more than 128 levels deep\n";
    // Each text passes 128 levels by a different route: dotted keys, headers, arrays, inline
    // tables or a mix. In the sixth, 40 rounds of six key parts already make 240. The sixth and
    // the last are also left unclosed, yet the nesting message is expected, so the depth must be
    // judged before the syntax.
    const std::vector<std::string> deep = {
        "a" + repeat(".a", 100000) + " = 1\n",
        "[" + repeat("a.", 100000) + "a]\n",
        "[[" + repeat("a.", 100000) + "a]]\n",
        "x = " + repeat("[", 300) + repeat("]", 300) + "\n",
        "x = " + repeat("{a=", 300) + "1" + repeat("}", 300) + "\n",
        "x = " + repeat("[{a.b.c.d.e.f = [\n", 40) + "\n",
        "[t]\n" + repeat("x.", 200) + "y = 1\n",
        "x = [" + repeat("{ \"quoted.key\".a.b.c = [", 60) + "\n",
    };
    for (const std::string& text : deep) {
        SCOPED_TRACE(text.substr(0, 60));
        const std::string error = error_of(text);
        EXPECT_GT(error.size(), message.size());
        EXPECT_EQ(error.substr(error.size() - message.size()), message);
    }
}

TEST(Robustness, ReasonableNestingIsAccepted) {
    // Dots and brackets that do not nest must not count: those in strings, comments, floats and a
    // quoted key, which is one part however many dots it holds. Depth must also start afresh for
    // each header, or the 2000 [[many]] tables would add up past the limit.
    const std::vector<std::string> fine = {
        "x = " + repeat("[", 100) + repeat("]", 100) + "\n",
        "[" + repeat("a.", 50) + "a]\nb.c.d = 1\n",
        "x = [" + repeat("1.5, ", 5000) + "]\n" + repeat("a.b.c = 1\n", 1) +
            repeat("k.v = \"a.b.c.d.e\"\n", 1),
        "x = { " + repeat("a.b = 1, ", 0) + "p.q.r = 1, s.t.u = 2, v.w = 'x.y.z' }\n",
        "x = \"\"\"" + repeat("a.b.c.d.[{", 1000) + "\"\"\"\ny = '''" + repeat("[[{{..", 1000) + "'''\n",
        "# " + repeat("[[[{{{...", 1000) + "\n" + "\"" + repeat("a.", 1000) + "\" = 1\n",
        repeat("[[many]]\nk.l.m = [[1], [2]]\n", 2000),
    };
    for (const std::string& text : fine) {
        SCOPED_TRACE(text.substr(0, 60));
        const auto result = parse_en(text);
        EXPECT_TRUE(result.has_value()) << result.error().substr(0, 400);
    }
}

TEST(Robustness, OddCharactersGiveSyntaxErrors) {
    const std::vector<std::string> odd = {
        std::string("a = \"x\0y\"\n", 10),
        std::string("a = 1\0\n", 7),
        "a = 1\rb = 2\n",
        "a = 1\n\xEF\xBB\xBF"
        "b = 2\n",
        "\x7f = 1\n",
        "a = \"\\uD800\"\n",
        "a = \"\\U00110000\"\n",
        "= 1\n",
        "[a]]\n",
        "[[]]\n",
        "a = 1979-13-45\n",
    };
    for (const std::string& text : odd) {
        SCOPED_TRACE(text);
        const std::string error = error_of(text);
        // Only the beginning is compared, so the reader's wording and the position may vary.
        EXPECT_EQ(error.rfind(std::string(k_prefix) + "TOML parse error at line ", 0), 0u) << error;
        EXPECT_TRUE(util::is_valid_utf8(error));
    }
}

TEST(Robustness, ManyJobsAndLongValues) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text +=
            "[[job]]\nname = \"job" + std::to_string(i) + "\"\nsources = [\"/srv\"]\ndestination = \"/b\"\n";
    }
    text += "[[job]]\nname = \"" + std::string(1 << 20, 'x') + "\"\nsources = []\ndestination = \"/b\"\n";
    const auto config = parse_en(text);
    ASSERT_TRUE(config.has_value());
    // Checked before indexing. The loop's last job is at 4999 and the one with the name of 1048576
    // bytes at 5000, so the order of the file must be kept.
    ASSERT_EQ(config->job.size(), 5001u);
    EXPECT_EQ(config->job[4999].name, "job4999");
    EXPECT_EQ(config->job[5000].name.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace vardok::config
