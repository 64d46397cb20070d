/*
 * Tests the glob language from pattern text to match result. One table lists patterns that must be
 * refused with an exact message, another those that must compile, and a third gives paths that
 * must and must not match with letter case respected or folded. Separate tests cover patterns that
 * would be slow for a backtracking matcher, patterns of several hundred characters, and sets of
 * globs. When the syntax changes, the refused and accepted tables have to change together, as many
 * of their entries sit on either side of one rule.
 */
#include "core/util/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardok::util {
namespace {

// `reason` is just the last part of the message; the test puts the common start with the quoted
// pattern in front of it.
struct ErrorCase {
    std::string pattern;
    std::string reason;
};

TEST(Glob, RefusedPatternsNameTheirReason) {
    // A "]" right after "[", "[!" or "[^" is a member of the class, so "[]" and "[!]" are still
    // open at their end. In "[a--]" the range runs from "a" to "-", which sorts lower. "**}"
    // breaks two rules and must report the "**" one. The braces count toward the length: 4095
    // letters and two braces make 4097 characters, one over the limit.
    const std::vector<ErrorCase> cases = {
        {"[", "unclosed character class; missing ']'"},
        {"[]", "unclosed character class; missing ']'"},
        {"[!]", "unclosed character class; missing ']'"},
        {"[^", "unclosed character class; missing ']'"},
        {"a[b", "unclosed character class; missing ']'"},
        {"[z-a]", "invalid range; 'z' > 'a'"},
        {"x[b-a-]", "invalid range; 'b' > 'a'"},
        {"[ö-a]", "invalid range; 'ö' > 'a'"},
        {"[a--]", "invalid range; 'a' > '-'"},
        {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"{**/a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
        {"a,b}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,b}}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
        {"{a,{b,c}}", "nested alternate groups are not allowed"},
        {"a**", "invalid use of **; must be one path component"},
        {"**a", "invalid use of **; must be one path component"},
        {"a/**b", "invalid use of **; must be one path component"},
        {"a**/b", "invalid use of **; must be one path component"},
        {"***", "invalid use of **; must be one path component"},
        {"a/***", "invalid use of **; must be one path component"},
        {"x{a**,b}", "invalid use of **; must be one path component"},
        {"**}", "invalid use of **; must be one path component"},
        {"a,**", "invalid use of **; must be one path component"},
        {std::string(4097, '?'), "pattern is too long (more than 4096 characters)"},
        {"{" + std::string(4095, 'a') + "}", "pattern is too long (more than 4096 characters)"},
    };
    for (const auto& c : cases) {
        // Folding must not change what is refused, nor the letters quoted in the message.
        for (const bool fold : {false, true}) {
            auto glob = Glob::compile(c.pattern, {.case_insensitive = fold});
            ASSERT_FALSE(glob) << c.pattern;
            EXPECT_EQ(glob.error(), "error parsing glob '" + c.pattern + "': " + c.reason) << c.pattern;
        }
    }
}

TEST(Glob, AcceptedPatternsWithoutEscapes) {
    // A backslash is an ordinary character, so "[\]" is a complete class and a lone backslash is a
    // valid pattern. Inside a group, a brace or comma bounds "**" as a slash would, hence "{**,a}"
    // is fine, while the comma in "a,**" is plain text and that pattern is refused.
    for (const char* pattern :
         {"",       "\\",     "a\\*",        "[\\]", "[{]",     "[}]",   "[]]",      "[!]]",
          "[-]",    "[a-]",   "{}",          "{,}",  "**",      "**/",   "/**",      "a/**/b",
          "{**,a}", "{a,**}", "{a/**,**/b}", "a,b",  "[a-c-e]", "**/**", "a/**/**/b"}) {
        EXPECT_TRUE(Glob::compile(pattern)) << pattern;
        EXPECT_TRUE(Glob::compile(pattern, {.case_insensitive = true})) << pattern;
    }
}

// `fold` is handed on as case_insensitive. One pattern can appear twice, once for each setting,
// with different paths.
struct MatchCase {
    std::string pattern;
    bool fold;
    std::vector<std::string> match;
    std::vector<std::string> no_match;
};

TEST(Glob, MatchesWholePaths) {
    const std::vector<MatchCase> cases = {
        {"*.log", false, {"x.log", ".log", "a/b/x.log", "a.log/b.log"}, {"x.log.1", "x.LOG", "log"}},
        {"?", false, {"a", "/", "é", "✓"}, {"", "ab", "é!"}},
        {"a?c", false, {"abc", "a/c"}, {"ac", "abbc"}},
        {"*", false, {"", "a", "a/b/c", "\xff"}, {}},
        {"**", false, {"", "a", "a/b/c"}, {}},
        {"**/*.log", false, {"x.log", "a/b/x.log", "/x.log"}, {"x.txt", "a/x.log/b"}},
        {"**/node_modules",
         false,
         {"node_modules", "a/node_modules", "a/b/node_modules"},
         {"xnode_modules", "a/node_modules/x", "node_modules/"}},
        {"cache", false, {"cache"}, {"a/cache", "cache/x", "Cache", "cach", "caches"}},
        {"a/**", false, {"a/", "a/x", "a/x/y"}, {"a", "ab", "b/a/x"}},
        {"a/**/b", false, {"a/b", "a/x/b", "a/x/y/b"}, {"ab", "a/xb", "a/b/c", "a//"}},
        {"**/", false, {"", "a/", "a/b/"}, {"a"}},
        {"**/**", false, {"", "a", "a/b"}, {}},
        {"[a-c]x", false, {"ax", "bx", "cx"}, {"dx", "Ax", "x"}},
        {"[!a-c]x", false, {"dx", "/x", "éx"}, {"bx", "x", "ddx"}},
        {"[^a]", false, {"b"}, {"a"}},
        {"[]]", false, {"]"}, {"[]]", "a"}},
        {"[!]]", false, {"a"}, {"]"}},
        {"[-a]", false, {"-", "a"}, {"b"}},
        {"[a-]", false, {"-", "a"}, {"b"}},
        {"[a-c-e]", false, {"a", "d", "e"}, {"f", "-"}},  // the second "-" extends the range
        {"[ä-ö]", false, {"ä", "ö", "ë"}, {"a", "Ä"}},
        {"{a,b}.txt", false, {"a.txt", "b.txt"}, {"c.txt", "{a,b}.txt", "ab.txt"}},
        {"{}x", false, {"x"}, {"{}x"}},
        {"x{,y}", false, {"x", "xy"}, {"xz"}},
        {"{**/a,b}", false, {"a", "q/a", "q/r/a", "b"}, {"q/b", "qa"}},
        {"a/{**,b}", false, {"a/", "a/b", "a/x/y"}, {"a"}},
        {"{*.log,*.tmp}", false, {"x.log", "d/y.tmp"}, {"x.txt"}},
        {"a,b", false, {"a,b"}, {"a", "b"}},
        {"a\\b", false, {"a\\b"}, {"ab", "a/b"}},
        {"a\\*", false, {"a\\", "a\\xyz"}, {"a*", "ax"}},
        {"[\\]", false, {"\\"}, {"]"}},
        {"[{]*[}]", false, {"{x}", "{}"}, {"x"}},
        // letter case
        {"**/*.LOG", true, {"a/b/x.log", "X.Log"}, {"x.txt"}},
        {"**/*.LOG", false, {"a/b/x.LOG"}, {"a/b/x.log"}},
        {"Cache", true, {"cache", "CACHE"}, {"cache/x"}},
        {"ÄÖÜ", true, {"äöü", "ÄöÜ"}, {"aou"}},
        {"ÄÖÜ", false, {"ÄÖÜ"}, {"äöü"}},
        {"STRAẞE", true, {"straße", "STRAßE"}, {"strasse", "STRASSE"}},  // simple folding keeps ß
        {"Σ*", true, {"ςx", "σ", "Σ"}, {"s"}},
        {"ſ", true, {"s", "S"}, {"t"}},
        {"k?", true, {"\u212Ax", "Kx"}, {"x"}},
        {"[A-Z]", true, {"q", "Q"}, {"1", "ä"}},
        {"[Ä-Ö]", true, {"ö", "Ö", "ä"}, {"a"}},
        {"[k]", true, {"\u212A", "K"}, {"j"}},
        {"[!a]", true, {"b"}, {"A", "a"}},
        {"I", true, {"i"}, {"ı", "İ"}},
        {"{ABC,déf}/*", true, {"abc/x", "DÉF/y"}, {"abd/x"}},
        // the last letters decide early; folding and multi-byte endings still count
        {"*s", true, {"xſ", "XS", "s"}, {"x", "sx"}},
        {"*K", true, {"x\u212A", "k"}, {"x\u212B"}},
        {"{a,b}*é", false, {"axé", "bé"}, {"axe", "é"}},
        // malformed bytes count as U+FFFD
        {"*\xef\xbf\xbd", false, {"a\xff", "\xc3", "\xe2\x82"}, {"a"}},
        {"a?b",
         false,
         {"a\xff"
          "b"},
         {"a\xff\xff"
          "b"}},
        {"\xff", false, {"\xfe", "\xef\xbf\xbd"}, {"a"}},
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern, {.case_insensitive = c.fold});
        ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
        // The pattern comes back as it was written, also when it was compiled with folding.
        EXPECT_EQ(glob->pattern(), c.pattern);
        for (const auto& path : c.match) {
            EXPECT_TRUE(glob->matches(path)) << c.pattern << " should match " << path;
        }
        for (const auto& path : c.no_match) {
            EXPECT_FALSE(glob->matches(path)) << c.pattern << " should not match " << path;
        }
    }
}

TEST(Glob, ManyStarsStayLinear) {
    // A backtracking matcher takes exponential time here.
    auto glob = Glob::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob);
    // The path has plenty of letters for the starred part but no final "b", so a backtracking
    // matcher would try every way of placing the stars before giving up.
    const std::string path(20000, 'a');
    EXPECT_FALSE(glob->matches(path));
    EXPECT_TRUE(glob->matches(path + "b"));
}

TEST(Glob, LongPatternsUseMoreThanTheStackBuffer) {
    // 700 "?" and then "*x" need at least 701 characters ending in "x". With 750 letters before
    // the "x" the star takes the extra 50. With 699 the "?" run uses up the "x" itself and nothing
    // is left for the end.
    std::string pattern(700, '?');
    pattern += "*x";
    auto glob = Glob::compile(pattern);
    ASSERT_TRUE(glob);
    EXPECT_TRUE(glob->matches(std::string(700, 'a') + "x"));
    EXPECT_TRUE(glob->matches(std::string(750, 'a') + "x"));
    EXPECT_FALSE(glob->matches(std::string(699, 'a') + "x"));
    EXPECT_FALSE(glob->matches(std::string(750, 'a')));
}

TEST(Glob, SetMatchesAnyAndNamesTheFirstBadPattern) {
    const std::vector<std::string> good = {"**/*.log", "**/cache", "tmp"};
    auto set = compile_glob_set(good, {.case_insensitive = true});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->size(), 3u);
    EXPECT_TRUE(set->matches("a/B.LOG"));
    EXPECT_TRUE(set->matches("x/Cache"));
    EXPECT_TRUE(set->matches("TMP"));
    EXPECT_FALSE(set->matches("x/tmp"));

    // Two patterns are bad; the error must be about "[a", the earlier one, and starts with that
    // pattern before the glob's own message.
    const std::vector<std::string> bad = {"ok", "[a", "{b"};
    auto failed = compile_glob_set(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "[a: error parsing glob '[a': unclosed character class; missing ']'");

    // A set without patterns matches nothing, so an empty list of exclusions, say, excludes no
    // path.
    EXPECT_FALSE(GlobSet().matches("a"));
}

}  // namespace
}  // namespace vardok::util
