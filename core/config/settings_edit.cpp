#include "core/config/settings_edit.hpp"

#include "core/util/ascii.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/config/toml_document.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"

namespace vardok::config {

namespace {

using util::hex_value;
using util::is_digit;

using Kind = SettingsStatement::Kind;

bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Statement reader over one text. Every step returns false when the text does not go on as
// valid TOML would; the reader then gives up.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    bool read_all(std::vector<SettingsStatement>& out) {
        int table = -1;
        while (true) {
            skip_blank_lines();
            if (at_end()) {
                return true;
            }
            SettingsStatement statement;
            statement.begin = m_pos;
            if (peek() == '[') {
                const bool array = peek(1) == '[';
                statement.kind = array ? Kind::array_header : Kind::table_header;
                m_pos += array ? 2 : 1;
                skip_ws();
                if (!read_path(statement.path)) {
                    return false;
                }
                skip_ws();
                if (!expect(']') || (array && !expect(']'))) {
                    return false;
                }
                table = static_cast<int>(out.size());
            } else {
                statement.kind = Kind::key_value;
                statement.table = table;
                if (!read_path(statement.path)) {
                    return false;
                }
                skip_ws();
                if (!expect('=')) {
                    return false;
                }
                skip_ws();
                statement.value_begin = m_pos;
                if (peek() == '{') {
                    statement.inline_table = true;
                    if (!read_inline_table(0, &statement)) {
                        return false;
                    }
                } else if (!skip_value(0)) {
                    return false;
                }
                statement.value_end = m_pos;
            }
            if (!end_line()) {
                return false;
            }
            statement.end = m_pos;
            out.push_back(std::move(statement));
        }
    }

  private:
    static constexpr int k_max_depth = static_cast<int>(k_max_toml_depth);

    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    [[nodiscard]] bool starts(std::string_view token) const {
        return m_text.substr(m_pos).starts_with(token);
    }

