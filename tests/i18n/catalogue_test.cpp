/*
 * Checks the way from catalogue text to a finished string. parse_catalogue turns sections and keys
 * into an ordered list of pairs, or into one error with its line number; build_catalogue makes a
 * lookup table of such text; t and tf read the table of the stored language and fill in
 * placeholders. The stored language outlives a test, so a test that calls t or tf sets it first.
 */
#include "core/i18n/catalogue.hpp"

#include <gtest/gtest.h>

namespace vardok::i18n {
namespace {

// One input with either its exact error or the pair expected last in the parsed list.
struct LineCase {
    const char* text;
    const char* error;  // nullptr: parses
    const char* key;    // checked when parsing succeeds
    const char* value;
};

TEST(ParseCatalogue, LinesAndTheirOutcome) {
    // C++ escaping doubles each backslash here. The closing quote is taken off before escapes are
    // read: a value written "end\" leaves a lone backslash, an unknown escape, while "tail\\"
    // leaves a pair that decodes to one backslash. An empty section [] returns to keys without a
    // prefix, and blank lines count towards the line number in an error.
    const LineCase cases[] = {
        {"[s]\nk = \"a \\\"b\\\" c\\n\"", nullptr, "s.k", "a \"b\" c\n"},
        {"k = \"back\\\\slash\"", nullptr, "k", "back\\slash"},
        {"k = \"\"", nullptr, "k", ""},
        {"k = \"tab\\t\"", "line 1: unknown escape", nullptr, nullptr},
        {"k = \"end\\\"", "line 1: unknown escape", nullptr, nullptr},
        {"k = \"x\\", "line 1: value must be in double quotes", nullptr, nullptr},
        {"k = \"a\\\\\\\"", "line 1: unknown escape", nullptr, nullptr},
        {"k = \"tail\\\\\"", nullptr, "k", "tail\\"},
        {"k = \"bare \" quote\"", "line 1: unescaped quote in value", nullptr, nullptr},
        {"k = 'single'", "line 1: value must be in double quotes", nullptr, nullptr},
        {"k = \"", "line 1: value must be in double quotes", nullptr, nullptr},
        {"bad-key = \"x\"", "line 1: invalid key", nullptr, nullptr},
        {"= \"x\"", "line 1: invalid key", nullptr, nullptr},
        {"[open", "line 1: missing ']'", nullptr, nullptr},
        {"[", "line 1: missing ']'", nullptr, nullptr},
        {"no equals here", "line 1: missing '='", nullptr, nullptr},
        {"\xEF\xBB\xBF# comment\nk = \"v\"", nullptr, "k", "v"},
        {"\xEF\xBB\xBF  [s]", "line 1: missing '='", nullptr, nullptr},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[s]\nk = \"v\"", nullptr, "s.k", "v"},
        {"[  spaced name  ]\nk = \"v\"", nullptr, "spaced name.k", "v"},
        {"[s]\n[]\nk = \"v\"", nullptr, "k", "v"},
        {"[a.b]\nk = \"v\"", nullptr, "a.b.k", "v"},
        {"\n\n# c\n\n[s]\r\nk = \"v\"\r\n", nullptr, "s.k", "v"},
        {"k = \"v\"\r\n\n\nbroken", "line 4: missing '='", nullptr, nullptr},
        {"\t k \t=\u3000\"wide\"\u3000", nullptr, "k", "wide"},
        {"k = \"ünïcödé ✓\"", nullptr, "k", "ünïcödé ✓"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_catalogue(c.text);
        if (c.error != nullptr) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), c.error);
        } else {
            ASSERT_TRUE(parsed.has_value()) << parsed.error();
            // back() on an empty list is undefined, so this has to stop the test first.
            ASSERT_FALSE(parsed->empty());
            EXPECT_EQ(parsed->back().first, c.key);
            EXPECT_EQ(parsed->back().second, c.value);
        }
    }
}

// The parser keeps both entries for s.k, three pairs in all. The duplicate is settled only when
// the catalogue is built, where the later value replaces the earlier one.
TEST(ParseCatalogue, LaterDuplicateWinsAndOrderIsKept) {
    const auto parsed = parse_catalogue("[s]\nk = \"1\"\nj = \"x\"\nk = \"2\"\n");
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ((*parsed)[0].first, "s.k");
    const auto cat = build_catalogue(Language::en, "[s]\nk = \"1\"\nk = \"2\"\n");
    EXPECT_EQ(catalogue_get(cat, "s.k"), "2");
}

// One bad line discards everything: the two good entries before it are not kept, and looking them
// up gives nothing.
TEST(ParseCatalogue, ErrorOnLastLineEmptiesTheWholeMap) {
    const auto cat = build_catalogue(Language::de, "[s]\nk = \"eins\"\nj = \"zwei\"\nbroken");
    EXPECT_TRUE(cat.texts.empty());
    EXPECT_FALSE(catalogue_get(cat, "s.k").has_value());
}

TEST(Tf, SubstitutesInArgumentOrder) {
    store_language(Language::en);
    EXPECT_EQ(t("test.sample"), "{name}: {count}");
    EXPECT_EQ(tf("test.sample", {{"name", "a"}, {"count", "3"}}), "a: 3");
    // Arguments are applied one after another over the whole text. Here name gives "{count}:
    // {count}", and count then replaces both. In the reverse order below, count is already done
    // when name brings in a new {count}, so that one stays.
    EXPECT_EQ(tf("test.sample", {{"name", "{count}"}, {"count", "3"}}), "3: 3");
    EXPECT_EQ(tf("test.sample", {{"count", "3"}, {"name", "{count}"}}), "{count}: 3");
    EXPECT_EQ(tf("test.sample", {}), "{name}: {count}");
    EXPECT_EQ(tf("test.sample", {{"name", ""}}), ": {count}");
    EXPECT_EQ(tf("test.sample", {{"other", "x"}}), "{name}: {count}");
}

TEST(Tf, UnknownKeyIsItselfWithSubstitutions) {
    store_language(Language::en);
    EXPECT_EQ(t("no.such_key"), "no.such_key");
    // The unknown key itself serves as the text, and an empty argument name matches {}.
    EXPECT_EQ(tf("x{}y{a}", {{"", "-"}, {"a", "b"}}), "x-yb");
}

// The value holds its own placeholder, so a search that went back over inserted text would never
// end.
TEST(Tf, RepeatedPlaceholdersAllReplacedWithoutRescanning) {
    const TfArg args[] = {{"n", "{n}{n}"}};
    EXPECT_EQ(substitute("{n}/{n}", args, 1), "{n}{n}/{n}{n}");
}

TEST(Lookup, TReturnsAViewIntoTheCatalogue) {
    store_language(Language::en);
    const auto a = t("app.name");
    const auto b = t("app.name");
    EXPECT_EQ(a, "Vardok Backup");
    // Equal addresses show that both calls return the same stored characters, not a fresh copy for
    // each call.
    EXPECT_EQ(a.data(), b.data());
}

TEST(Lookup, MissingKeyInALanguageFallsBackToEnglish) {
    // Every language falls back to English for a key it lacks; a key that no language has is itself.
    for (std::size_t i = 0; i < k_language_count; ++i) {
        // The cast relies on the languages having the enum values from 0 up to k_language_count -
        // 1.
        store_language(static_cast<Language>(i));
        EXPECT_EQ(t("app.name"), "Vardok Backup");
        EXPECT_EQ(t("missing.everywhere"), "missing.everywhere");
    }
    store_language(Language::en);
}

}  // namespace
}  // namespace vardok::i18n
