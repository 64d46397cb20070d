/*
 * Checks how the program settles on a language. parse_language maps one text to a language, to
 * automatic or to unrecognised; detect_language_from tries the environment value, the configured
 * value and the system's language list in that order; detect_language takes the first and last of
 * these from the real environment. Variables set here stay set for the whole process, so each test
 * that reads them sets or clears the ones it depends on.
 */
#include "core/i18n/language.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/env.hpp"

namespace vardok::i18n {
namespace {

TEST(ParseLanguage, Table) {
    // Surrounding blanks and letter case are ignored, but the rest must be exactly a known code. A
    // region suffix as in en-US is refused here, though the system's language list accepts one.
    const std::pair<const char*, Language> cases[] = {
        {"", Language::automatic},
        {"   ", Language::automatic},
        {"auto", Language::automatic},
        {" AuTo ", Language::automatic},
        {"en", Language::en},
        {"EN", Language::en},
        {"  en\t", Language::en},
        {"ar", Language::ar},
        {"tr", Language::tr},
        {"Es", Language::es},
        {"eng", Language::unrecognised},
        {"e", Language::unrecognised},
        {"en-US", Language::unrecognised},
        {"xx", Language::unrecognised},
        {"english", Language::unrecognised},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_language(text), expected) << '"' << text << '"';
    }
}

TEST(DetectLanguage, Matrix) {
    using L = std::vector<std::string>;
    struct Case {
        std::optional<std::string_view> env;
        std::optional<std::string_view> configured;
        L ui;
        Language expected;
    };
    // A source that is absent, blank, auto or unknown passes the choice on to the next. In the
    // fifth row "auto" leads to the list, pt-BR is skipped and zh-Hans-CN counts as zh. If nothing
    // matches, the result is English.
    const Case cases[] = {
        {"de", "fr", {}, Language::de},
        {"auto", "fr", {}, Language::fr},
        {"xx", "fr", {}, Language::fr},
        {"  ", "fr", {}, Language::fr},
        {std::nullopt, "auto", L{"pt-BR", "zh-Hans-CN"}, Language::zh},
        {std::nullopt, std::nullopt, L{"pt-BR", "ja-JP"}, Language::en},
        {std::nullopt, std::nullopt, L{"az_Latn"}, Language::az},
        {std::nullopt, "bogus", L{"", "-x", "RU"}, Language::ru},
        {std::nullopt, std::nullopt, L{}, Language::en},
        {"tr", std::nullopt, L{"de"}, Language::tr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect_language_from(c.env, c.configured, c.ui), c.expected);
    }
}

TEST(UiLanguages, LinuxEnvironmentRule) {
    // A nullptr means the variable is unset, which is not the same as set to an empty string.
    struct Case {
        const char* language;
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::vector<std::string> expected;
    };
    // The entries of LANGUAGE come first, then the first non-empty one of LC_ALL, LC_MESSAGES and
    // LANG, cut before its encoding or modifier. In the third row LC_ALL is C: it still wins over
    // de_DE, but names no language, so the list is empty.
    const Case cases[] = {
        {"de_DE:fr", nullptr, nullptr, "tr_TR.UTF-8", {"de_DE", "fr", "tr_TR"}},
        {nullptr, "", "ru_RU.UTF-8@latin", "en_US", {"ru_RU"}},
        {nullptr, "C", "de_DE", nullptr, {}},
        {nullptr, nullptr, nullptr, "POSIX", {}},
        {"::", nullptr, nullptr, "az_AZ.UTF-8", {"az_AZ"}},
    };
    for (const auto& c : cases) {
        const std::pair<const char*, const char*> vars[] = {
            {"LANGUAGE", c.language}, {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        for (const auto& [name, value] : vars) {
            if (value == nullptr) {
                unsetenv(name);
            } else {
                // The last argument makes setenv overwrite; with 0 the value from the row before
                // would remain.
                setenv(name, value, 1);
            }
        }
        EXPECT_EQ(platform::ui_languages(), c.expected);
    }
}

TEST(DetectLanguage, ReadsTheEnvironment) {
    // These three come before LANG, so a value inherited from the shell could decide the last
    // check.
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "it_IT.UTF-8", 1);
    setenv("VARDOK_LANG", "es", 1);
    EXPECT_EQ(detect_language("de"), Language::es);
    setenv("VARDOK_LANG", "\xff", 1);  // not valid UTF-8: passed over
    EXPECT_EQ(detect_language("de"), Language::de);
    unsetenv("VARDOK_LANG");
    EXPECT_EQ(detect_language(std::nullopt), Language::it);
}

TEST(StoreLanguage, StoresOnlyLanguages) {
    store_language(Language::ar);
    EXPECT_EQ(current_language(), Language::ar);
    // A value that is no language is ignored and the earlier choice stays.
    store_language(Language::unrecognised);
    EXPECT_EQ(current_language(), Language::ar);
    store_language(Language::en);
    EXPECT_TRUE(is_right_to_left(Language::ar));
    EXPECT_EQ(language_name(Language::az), "Azərbaycanca");
}

}  // namespace
}  // namespace vardok::i18n
