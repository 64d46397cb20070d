#pragma once
// The settings file as an editable document: a settings text changed in place, every byte outside
// the part being changed kept as it was (comments, blank lines, key order and spelling, quoting,
// indentation, line ends). Shared by the command line's `lang` and the console's editing commands.
//
// clang-format off
// The text is read as a sequence of statements, enough to find where each one begins and ends
// (the text has been checked to be valid TOML before, so this reader need not judge it):
//
//   document   := (blank | comment | statement)*
//   statement  := ws (header | key-value) ws [comment] (LF | CR LF | end)
//   header     := "[" ws path ws "]" | "[[" ws path ws "]]"
//   key-value  := path ws "=" ws value
//   path       := key (ws "." ws key)*
//   key        := bare | basic-string | literal-string          ; compared by decoded text
//   value      := string | array | inline-table | scalar
//   string     := '"""' ... '"""' | "'''" ... "'''" | '"' ... '"' | "'" ... "'"
//   array      := "[" (ws-nl-comment | value | ",")* "]"
//   inline     := "{" (ws-nl-comment | path ws "=" ws value | ",")* "}"
//   scalar     := characters up to a blank, "#", ",", "]", "}" or a line end; a date followed by
//                 one blank and a time ("1979-05-27 07:32:00") is one scalar
//
// Where things stand:
//   - A table T can be given by a header [T], by keys at the top written T.k, by an inline table
//     T = { ... }, or only by headers of its sub-tables [T.x]. A key of T is a key-value under [T],
//     a top-level T.k..., an entry of the inline table, or a header [T.k...] / [[T.k...]].
//   - An element of an array of tables A is the text from its header [[A]] up to the next header
//     that is neither [A.x...] nor [[A.x...]] (its sub-tables go with it).
//   - A statement's "comments above" are the comment lines directly over it, with no blank line
//     between; they go with it when it is removed or replaced. Comments after the last statement
//     of a removed part stay where they are.
//
// Edits:
//   set_string      the value replaced where it stands, or a new key after the table's last key
//                   (a table known only by its sub-tables gets a header [T] just before the first
//                   of them; an absent table is added at the end)
//   remove_key      the key with its whole subtree: its sections, dotted keys or inline value
//   set_table       the key's old forms removed; the new sections [T.k] take the place of the
//                   first old section, else go after the last section of T's first run of
//                   sections (before the first header when T has none; at the end when T is absent)
//   array elements  replaced or removed whole with their sub-tables; appended after the last one
//   New tables are written in the given key order: the plain keys first, then each sub-table
//   [P.k] and each element [[P.k]], one blank line before every header. New lines follow the
//   text's line ends (CR LF when its first line ends so).
// clang-format on
//
// Every edit is checked before it is kept: the edited text must parse, and its value tree must be
// the old tree with just that change (tables compared as maps; an empty table or array counts as
// absent). A layout that cannot take an edit is refused with an English text and the document is
// left unchanged. These texts and the TOML reader's are passed on as they are.
//
// A plain value; not synchronised (one thread at a time).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/value.hpp"
#include "core/util/result.hpp"

namespace vardok::config {

// --- values and tables to write --------------------------------------------------------------

// Plain values for new keys. Strings are written as basic strings, or as literal strings when they
// hold a backslash and can be written so; floats always with a fraction part or an exponent.
[[nodiscard]] Value toml_string(std::string_view text);
[[nodiscard]] Value toml_bool(bool value);
[[nodiscard]] Value toml_integer(std::int64_t value);
[[nodiscard]] Value toml_float(double value);
[[nodiscard]] Value toml_array(std::vector<Value> items);
// TOML integers are signed 64-bit: a larger value is refused with
// "integer N is out of range for TOML (largest 9223372036854775807)".
[[nodiscard]] Result<Value> toml_unsigned(std::uint64_t value);

// A table to write, its entries in the order they are to appear.
class TomlTable {
  public:
    struct Entry {
        enum class Kind : std::uint8_t { value, table, array_of_tables };
        std::string key;
        Kind kind = Kind::value;
        Value value;                    // Kind::value
        std::vector<TomlTable> tables;  // Kind::table: one; Kind::array_of_tables: each element
    };

    void add(std::string key, Value value);
    void add_table(std::string key, TomlTable table);
    // An empty list is written as `key = []` among the plain keys.
    void add_array_of_tables(std::string key, std::vector<TomlTable> tables);

    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    [[nodiscard]] Value to_value() const;

