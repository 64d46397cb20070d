// Every embedded catalogue parses, holds exactly the keys of the English one, and per key the same
// set of placeholders; English holds every key the system uses.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/embedded.hpp"

namespace vardok::i18n {
namespace {

// Collects the names between braces. As a set, it ignores order and repetition, so a translation
// may move a placeholder within its sentence or use it twice.
std::set<std::string> placeholders(const std::string& text) {
    static const std::regex pattern(R"(\{([A-Za-z0-9_]*)\})");
    std::set<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        out.insert((*it)[1].str());
    }
    return out;
}

// A file that can't be opened gives an empty list, which the key count in the caller's test then
// reports.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(Parity, EnglishHasEveryKeyAndParses) {
    const auto parsed = parse_catalogue(k_embedded_catalogues[language_index(Language::en)]);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : *parsed) {
        keys.push_back(key);
    }
    const auto expected = read_lines(std::string(VARDOK_SOURCE_DIR) + "/tests/fixtures/i18n/keys.txt");
    // A new key needs three changes: the English catalogue, keys.txt and this number.
    EXPECT_EQ(expected.size(), 406u);
    // Compares whole lists, so the order of the keys and any repeated key matter too.
    EXPECT_EQ(keys, expected);
}

// Compares one language's text with the English one; returns the list of differences.
std::vector<std::string> parity_problems(std::string_view english_text, std::string_view text) {
    std::vector<std::string> problems;
    const auto english = parse_catalogue(english_text);
    const auto other = parse_catalogue(text);
    // Both results are dereferenced below, so a failed parse has to return here. If both fail, the
    // English error is the one reported.
    if (!english || !other) {
        problems.push_back("parse: " + (english ? other.error() : english.error()));
        return problems;
    }
    std::vector<std::string> english_keys;
    std::vector<std::string> other_keys;
    std::map<std::string, std::string> other_map;
    for (const auto& [k, v] : *english) {
        english_keys.push_back(k);
    }
    for (const auto& [k, v] : *other) {
        other_keys.push_back(k);
        // emplace refuses a key that is already there and keeps its first value, which is how a
        // duplicate shows.
        if (!other_map.emplace(k, v).second) {
            problems.push_back("duplicate " + k);
        }
    }
    // This also catches keys that are all present but in another order, which the searches below
    // can't see. A missing key is therefore reported twice, here and by name.
    if (english_keys != other_keys) {
        problems.push_back("keys differ in set or order");
    }
    for (const auto& [k, v] : *english) {
        const auto it = other_map.find(k);
        if (it == other_map.end()) {
            problems.push_back("missing " + k);
        } else if (placeholders(v) != placeholders(it->second)) {
            problems.push_back("placeholders of " + k);
        }
    }
    for (const auto& k : other_keys) {
        if (std::find(english_keys.begin(), english_keys.end(), k) == english_keys.end()) {
            problems.push_back("extra " + k);
        }
    }
    return problems;
}

TEST(Parity, EveryEmbeddedLanguageMatchesEnglish) {
    const auto english = k_embedded_catalogues[language_index(Language::en)];
    for (std::size_t i = 0; i < k_language_count; ++i) {
        SCOPED_TRACE(LANGUAGE_CODES[i]);
        const auto text = k_embedded_catalogues[i];
        if (text.empty()) {
            continue;  // not translated yet: lookups fall back to English
        }
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the problems themselves. English is compared with itself as well, which brings out
        // duplicates in it.
        EXPECT_EQ(parity_problems(english, text), std::vector<std::string>{});
        EXPECT_TRUE(text.starts_with("#")) << "a catalogue begins with a comment naming its language";
    }
}

// The first text is a correct translation; each of the others breaks one rule: a missing key, an
// extra key, a renamed placeholder, a placeholder moved to another key, and a value without its
// closing quote. The moved {job} is caught because placeholders are compared key by key: a has
// lost it and b has gained it, although the text as a whole still holds the same set.
TEST(Parity, CheckCatchesMissingExtraAndRenamedPlaceholders) {
    const std::string english = "[s]\na = \"x {job}\"\nb = \"y\"\n";
    EXPECT_TRUE(parity_problems(english, "[s]\na = \"X {job}\"\nb = \"Y\"\n").empty());
    EXPECT_FALSE(parity_problems(english, "[s]\na = \"X {job}\"\n").empty());
    EXPECT_FALSE(parity_problems(english, "[s]\na = \"X {job}\"\nb = \"Y\"\nc = \"Z\"\n").empty());
    EXPECT_FALSE(parity_problems(english, "[s]\na = \"X {name}\"\nb = \"Y\"\n").empty());
    EXPECT_FALSE(parity_problems(english, "[s]\na = \"X\"\nb = \"Y {job}\"\n").empty());
    EXPECT_FALSE(parity_problems(english, "[s]\na = \"X {job}\nb = \"Y\"\n").empty());
}

}  // namespace
}  // namespace vardok::i18n
