#pragma once
// Changing one string setting of a settings text in place, keeping every other byte (comments,
// blank lines, order, quoting, indentation) as it was.
//
// The text is read as a sequence of statements, enough to find where each one begins and ends
// (the caller has checked that the text is valid TOML, so this reader need not judge it):
//
//   document   := (blank | comment | statement)*
//   statement  := ws (header | key-value) ws [comment] (LF | end)
//   header     := "[" ws path ws "]" | "[[" ws path ws "]]"
//   key-value  := path ws "=" ws value
//   path       := key (ws "." ws key)*
//   key        := bare | basic-string | literal-string          ; compared by decoded text
//   value      := string | array | inline-table | scalar
//   string     := '"""' ... '"""' | "'''" ... "'''" | '"' ... '"' | "'" ... "'"
//   array      := "[" (ws-nl-comment | value | ",")* "]"
//   inline     := "{" (ws-nl-comment | path ws "=" ws value | ",")* "}"
//   scalar     := characters up to a blank, "#", ",", "]", "}" or LF; a date followed by one blank
//                 and a time ("1979-05-27 07:32:00") is one scalar
//
// A table T of the document can be given by a header [T], by keys at the top written T.k, by an
// inline table T = { ... }, or only implicitly by headers of its sub-tables [T.x]. In each case the
// key's value is replaced where it stands, or a new key is added after the table's last key (for
// a table known only through its sub-tables, a header [T] with the key goes just before the first
// of them; for an absent table, a new table goes at the end). Layouts that cannot take the key
// (T is a plain value or an array of tables, or the key names a table) are refused with an error
// text and nothing is changed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace vardok::config {

// One statement of a settings text.
struct SettingsStatement {
    enum class Kind : std::uint8_t { table_header, array_header, key_value };
    // One first-level entry of an inline table value.
    struct InlineEntry {
        std::vector<std::string> path;
        std::size_t value_begin = 0;
        std::size_t value_end = 0;
    };

    Kind kind = Kind::key_value;
    std::vector<std::string> path;  // decoded keys
    std::size_t begin = 0;          // first byte of the header or key
    std::size_t end = 0;            // just after the statement's line feed (or the text's end)
    std::size_t value_begin = 0;    // key_value: the value's bytes
    std::size_t value_end = 0;
    bool inline_table = false;  // key_value whose value is an inline table
    std::vector<InlineEntry> inline_entries;
    std::size_t inline_close = 0;  // the position of its "}"
    int table = -1;                // key_value: index of the header it stands under, -1 at the top
};

// A settings text read as statements. A plain value; reading keeps a copy of the text.
class SettingsEditor {
  public:
    // Reads `text` (valid TOML, no byte-order mark, no carriage returns). Fails only when the
    // statements cannot be followed (a text that is not valid TOML, or nested too deep).
    [[nodiscard]] static Result<SettingsEditor> read(std::string text);

    // True when the text has a top-level entry `name` (a table, a value or an array of tables).
    [[nodiscard]] bool has_top_level(std::string_view name) const;

    // True when the top-level entry `table` has an entry `key` (a value or a sub-table).
    [[nodiscard]] bool table_has(std::string_view table, std::string_view key) const;

    // The text with key `key` of top-level table `table` set to the string `value` (written as a
    // basic string). Failure: an English text naming why the layout cannot take the key.
    [[nodiscard]] Result<std::string> with_string(std::string_view table, std::string_view key,
                                                  std::string_view value) const;

    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] const std::vector<SettingsStatement>& statements() const { return m_statements; }

  private:
    std::string m_text;
    std::vector<SettingsStatement> m_statements;
};

}  // namespace vardok::config
