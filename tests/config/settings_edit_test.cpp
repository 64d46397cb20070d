#include "core/config/settings_edit.hpp"

#include <gtest/gtest.h>

#include "core/config/toml_document.hpp"

namespace vardok::config {
namespace {

std::string set(const std::string& text, std::string_view table = "general",
                std::string_view key = "language", std::string_view value = "en") {
    // Every input here is valid TOML, as the editor's callers guarantee.
    EXPECT_TRUE(parse_toml(text).has_value()) << text;
    auto document = SettingsDocument::parse(text);
    if (!document) {
        return "read failed: " + document.error();
    }
    const std::string before = document->text();
    if (auto edited = document->set_string(table, key, value); !edited) {
        EXPECT_EQ(document->text(), before);
        return "refused: " + edited.error();
    }
    EXPECT_TRUE(parse_toml(document->text()).has_value()) << document->text();
    return document->text();
}

TEST(SettingsDocument, LayoutsThatTakeTheKey) {
    struct Case {
        std::string text;
        std::string edited;
    };
    const Case cases[] = {
        {"", "[general]\nlanguage = \"en\"\n"},
        {"\n", "\n\n[general]\nlanguage = \"en\"\n"},
        {"x = 1", "x = 1\n\n[general]\nlanguage = \"en\"\n"},
        {"general = {}\n", "general = { language = \"en\" }\n"},
        {"general = { language = 'tr' } # c\n", "general = { language = \"en\" } # c\n"},
        {"general = { api = { listen = \"\" }, language = \"\"\"tr\"\"\" }\n",
         "general = { api = { listen = \"\" }, language = \"en\" }\n"},
        {"[ \"general\" ]\n'language' = \"tr\"\n", "[ \"general\" ]\n'language' = \"en\"\n"},
        {"[\"gener\\u0061l\"]\nx = 1\n", "[\"gener\\u0061l\"]\nx = 1\nlanguage = \"en\"\n"},
        {"[general]\nwhen = 1979-05-27 07:32:00Z\nlanguage = \"tr\"\n",
         "[general]\nwhen = 1979-05-27 07:32:00Z\nlanguage = \"en\"\n"},
        {"[general]\nnote = '''it's \"[x]\"'''''\nlist = [[1, 2], [\"]\"],\n  # ] comment\n]\nlanguage = "
         "\"tr\"\n",
         "[general]\nnote = '''it's \"[x]\"'''''\nlist = [[1, 2], [\"]\"],\n  # ] comment\n]\nlanguage = "
         "\"en\"\n"},
        {"[general]\nnote = \"\"\"a \\\"\"\" b\"\"\"\"\"\nlanguage = \"tr\"\n",
         "[general]\nnote = \"\"\"a \\\"\"\" b\"\"\"\"\"\nlanguage = \"en\"\n"},
        {"[general]\n\n[[job]]\nname = \"a\"\n", "[general]\nlanguage = \"en\"\n\n[[job]]\nname = \"a\"\n"},
        {"[general]", "[general]\nlanguage = \"en\""},
        {"[general.notify]\non = \"always\"\n[general.api]\n",
         "[general]\nlanguage = \"en\"\n\n[general.notify]\non = \"always\"\n[general.api]\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set(c.text), c.edited) << c.text;
    }
}

TEST(SettingsDocument, ValuesAreWrittenAsBasicStrings) {
    EXPECT_EQ(set("[t]\n", "t", "k", "a\"b\\c\n\x01"), "[t]\nk = \"a\\\"b\\\\c\\n\\u0001\"\n");
    EXPECT_EQ(set("", "my table", "a.b"), "[\"my table\"]\n\"a.b\" = \"en\"\n");
}

TEST(SettingsDocument, LayoutsThatCannotTakeTheKey) {
    const std::string not_table =
        "refused: `general` in the settings is not a table, so it cannot hold a setting";
    const std::string is_table =
        "refused: `general.language` in the settings is a table, not a value that can be replaced";
    EXPECT_EQ(set("general = \"x\"\n"), not_table);
    EXPECT_EQ(set("general = [{ language = \"tr\" }]\n"), not_table);
    EXPECT_EQ(set("[[general]]\n"), not_table);
    EXPECT_EQ(set("general.language.x = 1\n"), is_table);
    EXPECT_EQ(set("general = { language.x = 1 }\n"), is_table);
    EXPECT_EQ(set("[general]\n[[general.language]]\n"), is_table);
}

TEST(SettingsDocument, EntriesOfTheDocument) {
    const auto editor = SettingsDocument::parse(
        "top.x = 1\n[genel]\ndil = 'tr'\n[general.api]\n[other]\ngeneral = 1\nlanguage = 2\n");
    ASSERT_TRUE(editor.has_value());
    EXPECT_TRUE(editor->has_top_level("top"));
    EXPECT_TRUE(editor->has_top_level("genel"));
    EXPECT_TRUE(editor->has_top_level("general"));
    EXPECT_TRUE(editor->has_top_level("other"));
    EXPECT_FALSE(editor->has_top_level("language"));  // a key of [other], not of the top
    EXPECT_TRUE(editor->table_has("genel", "dil"));
    EXPECT_TRUE(editor->table_has("general", "api"));
    EXPECT_TRUE(editor->table_has("top", "x"));
    EXPECT_FALSE(editor->table_has("general", "dil"));
    EXPECT_FALSE(editor->table_has("other", "dil"));
}

TEST(SettingsDocument, TextsItCannotFollow) {
    for (const auto* text : {"[general", "x = ", "x = \"open", "x = [1, 2", "x = {a = 1", "= 1"}) {
        EXPECT_FALSE(SettingsDocument::parse(text).has_value()) << text;
    }
    std::string deep = "x = " + std::string(200, '[') + std::string(200, ']') + "\n";
    EXPECT_FALSE(SettingsDocument::parse(deep).has_value());
}

}  // namespace
}  // namespace vardok::config