  private:
    std::vector<Entry> m_entries;
};

// --- the document ----------------------------------------------------------------------------

// One statement of a settings text (positions are byte offsets into the text).
struct SettingsStatement {
    enum class Kind : std::uint8_t { table_header, array_header, key_value };
    // One first-level entry of an inline table value.
    struct InlineEntry {
        std::vector<std::string> path;
        std::size_t begin = 0;  // first byte of its key
        std::size_t value_begin = 0;
        std::size_t value_end = 0;
    };

    Kind kind = Kind::key_value;
    std::vector<std::string> path;  // decoded keys
    std::size_t gap_begin = 0;      // end of the statement before (the blank and comment lines between)
    std::size_t line_begin = 0;     // start of its first line
    std::size_t begin = 0;          // first byte of the header or key
    std::size_t value_begin = 0;    // key_value: the value's bytes
    std::size_t value_end = 0;
    std::size_t content_end = 0;  // end of its last line, before the line end
    std::size_t end = 0;          // just after its line end (or the text's end)
    bool inline_table = false;    // key_value whose value is an inline table
    std::vector<InlineEntry> inline_entries;
    int table = -1;  // key_value: index of the header it stands under, -1 at the top
};

// What a top-level entry of the document is.
enum class EntryForm : std::uint8_t { absent, table, array_of_tables, other };

// What happens to a comment after a replaced value on its line.
enum class TrailingComment : std::uint8_t { keep, drop };

class SettingsDocument {
  public:
    // Reads a settings text: UTF-8, a leading byte-order mark accepted (and not written back).
    // A TOML syntax error gives the TOML reader's error text placed in the text
    // (format_toml_error); a text that is not UTF-8 "stream did not contain valid UTF-8".
    [[nodiscard]] static Result<SettingsDocument> parse(std::string_view text);

    // The document as text.
    [[nodiscard]] const std::string& text() const { return m_text; }
    // The value tree of text().
    [[nodiscard]] const Value& tree() const { return m_tree; }
    [[nodiscard]] const std::vector<SettingsStatement>& statements() const { return m_statements; }

    // True when the document has a top-level entry `name` (a table, a value or an array of tables).
    [[nodiscard]] bool has_top_level(std::string_view name) const;
    [[nodiscard]] EntryForm top_level_form(std::string_view name) const;
    // True when the top-level entry `table` has an entry `key` (a value or a sub-table).
    [[nodiscard]] bool table_has(std::string_view table, std::string_view key) const;

    // Sets key `key` of top-level table `table` to the string `value` (creating the table when it
    // is absent). The failure texts name why the layout cannot take the key.
    [[nodiscard]] Status set_string(std::string_view table, std::string_view key, std::string_view value,
                                    TrailingComment comment = TrailingComment::keep);
    // Removes key `key` of top-level table `table` with everything under it; nothing to remove is
    // no failure.
    [[nodiscard]] Status remove_key(std::string_view table, std::string_view key);
    // Replaces (or adds) key `key` of top-level table `table` as the sub-table `content`, written as
    // sections [table.key]. An inline table `table` cannot take it.
    [[nodiscard]] Status set_table(std::string_view table, std::string_view key, const TomlTable& content);

    // The elements of the top-level array of tables `array` (empty unless its form is
    // array_of_tables), each as its value tree.
    [[nodiscard]] std::vector<const Value*> array_tables(std::string_view array) const;
    // Element `index` of array `array` replaced whole by `content`, in its place.
    [[nodiscard]] Status replace_array_table(std::string_view array, std::size_t index,
                                             const TomlTable& content);
    // Element `index` removed with its sub-tables and the comment lines above its header.
    [[nodiscard]] Status remove_array_table(std::string_view array, std::size_t index);
    // A new element after the last one (the array is created at the end when absent).
    [[nodiscard]] Status append_array_table(std::string_view array, const TomlTable& content);

  private:
    struct Edit {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string text;
    };

    [[nodiscard]] Status commit(std::vector<Edit> edits, const Value& expected, std::string_view what);
    [[nodiscard]] std::string newline_form(std::string_view lf_text) const;

    std::string m_text;
    std::vector<SettingsStatement> m_statements;
    Value m_tree;
    bool m_crlf = false;
};

// The keys of a table: bare when they can be, else as basic strings.
[[nodiscard]] std::string toml_key(std::string_view key);

// True when two value trees hold the same settings: tables as maps (member order and spans do not
// count; an empty table or empty array equals an absent member), arrays in order.
[[nodiscard]] bool same_settings_value(const Value& a, const Value& b);

}  // namespace vardok::config
