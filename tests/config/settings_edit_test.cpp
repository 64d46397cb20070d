/*
 * Runs settings texts through SettingsDocument: parse, usually one edit, then text(), which is
 * compared with the exact text expected. String edits go through the helper set, which turns
 * success, refusal and a failed read into one string, so that a case is a pair of texts. Edits
 * that take a whole table call the document directly and cover how each kind of value is written.
 * A refused edit must report its reason and leave the text as it was. The remaining tests ask a
 * parsed document what it contains and which texts it does not accept.
 */
#include "core/config/settings_edit.hpp"

#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "core/config/toml_document.hpp"

namespace vardok::config {
namespace {

// Returns the edited text, or "refused: " or "read failed: " with the message, so a case compares
// a single string. The checks inside are EXPECT and not ASSERT, because ASSERT needs a function
// that returns void.
std::string set(const std::string& text, std::string_view table = "general",
                std::string_view key = "language", std::string_view value = "en") {
    // Every input here is valid TOML, as the editor's callers guarantee.
    EXPECT_TRUE(parse_toml(text).has_value()) << text;
    auto document = SettingsDocument::parse(text);
    if (!document) {
        return "read failed: " + document.error();
    }
    // Copied before the edit, since set_string changes the document itself.
    const std::string before = document->text();
    if (auto edited = document->set_string(table, key, value); !edited) {
        // A refusal must not leave half an edit behind.
        EXPECT_EQ(document->text(), before);
        return "refused: " + edited.error();
    }
    // The full TOML parser reads the result again, so an edit that breaks the syntax is caught
    // even where the expected text of a case contains the same mistake.
    EXPECT_TRUE(parse_toml(document->text()).has_value()) << document->text();
    return document->text();
}

TEST(SettingsDocument, LayoutsThatTakeTheKey) {
    struct Case {
        std::string text;
        std::string edited;
    };
    // An existing value is replaced where it stands, while the spelling of its key and a comment
    // after it stay. A missing key goes after the last entry of its section, before the blank line
    // that separates the next one. A missing section goes to the end after a blank line, except in
    // an empty text, or before the first sub-table if only sub-tables such as [general.notify]
    // exist. A text without a final line end gets none when a key is added to its last section.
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
    // Several texts hold brackets, quotes or a # inside strings, arrays and comments, where they
    // must not be taken for a header or the end of a value. Five quotes in a row close a
    // multi-line string whose own last two characters are quotes.
    for (const auto& c : cases) {
        EXPECT_EQ(set(c.text), c.edited) << c.text;
    }
}

TEST(SettingsDocument, ValuesAreWrittenAsBasicStrings) {
    EXPECT_EQ(set("[t]\n", "t", "k", "a\"b\\c\n\x01"), "[t]\nk = \"a\\\"b\\\\c\\n\\u0001\"\n");
    // Both names need quotes: a bare key cannot hold a blank, and a bare a.b would mean the key b
    // in a table a.
    EXPECT_EQ(set("", "my table", "a.b"), "[\"my table\"]\n\"a.b\" = \"en\"\n");
}

TEST(SettingsDocument, LayoutsThatCannotTakeTheKey) {
    // A string, an inline array and an array of tables all get this answer, even if the array
    // holds a table with the key language.
    const std::string not_table =
        "refused: `general` in the settings is not a table, so it cannot hold a setting";
    // The dotted key language.x makes language a table. Replacing it with a string would lose x,
    // so the edit is refused.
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
    // general exists here just through the header [general.api]. The line general = 1 further down
    // belongs to [other].
    EXPECT_TRUE(editor->has_top_level("general"));
    EXPECT_TRUE(editor->has_top_level("other"));
    EXPECT_FALSE(editor->has_top_level("language"));  // a key of [other], not of the top
    EXPECT_TRUE(editor->table_has("genel", "dil"));
    EXPECT_TRUE(editor->table_has("general", "api"));
    // The dotted key top.x = 1 makes top a table with the key x, without any [top] header.
    EXPECT_TRUE(editor->table_has("top", "x"));
    EXPECT_FALSE(editor->table_has("general", "dil"));
    EXPECT_FALSE(editor->table_has("other", "dil"));
}

TEST(SettingsDocument, TextsItCannotFollow) {
    for (const auto* text : {"[general", "x = ", "x = \"open", "x = [1, 2", "x = {a = 1", "= 1"}) {
        EXPECT_FALSE(SettingsDocument::parse(text).has_value()) << text;
    }
    // The brackets balance, so this is valid TOML; it is refused for its 200 levels of nesting.
    std::string deep = "x = " + std::string(200, '[') + std::string(200, ']') + "\n";
    EXPECT_FALSE(SettingsDocument::parse(deep).has_value());
}

TEST(SettingsDocument, ValuesOfNewTables) {
    struct Case {
        Value value;
        std::string written;
    };
    // A text with a backslash is written in single quotes to stay readable. If it also holds a
    // single quote, it falls back to double quotes with escapes, as a literal string cannot
    // contain one. Floats keep a point or an exponent, 10.0 and not 10, so that they are read back
    // as floats and not as integers.
    const Case cases[] = {
        {toml_string("plain"), "\"plain\""},
        {toml_string("C:\\Data"), "'C:\\Data'"},
        {toml_string("it's C:\\x"), "\"it's C:\\\\x\""},
        {toml_string("tab\there"), "\"tab\\there\""},
        {toml_integer(-5), "-5"},
        {toml_float(10.0), "10.0"},
        {toml_float(25.5), "25.5"},
        {toml_float(1e20), "1e+20"},
        {toml_float(std::numeric_limits<double>::infinity()), "inf"},
        {toml_float(-std::numeric_limits<double>::infinity()), "-inf"},
        {toml_float(std::numeric_limits<double>::quiet_NaN()), "nan"},
        {toml_bool(false), "false"},
        {toml_array({}), "[]"},
        {toml_array({toml_array({toml_string("/a"), toml_string("/b")})}), "[[\"/a\", \"/b\"]]"},
    };
    for (const auto& c : cases) {
        TomlTable table;
        table.add("k", c.value);
        // In an empty document the result is just the header and one line. The parent t gets no
        // header of its own, because [t.s] already implies it.
        auto document = SettingsDocument::parse("");
        ASSERT_TRUE(document.has_value());
        ASSERT_TRUE(document->set_table("t", "s", table).has_value()) << c.written;
        EXPECT_EQ(document->text(), "[t.s]\nk = " + c.written + "\n") << c.written;
    }
    // TOML integers are signed 64-bit numbers, so 2^63 - 1 is the largest that passes and 2^63 is
    // refused, though both fit the unsigned type.
    EXPECT_TRUE(toml_unsigned(9223372036854775807ULL).has_value());
    EXPECT_EQ(toml_unsigned(9223372036854775808ULL).error(),
              "integer 9223372036854775808 is out of range for TOML (largest 9223372036854775807)");
}

TEST(SettingsDocument, TrailingCommentOfAReplacedValue) {
    // Dropping the comment also drops the two blanks before it, so the line ends right after the
    // value. The comment on the next line stays in both cases.
    for (const auto comment : {TrailingComment::keep, TrailingComment::drop}) {
        auto document = SettingsDocument::parse("[general]\nlanguage = \"tr\"  # mine\nx = 1 # other\n");
        ASSERT_TRUE(document.has_value());
        ASSERT_TRUE(document->set_string("general", "language", "en", comment).has_value());
        EXPECT_EQ(document->text(), comment == TrailingComment::keep
                                        ? "[general]\nlanguage = \"en\"  # mine\nx = 1 # other\n"
                                        : "[general]\nlanguage = \"en\"\nx = 1 # other\n");
    }
}

TEST(SettingsDocument, FormsOfTopLevelEntries) {
    struct Case {
        std::string text;
        EntryForm form;
    };
    // Just [[job]] headers count as array_of_tables; an inline array is other, even if it holds
    // tables. A dotted key or a sub-table header makes job a table without a [job] line.
    const Case cases[] = {
        {"", EntryForm::absent},
        {"[[job]]\nname = \"a\"\n[[job]]\n", EntryForm::array_of_tables},
        {"job = [{ name = \"a\" }]\n", EntryForm::other},
        {"job = []\n", EntryForm::other},
        {"[job]\nname = \"a\"\n", EntryForm::table},
        {"job.name = \"a\"\n", EntryForm::table},
        {"[job.snapshot]\n", EntryForm::table},
        {"job = 1\n", EntryForm::other},
    };
    for (const auto& c : cases) {
        const auto document = SettingsDocument::parse(c.text);
        ASSERT_TRUE(document.has_value()) << c.text;
        EXPECT_EQ(document->top_level_form("job"), c.form) << c.text;
        // The one case with [[job]] headers has two of them, the second without keys, and both
        // must be counted. The other forms give an empty list.
        EXPECT_EQ(document->array_tables("job").size(), c.form == EntryForm::array_of_tables ? 2u : 0u)
            << c.text;
    }
}

TEST(SettingsDocument, RefusalsNameTheLayout) {
    TomlTable table;
    table.add("on", toml_string("all"));
    struct Case {
        std::string text;
        std::function<Status(SettingsDocument&)> edit;
        std::string error;
    };
    // An inline table cannot be extended by a section header later, so set_table is refused where
    // set_string could still add a key between the braces. In the last case [other] stands between
    // the job and its [job.snapshot], so the element is not one continuous piece of text. Indexes
    // start at 0 but the message counts from 1: index 0 is "element 1".
    const Case cases[] = {
        {"general = { language = \"en\" }\n",
         [&](auto& d) { return d.set_table("general", "notify", table); },
         "`general` in the settings is an inline table, so `general.notify` cannot be written into it as a "
         "section"},
        {"[[general]]\n", [&](auto& d) { return d.set_table("general", "notify", table); },
         "`general` in the settings is not a table, so it cannot hold a setting"},
        {"general = 1\n", [&](auto& d) { return d.remove_key("general", "notify"); },
         "`general` in the settings is not a table, so it cannot hold a setting"},
        {"job = [{ name = \"a\" }]\n", [&](auto& d) { return d.append_array_table("job", table); },
         "`job` in the settings is not an array of tables"},
        {"[job]\n", [&](auto& d) { return d.remove_array_table("job", 0); },
         "`job` in the settings is not an array of tables"},
        {"[[job]]\nname = \"a\"\n[other]\n[job.snapshot]\ncreate = \"c\"\n",
         [&](auto& d) { return d.replace_array_table("job", 0, table); },
         "the settings file is laid out in a way that element 1 of `job` cannot be changed in safely"},
    };
    for (const auto& c : cases) {
        auto document = SettingsDocument::parse(c.text);
        ASSERT_TRUE(document.has_value()) << c.text;
        const auto result = c.edit(*document);
        // Must stop here on success: reading error() from a result that holds a value is
        // undefined.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(document->text(), c.text);
    }
}

TEST(SettingsDocument, ReadingErrors) {
    // The byte FF never occurs in UTF-8. The wrong encoding is reported as such, not as a syntax
    // error with a place.
    EXPECT_EQ(SettingsDocument::parse("x = \"\xff\"\n").error(), "stream did not contain valid UTF-8");
    const auto syntax = SettingsDocument::parse("[general\n");
    ASSERT_FALSE(syntax.has_value());
    // The column is left open; the line and the layout of the message are fixed.
    EXPECT_TRUE(syntax.error().starts_with("TOML parse error at line 1, column ")) << syntax.error();
    // A byte-order mark with nothing after it counts as an empty document.
    EXPECT_TRUE(SettingsDocument::parse("\xEF\xBB\xBF").has_value());
}

}  // namespace
}  // namespace vardok::config