    bool expect(char c) {
        if (peek() != c || at_end()) {
            return false;
        }
        ++m_pos;
        return true;
    }

    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t')) {
            ++m_pos;
        }
    }

    void skip_comment() {
        while (!at_end() && peek() != '\n') {
            ++m_pos;
        }
    }

    // Blanks, line feeds and comments, between statements or inside arrays.
    void skip_blank_lines() {
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++m_pos;
            } else if (c == '#') {
                skip_comment();
            } else {
                return;
            }
        }
    }

    bool end_line() {
        skip_ws();
        if (peek() == '#') {
            skip_comment();
        }
        if (at_end()) {
            return true;
        }
        return expect('\n');
    }

    bool read_key(std::string& out) {
        const char c = peek();
        if (c == '"') {
            return read_basic_string(&out);
        }
        if (c == '\'') {
            ++m_pos;
            const auto close = m_text.find('\'', m_pos);
            if (close == std::string_view::npos) {
                return false;
            }
            out.assign(m_text.substr(m_pos, close - m_pos));
            m_pos = close + 1;
            return true;
        }
        const std::size_t start = m_pos;
        while (!at_end() && is_bare_key_char(peek())) {
            ++m_pos;
        }
        if (m_pos == start) {
            return false;
        }
        out.assign(m_text.substr(start, m_pos - start));
        return true;
    }

    bool read_path(std::vector<std::string>& out) {
        while (true) {
            std::string key;
            if (!read_key(key)) {
                return false;
            }
            out.push_back(std::move(key));
            skip_ws();
            if (peek() != '.') {
                return true;
            }
            ++m_pos;
            skip_ws();
        }
    }

    // A one-line basic string at the current '"'; decoded into `out` when given.
    bool read_basic_string(std::string* out) {
        ++m_pos;
        while (!at_end()) {
            const char c = peek();
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c == '\n') {
                return false;
            }
            if (c != '\\') {
                if (out != nullptr) {
                    *out += c;
                }
                ++m_pos;
                continue;
            }
            const char e = peek(1);
            m_pos += 2;
            if (out == nullptr) {
                continue;
            }
            switch (e) {
                case 'b':
                    *out += '\b';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'f':
                    *out += '\f';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 'e':
                    *out += '\x1b';
                    break;
                case '"':
                case '\\':
                    *out += e;
                    break;
                case 'x':
                case 'u':
                case 'U': {
                    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                    char32_t code = 0;
                    for (std::size_t i = 0; i < digits; ++i) {
                        const int v = hex_value(peek());
                        if (v < 0) {
                            return false;
                        }
                        code = code * 16 + static_cast<char32_t>(v);
                        ++m_pos;
                    }
                    if (code > 0x10FFFF) {
                        return false;
                    }
                    util::append_utf8(*out, code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // A multi-line string: the opening delimiter at the current position. The closing one may
    // carry up to two quotes of the content right before it.
    bool skip_multiline(char quote, bool escapes) {
        m_pos += 3;
        while (!at_end()) {
            const char c = peek();
            if (escapes && c == '\\') {
                m_pos += 2;
                continue;
            }
            if (c == quote && peek(1) == quote && peek(2) == quote) {
                std::size_t run = 0;
                while (peek(run) == quote && run < 5) {
                    ++run;
                }
                m_pos += run;
                return true;
            }
            ++m_pos;
        }
        return false;
    }

    bool skip_scalar() {
        const std::size_t start = m_pos;
        auto stops = [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#' || c == ',' || c == ']' ||
                   c == '}' || c == '\0';
        };
        while (!at_end() && !stops(peek())) {
            ++m_pos;
        }
        const std::string_view word = m_text.substr(start, m_pos - start);
        const bool is_date = word.size() == 10 && is_digit(word[0]) && word[4] == '-' && word[7] == '-';
        if (is_date && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
            ++m_pos;
            while (!at_end() && !stops(peek())) {
                ++m_pos;
            }
        }
        return m_pos > start;
    }

    bool skip_value(int depth) {
        if (depth > k_max_depth) {
            return false;
        }
        if (starts("\"\"\"")) {
            return skip_multiline('"', true);
        }
        if (starts("'''")) {
            return skip_multiline('\'', false);
        }
        const char c = peek();
        if (c == '"') {
            return read_basic_string(nullptr);
        }
        if (c == '\'') {
            const auto close = m_text.find_first_of("'\n", m_pos + 1);
            if (close == std::string_view::npos || m_text[close] != '\'') {
                return false;
            }
            m_pos = close + 1;
            return true;
        }
        if (c == '[') {
            ++m_pos;
            while (true) {
                skip_blank_lines();
                if (expect(']')) {
                    return true;
                }
                if (!skip_value(depth + 1)) {
                    return false;
                }
                skip_blank_lines();
                if (expect(',')) {
                    continue;
                }
                return expect(']');
            }
        }
        if (c == '{') {
            return read_inline_table(depth, nullptr);
        }
        return skip_scalar();
    }

    // An inline table at the current '{'; its first-level entries go to `record` when given.
    bool read_inline_table(int depth, SettingsStatement* record) {
        if (depth > k_max_depth) {
            return false;
        }
        ++m_pos;
        while (true) {
            skip_blank_lines();
            if (peek() == '}') {
                if (record != nullptr) {
                    record->inline_close = m_pos;
                }
                ++m_pos;
                return true;
            }
            SettingsStatement::InlineEntry entry;
            if (!read_path(entry.path)) {
                return false;
            }
            skip_ws();
            if (!expect('=')) {
                return false;
            }
            skip_ws();
            entry.value_begin = m_pos;
            if (!skip_value(depth + 1)) {
                return false;
            }
            entry.value_end = m_pos;
            if (record != nullptr) {
                record->inline_entries.push_back(std::move(entry));
            }
            skip_blank_lines();
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() != '}') {
                return false;
            }
        }
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

// The value written as a TOML basic string.
std::string basic_string(std::string_view value) {
    std::string out = "\"";
    for (const char c : value) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

bool path_is(const std::vector<std::string>& path, std::initializer_list<std::string_view> keys) {
    return std::ranges::equal(path, keys);
}

bool path_starts(const std::vector<std::string>& path, std::initializer_list<std::string_view> keys) {
    return path.size() > keys.size() && std::equal(keys.begin(), keys.end(), path.begin());
}

// The blanks that begin the line holding `pos`.
std::string indentation_at(std::string_view text, std::size_t pos) {
    std::size_t line = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    line = line == std::string_view::npos || pos == 0 ? 0 : line + 1;
    std::size_t end = line;
    while (end < pos && (text[end] == ' ' || text[end] == '\t')) {
        ++end;
    }
    return std::string(text.substr(line, end - line));
}

std::string insert_at(std::string_view text, std::size_t at, std::string_view piece) {
    std::string out(text.substr(0, at));
    out += piece;
    out += text.substr(at);
    return out;
}

std::string replace_span(std::string_view text, std::size_t begin, std::size_t end, std::string_view piece) {
    std::string out(text.substr(0, begin));
    out += piece;
    out += text.substr(end);
    return out;
}

// A new line after statement `last`: its line feed is missing when it ends the text.
std::string insert_line_after(std::string_view text, const SettingsStatement& last, std::string_view line) {
    std::string piece;
    const bool has_line_feed = last.end > 0 && text[last.end - 1] == '\n';
    if (!has_line_feed) {
        piece += '\n';
    }
    piece += indentation_at(text, last.begin);
    piece += line;
    if (has_line_feed) {
        piece += '\n';
    }
    return insert_at(text, last.end, piece);
}

// A key as written in a new line: bare when it can be, else quoted.
std::string key_text(std::string_view key) {
    if (!key.empty() && std::ranges::all_of(key, is_bare_key_char)) {
        return std::string(key);
    }
    return basic_string(key);
}

std::string not_a_table(std::string_view table) {
    return tf("config.edit_not_a_table", {{"table", std::string(table)}});
}

std::string names_a_table(std::string_view table, std::string_view key) {
    return tf("config.edit_is_a_table", {{"table", std::string(table)}, {"key", std::string(key)}});
}

}  // namespace

Result<SettingsEditor> SettingsEditor::read(std::string text) {
    SettingsEditor editor;
    editor.m_text = std::move(text);
    Reader reader(editor.m_text);
    if (!reader.read_all(editor.m_statements)) {
        return fail(std::string(t("config.edit_unfollowable")));
    }
    return editor;
}

bool SettingsEditor::has_top_level(std::string_view name) const {
    return std::ranges::any_of(m_statements, [&](const SettingsStatement& s) {
        const bool top = s.kind != Kind::key_value || s.table < 0;
        return top && !s.path.empty() && s.path.front() == name;
    });
}

bool SettingsEditor::table_has(std::string_view table, std::string_view key) const {
    for (const auto& s : m_statements) {
        if (s.kind != Kind::key_value) {
            if (path_starts(s.path, {table}) && s.path[1] == key) {
                return true;  // [table.key] or [[table.key]]
            }
            continue;
        }
        if (s.table < 0) {
            if (path_starts(s.path, {table}) && s.path[1] == key) {
                return true;  // table.key = ... at the top
            }
            if (path_is(s.path, {table}) && s.inline_table) {
                for (const auto& entry : s.inline_entries) {
                    if (entry.path.front() == key) {
                        return true;
                    }
                }
            }
            continue;
        }
        const auto& header = m_statements[static_cast<std::size_t>(s.table)];
        if (header.kind == Kind::table_header && path_is(header.path, {table}) && s.path.front() == key) {
            return true;
        }
    }
    return false;
}

Result<std::string> SettingsEditor::with_string(std::string_view table, std::string_view key,
                                                std::string_view value) const {
    const std::string_view text = m_text;
    const std::string quoted = basic_string(value);

    const SettingsStatement* header = nullptr;        // [table]
    const SettingsStatement* inline_value = nullptr;  // table = { ... }
    const SettingsStatement* last_dotted = nullptr;   // the last table.x = ... at the top
    const SettingsStatement* first_sub_header = nullptr;
    for (const auto& s : m_statements) {
        if (s.path.empty() || s.path.front() != table) {
            continue;
        }
        if (s.kind == Kind::key_value) {
            if (s.table >= 0) {
                continue;
            }
            if (s.path.size() == 1) {
                if (!s.inline_table) {
                    return fail(not_a_table(table));
                }
                inline_value = &s;
            } else {
                last_dotted = &s;
                if (s.path[1] == key) {
                    if (s.path.size() != 2) {
                        return fail(names_a_table(table, key));
                    }
                    return replace_span(text, s.value_begin, s.value_end, quoted);
                }
            }
            continue;
        }
        if (s.path.size() == 1) {
            if (s.kind == Kind::array_header) {
                return fail(not_a_table(table));
            }
            header = &s;
            continue;
        }
        if (s.path[1] == key) {
            return fail(names_a_table(table, key));
        }
        if (first_sub_header == nullptr) {
            first_sub_header = &s;
        }
    }

    const std::string line = fmt::format("{} = {}", key_text(key), quoted);

    if (header != nullptr) {
        const auto index = static_cast<int>(header - m_statements.data());
        const SettingsStatement* last = header;
        for (const auto& s : m_statements) {
            if (s.kind != Kind::key_value || s.table != index) {
                continue;
            }
            if (s.path.front() == key) {
                if (s.path.size() != 1) {
                    return fail(names_a_table(table, key));
                }
                return replace_span(text, s.value_begin, s.value_end, quoted);
            }
            last = &s;
        }
        if (last == header) {
            // The first key of the table goes right under its header, without its indentation.
            std::string piece;
            const bool has_line_feed = header->end > 0 && text[header->end - 1] == '\n';
            if (!has_line_feed) {
                piece += '\n';
            }
            piece += line;
            if (has_line_feed) {
                piece += '\n';
            }
            return insert_at(text, header->end, piece);
        }
        return insert_line_after(text, *last, line);
    }

    if (inline_value != nullptr) {
        for (const auto& entry : inline_value->inline_entries) {
            if (entry.path.front() == key) {
                if (entry.path.size() != 1) {
                    return fail(names_a_table(table, key));
                }
                return replace_span(text, entry.value_begin, entry.value_end, quoted);
            }
        }
        if (inline_value->inline_entries.empty()) {
            return replace_span(text, inline_value->value_begin, inline_value->value_end,
                                fmt::format("{{ {} }}", line));
        }
        return insert_at(text, inline_value->inline_entries.back().value_end, fmt::format(", {}", line));
    }

    if (last_dotted != nullptr) {
        return insert_line_after(text, *last_dotted, fmt::format("{}.{}", key_text(table), line));
    }

    if (first_sub_header != nullptr) {
        return insert_at(text, first_sub_header->begin, fmt::format("[{}]\n{}\n\n", key_text(table), line));
    }

    // No such table yet: a new one at the end, set off from what comes before by one blank line.
    std::string out(text);
    if (!out.empty()) {
        if (!out.ends_with('\n')) {
            out += '\n';
        }
        if (!out.ends_with("\n\n")) {
            out += '\n';
        }
    }
    out += fmt::format("[{}]\n{}\n", key_text(table), line);
    return out;
}

}  // namespace vardok::config
