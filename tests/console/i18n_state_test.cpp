// The language state of the page.

#include "core/i18n/catalogue.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

// Checks the i18n_state reply: the order of its members, the language list, the texts against the
// catalogue, and which source decides the language. The constructor sets the locale variables to
// known values so that the computer's own language has no say. Tests then write settings or set a
// variable and call state() again, which sends the command anew. VARDOK_LANG wins over the
// language in the settings, and without a usable setting the environment decides.
class ConsoleI18n : public ConsoleTest {
  protected:
    // Runs for each test, as a fixture object is made anew every time, so VARDOK_LANG=fr set by
    // one test does not reach the next of this class.
    ConsoleI18n() {
        ::unsetenv("VARDOK_LANG");
        ::setenv("LANGUAGE", "", 1);
        ::setenv("LC_ALL", "C", 1);
    }

    util::JsonValue state() { return json(call_json("i18n_state")); }
};

TEST_F(ConsoleI18n, MembersInOrderWithTheTenLanguages) {
    const auto reply = state();
    std::vector<std::string> keys;
    for (const auto& member : reply.members()) {
        keys.push_back(member.key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"lang", "choice", "rtl", "languages", "texts", "version",
                                              "windows"}));
    EXPECT_EQ(reply.find("lang")->as_string(), "en");
    EXPECT_EQ(reply.find("choice")->as_string(), "auto");  // no settings file
    EXPECT_FALSE(reply.find("rtl")->as_bool());
    EXPECT_EQ(
        compact(*reply.find("languages")),
        R"([{"code":"tr","name":"Türkçe"},{"code":"en","name":"English"},{"code":"de","name":"Deutsch"},)"
        R"({"code":"fr","name":"Français"},{"code":"ru","name":"Русский"},{"code":"ar","name":"العربية"},)"
        R"({"code":"zh","name":"简体中文"},{"code":"az","name":"Azərbaycanca"},)"
        R"({"code":"it","name":"Italiano"},{"code":"es","name":"Español"}])");
    EXPECT_EQ(reply.find("version")->as_string(), "0.1.0");
    EXPECT_FALSE(reply.find("windows")->as_bool());  // no shadow copies on this platform

    const auto& texts = reply.find("texts")->members();
    // Must stop the test here, since front() and back() need at least one member.
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(texts.front().key.starts_with("api.")) << texts.front().key;
    EXPECT_EQ(texts.back().key, "weekday.d6");
    for (std::size_t i = 1; i < texts.size(); ++i) {
        // Strictly rising keys also rule out duplicates. Together with the equal count and the
        // lookup of each key below, this means the reply holds the English catalogue exactly.
        EXPECT_LT(texts[i - 1].key, texts[i].key);
    }
    EXPECT_EQ(texts.size(), i18n::catalogue_of(i18n::Language::en).texts.size());
    for (const auto& member : texts) {
        EXPECT_EQ(member.value.as_string(),
                  *i18n::catalogue_get(i18n::catalogue_of(i18n::Language::en), member.key));
    }
    // The compact form puts no blank between members.
    EXPECT_TRUE(
        call_json("i18n_state").starts_with(R"({"lang":"en","choice":"auto","rtl":false,"languages":[)"));
}

TEST_F(ConsoleI18n, TheChoiceIsShownAsStoredAndDecidesUnlessVardokLangDoes) {
    // Blanks and capitals are ignored when the language is picked, but choice must return the
    // stored text unchanged.
    write_settings("[general]\nlanguage = \" AR \"\n");
    auto reply = state();
    EXPECT_EQ(reply.find("lang")->as_string(), "ar");
    EXPECT_TRUE(reply.find("rtl")->as_bool());
    EXPECT_EQ(reply.find("choice")->as_string(), " AR ");

    write_settings("[general]\nlanguage = \"tr\"\n");
    reply = state();
    EXPECT_EQ(reply.find("lang")->as_string(), "tr");
    const auto& tr = i18n::catalogue_of(i18n::Language::tr);
    for (const auto& member : reply.find("texts")->members()) {
        EXPECT_EQ(member.value.as_string(), *i18n::catalogue_get(tr, member.key)) << member.key;
    }
    // The Turkish reply has as many texts as the English catalogue, so no key is missing in it.
    EXPECT_EQ(reply.find("texts")->members().size(), i18n::catalogue_of(i18n::Language::en).texts.size());

    ::setenv("VARDOK_LANG", "fr", 1);
    reply = state();
    EXPECT_EQ(reply.find("lang")->as_string(), "fr");
    // The variable changes only the language in effect; the stored choice stays "tr".
    EXPECT_EQ(reply.find("choice")->as_string(), "tr");
    // Outside the reply, i18n::t gives the French text as well once the command has run.
    EXPECT_EQ(i18n::t("app.name"), *i18n::catalogue_get(i18n::catalogue_of(i18n::Language::fr), "app.name"));
}

TEST_F(ConsoleI18n, SettingsThatDoNotParseGiveAuto) {
    // The language line is fine by itself, but a job name that is a number makes the whole file
    // unusable, so "de" must not be taken from it.
    write_settings("[general]\nlanguage = \"de\"\n[[job]]\nname = 5\n");
    auto reply = state();
    EXPECT_EQ(reply.find("choice")->as_string(), "auto");
    EXPECT_EQ(reply.find("lang")->as_string(), "en");
    ::setenv("LANGUAGE", "ru_RU", 1);
    reply = state();
    // With choice at "auto" the environment is read again on each call. The region in ru_RU is
    // dropped, and LANGUAGE counts although LC_ALL is still C.
    EXPECT_EQ(reply.find("lang")->as_string(), "ru");
}

}  // namespace
}  // namespace vardok::test
