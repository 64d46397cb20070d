// Each translated catalogue parses (a malformed file would silently turn a whole language into
// English) and translates every text, except the keys listed as legitimately identical to English
// in tests/fixtures/i18n/same-as-english-<code>.txt (names, codes, symbols, pure placeholders).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/embedded.hpp"

namespace vardok::i18n {
namespace {

// Takes each line of the list as one key, whole and untrimmed, so a stray blank would make a key
// that matches nothing. Empty lines and lines starting with # are skipped. A list that cannot be
// opened gives an empty set: then no text may equal its English one.
std::set<std::string> exceptions_for(std::string_view code) {
    std::set<std::string> keys;
    std::ifstream in(std::string(VARDOK_SOURCE_DIR) + "/tests/fixtures/i18n/same-as-english-" +
                     std::string(code) + ".txt");
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.front() != '#') {
            keys.insert(line);
        }
    }
    return keys;
}

TEST(Translation, EveryLanguageParsesAndIsTranslated) {
    const auto english = parse_catalogue(k_embedded_catalogues[language_index(Language::en)]);
    ASSERT_TRUE(english.has_value());
    std::map<std::string, std::string> english_map(english->begin(), english->end());
    for (std::size_t i = 0; i < k_language_count; ++i) {
        if (static_cast<Language>(i) == Language::en) {
            continue;
        }
        const auto code = LANGUAGE_CODES[i];
        SCOPED_TRACE(code);
        const auto text = k_embedded_catalogues[i];
        if (text.empty()) {
            continue;  // not written yet
        }
        const auto parsed = parse_catalogue(text);
        // A catalogue that does not parse ends the whole test here, so later languages are not
        // looked at; the two checks at the end of the loop let it go on.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        const auto allowed = exceptions_for(code);
        std::vector<std::string> untranslated;
        std::vector<std::string> stale_exceptions;
        for (const auto& [key, value] : *parsed) {
            // A key that English lacks is looked up as an empty text, so it counts as the same
            // only when its translation is empty too.
            const bool same = english_map[key] == value;
            if (same && !allowed.contains(key)) {
                untranslated.push_back(key);
            }
            // The reverse check keeps the list exact: a key left there after its text was
            // translated would hide a later slip back to English.
            if (!same && allowed.contains(key)) {
                stale_exceptions.push_back(key);
            }
        }
        EXPECT_EQ(untranslated, std::vector<std::string>{}) << "texts left in English";
        EXPECT_EQ(stale_exceptions, std::vector<std::string>{}) << "listed as same-as-English but translated";
    }
}

}  // namespace
}  // namespace vardok::i18n
