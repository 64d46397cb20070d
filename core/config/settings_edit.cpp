/*
 * Edits a TOML settings text in place, so that comments, order and spacing outside the edited
 * parts survive. SettingsDocument::parse keeps three matching things: the text, its value tree,
 * and a list of statements with their byte offsets, made by Reader. An edit works out two results
 * separately, the text changes from the statement offsets and the expected tree from a copy of the
 * value tree. commit applies the changes, parses the new text and accepts it only if it gives the
 * expected tree. Text, tree and statements are then replaced together, so offsets and pointers
 * taken before an edit must not be used after it.
 */
#include "core/config/settings_edit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/config/toml_document.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/ascii.hpp"
#include "core/util/unicode.hpp"

namespace vardok::config {

namespace {

using util::hex_value;
using util::is_digit;

using Kind = SettingsStatement::Kind;

// parse drops this mark before anything else, so statement offsets count from the first byte after
// it.
constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// Shared by the reader and toml_key, so a key written without quotes is also read back as one.
// Only ASCII counts: a key with an accented letter or a space needs quotes.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Statement reader over one text. Every step returns false when the text does not go on as
// valid TOML would; the reader then gives up.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Adds one statement per header or key to `out`, in text order. After a false return `out` may
    // hold the statements read so far, so the callers throw it away.
    bool read_all(std::vector<SettingsStatement>& out) {
        // Index in `out` of the header whose section is being read; -1 marks the keys above the
        // first header.
        int table = -1;
        // End of the statement before. Between it and the next statement's line stand only blank
        // lines and comments, which the edit functions may count as part of that next statement.
        std::size_t gap_begin = 0;
        while (true) {
            skip_blank_lines();
            if (at_end()) {
                return true;
            }
            SettingsStatement statement;
            statement.gap_begin = gap_begin;
            statement.begin = m_pos;
            statement.line_begin = line_start(m_pos);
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
                // Taken before the push_back below, so it is the index this header is about to
                // get. In a text of [general], language, [[job]] and name, `language` gets table 0
                // and `name` gets table 2.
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
                // Only an inline table that is the whole value has its entries recorded, because
                // set_string and key_removal change single entries there. Other values are just
                // measured.
                if (peek() == '{') {
                    statement.inline_table = true;
                    if (!read_inline_table(0, &statement)) {
                        return false;
                    }
                } else if (!skip_value(0)) {
                    return false;
                }
                // Set before end_line runs, so blanks and a comment after the value are not part
                // of it.
                statement.value_end = m_pos;
            }
            if (!end_line(statement.content_end)) {
                return false;
            }
            statement.end = m_pos;
            gap_begin = m_pos;
            out.push_back(std::move(statement));
        }
    }

  private:
    static constexpr int k_max_depth = static_cast<int>(k_max_toml_depth);

    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    // Past the end this gives NUL, so tests for a certain character fail there without a bounds
    // check of their own.
    [[nodiscard]] char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    [[nodiscard]] bool starts(std::string_view token) const {
        return m_text.substr(m_pos).starts_with(token);
    }
    [[nodiscard]] bool at_line_end() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    // The search starts one before `pos`, so a line feed at `pos` itself is not taken for the end
    // of the line above. Without any line feed before it, the line starts at 0.
    [[nodiscard]] std::size_t line_start(std::size_t pos) const {
        const std::size_t line_feed = pos == 0 ? std::string_view::npos : m_text.rfind('\n', pos - 1);
        return line_feed == std::string_view::npos ? 0 : line_feed + 1;
    }

    bool expect(char c) {
        // at_end is asked as well because peek cannot tell a NUL in the text from the end.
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
        // Stops before the line end, and before the '\r' of a CRLF pair, so that end_line can
        // still measure it.
        while (!at_end() && !at_line_end()) {
            ++m_pos;
        }
    }

    // Blanks, line ends and comments, between statements or inside arrays.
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

    // Requires that nothing but blanks and a comment follows on the line. `content_end` is set
    // before the line end and m_pos moves behind it, so a statement's `end` is greater than its
    // `content_end` exactly when its line is terminated. The edits use this to see whether the
    // last line of the text lacks a line feed.
    bool end_line(std::size_t& content_end) {
        skip_ws();
        if (peek() == '#') {
            skip_comment();
        }
        content_end = m_pos;
        if (at_end()) {
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            m_pos += 2;
            return true;
        }
        return expect('\n');
    }

    // Gives the key in decoded form, so that "job", 'job' and job compare equal in later path
    // tests.
    bool read_key(std::string& out) {
        const char c = peek();
        if (c == '"') {
            return read_basic_string(&out);
        }
        if (c == '\'') {
            ++m_pos;
            // Literal keys know no escapes: the next single quote ends the key.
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
        // A path needs a key on each side of a dot, so an empty bare key ends the reading. Empty
        // quoted keys take the branches above.
        if (m_pos == start) {
            return false;
        }
        out.assign(m_text.substr(start, m_pos - start));
        return true;
    }

    // Blanks around the dots are allowed, so `a . "b.c"` gives the two keys a and b.c. Blanks
    // after the last key are consumed too.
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
            // The escaped character is passed together with its backslash, so an escaped quote
            // does not end the string.
            const char e = peek(1);
            m_pos += 2;
            // Without `out` only the end of the string matters, and the escape is not decoded or
            // checked.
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
                    // Unicode ends at U+10FFFF.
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
            // Only basic strings have escapes; in a literal one a backslash is plain content and
            // must not hide the quote after it.
            if (escapes && c == '\\') {
                m_pos += 2;
                continue;
            }
            if (c == quote && peek(1) == quote && peek(2) == quote) {
                // Three quotes close the string and up to two before them are content, hence the
                // limit of 5. In `"""a""""` the run after the a is 4 long: one quote of content
                // and the delimiter. Stopping after the first three would leave a stray quote
                // behind the value.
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

    // Passes a number, boolean or date by looking for the character that ends it. The word itself
    // is not checked, since parse_toml has accepted the text before the reader sees it.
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
        // TOML allows a space between date and time. In `1979-05-27 07:32:00` the first word is a
        // date of 10 characters, and a space, two digits and a colon follow, so the time is taken
        // into the value. Otherwise end_line would meet the time and fail. The length is tested
        // first, which keeps the indexes in range.
        const bool is_date = word.size() == 10 && is_digit(word[0]) && word[4] == '-' && word[7] == '-';
        if (is_date && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':') {
            ++m_pos;
            while (!at_end() && !stops(peek())) {
                ++m_pos;
            }
        }
        // An empty word means that no value stands here, as in `key = # note`.
        return m_pos > start;
    }

    // Moves behind one value of whatever type without building it. Arrays and inline tables call
    // back with a greater depth, so the limit bounds the recursion.
    bool skip_value(int depth) {
        if (depth > k_max_depth) {
            return false;
        }
        // The triple quotes must be tried before the single ones; otherwise `"""` would be read as
        // an empty string followed by a stray quote.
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
            // Searching for a line feed as well keeps a one-line literal string from running on
            // into the next line.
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
                // Reached at the start and after each comma, so both `[]` and a trailing comma as
                // in `[1, 2,]` are accepted.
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
            // The depth is passed on unchanged because this level was already counted by the call
            // that led here.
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
            // Line ends and comments are passed between entries, so an inline table may cover
            // several lines.
            skip_blank_lines();
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            SettingsStatement::InlineEntry entry;
            entry.begin = m_pos;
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
            // Nested inline tables are read through skip_value, which passes no record; only
            // entries of the first level are kept. For `{ a = { b = 1 } }` that is a single entry,
            // a.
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

// --- writing values --------------------------------------------------------------------------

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

// Windows paths read best as literal strings: 'C:\Data' rather than "C:\\Data".
std::string string_text(std::string_view value) {
    // A literal string has no escapes, so it can hold neither a single quote nor a control
    // character other than tab. D:\Data becomes 'D:\Data', while D:\it's falls back to "D:\\it's".
    // Text without a backslash gains nothing and gets double quotes.
    const bool literal_fits =
        value.find('\\') != std::string_view::npos && std::ranges::none_of(value, [](char c) {
            return c == '\'' || (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        });
    if (literal_fits) {
        return fmt::format("'{}'", value);
    }
    return basic_string(value);
}

std::string float_literal(double value) {
    // nan and inf are spelled out here because TOML fixes these words and their sign.
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::string text = fmt::format("{}", value);
    // A whole number such as 3.0 can come out as "3", which TOML reads as an integer. The added
    // ".0" keeps the type, without which the comparison in commit would fail. An exponent form
    // such as 1e+20 is already a float.
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string value_text(const Value& value) {
    switch (value.kind) {
        case Value::Kind::boolean:
            return value.boolean ? "true" : "false";
        case Value::Kind::integer:
            // Sign and magnitude are kept apart, so the smallest 64-bit integer is written without
            // negating it.
            return fmt::format("{}{}", value.negative ? "-" : "", value.magnitude);
        case Value::Kind::floating:
            return float_literal(value.floating);
        case Value::Kind::string:
            return string_text(value.text);
        case Value::Kind::array: {
            std::string out = "[";
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i > 0) {
                    out += ", ";
                }
                out += value_text(value.items[i]);
            }
            return out + "]";
        }
        // A table inside a value is written inline on one line; tables with their own headers go
        // through sections_text.
        case Value::Kind::table: {
            if (value.members.empty()) {
                return "{}";
            }
            std::string out = "{ ";
            for (std::size_t i = 0; i < value.members.size(); ++i) {
                if (i > 0) {
                    out += ", ";
                }
                out += toml_key(value.members[i].key) + " = " + value_text(value.members[i].value);
            }
            return out + " }";
        }
        case Value::Kind::null:
        case Value::Kind::datetime:
            break;
    }
    return "";  // never built by the value makers; the edit's check refuses the result
}

std::string header_text(const std::vector<std::string>& path, bool array) {
    std::string out = array ? "[[" : "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) {
            out += '.';
        }
        // Each part is quoted on its own, so a key with a dot stays one key: job and a.b give
        // [job."a.b"].
        out += toml_key(path[i]);
    }
    out += array ? "]]" : "]";
    return out;
}

// The sections of `table` under the header `path`, with LF line ends: its plain keys, then each
// sub-table and array element, a blank line before each of those headers.
std::string sections_text(const std::vector<std::string>& path, bool array, const TomlTable& table) {
    using EntryKind = TomlTable::Entry::Kind;
    std::string out = header_text(path, array) + "\n";
    // Plain keys come first, whatever their order in the table: once a sub-header is written, the
    // lines after it belong to that header. An empty array of tables has no header to show it, so
    // it is written as `key = []` here.
    for (const auto& entry : table.entries()) {
        if (entry.kind == EntryKind::value) {
            out += toml_key(entry.key) + " = " + value_text(entry.value) + "\n";
        } else if (entry.kind == EntryKind::array_of_tables && entry.tables.empty()) {
            out += toml_key(entry.key) + " = []\n";
        }
    }
    for (const auto& entry : table.entries()) {
        if (entry.kind == EntryKind::value) {
            continue;
        }
        std::vector<std::string> sub = path;
        sub.push_back(entry.key);
        // A plain sub-table holds exactly one element and an array of tables one per header. The
        // empty array written above has none, so it is not written twice.
        for (const auto& element : entry.tables) {
            out += "\n" + sections_text(sub, entry.kind == EntryKind::array_of_tables, element);
        }
    }
    return out;
}

// --- value trees -----------------------------------------------------------------------------

Value* find_member(Value& table, std::string_view key) {
    for (auto& member : table.members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

const Value* find_member(const Value& table, std::string_view key) {
    for (const auto& member : table.members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

void erase_member(Value& table, std::string_view key) {
    std::erase_if(table.members, [&](const Member& member) { return member.key == key; });
}

// Replaces in place or appends. Where the member lands has no effect on the check in commit, which
// ignores member order.
void set_member(Value& table, std::string_view key, Value value) {
    if (Value* existing = find_member(table, key)) {
        *existing = std::move(value);
        return;
    }
    table.members.push_back(Member{std::string(key), {}, std::move(value)});
}

// The top-level table `name` of a tree copy, made when absent.
Value& table_of(Value& root, std::string_view name) {
    // An existing member is returned whatever its kind, so the caller has to make sure that it is
    // a table. The reference lasts until root.members changes.
    if (Value* existing = find_member(root, name)) {
        return *existing;
    }
    Value table;
    table.kind = Value::Kind::table;
    root.members.push_back(Member{std::string(name), {}, std::move(table)});
    return root.members.back().value;
}

// same_settings_value lets such a value stand for an absent one.
bool empty_container(const Value& value) {
    return (value.kind == Value::Kind::table && value.members.empty()) ||
           (value.kind == Value::Kind::array && value.items.empty());
}

// --- text positions --------------------------------------------------------------------------

bool blank_line(std::string_view line) {
    // The carriage return counts as blank because lines are cut at the line feed, and an empty
    // CRLF line still holds it. An empty view passes as well.
    return std::ranges::all_of(line, [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

bool comment_line(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '#';
}

// Moving back from `pos` (a line start) over whole lines of `gap_begin..pos` that pass `take`.
template <class Take>
std::size_t back_over_lines(std::string_view text, std::size_t gap_begin, std::size_t pos, Take take) {
    // With "a = 1\n# x\nb = 2\n", gap_begin is 6 and b's line starts at 10. The line above starts
    // at 6 and is a comment, so `pos` goes from 10 to 6 and stops there. The bound keeps a search
    // from reaching into the statement before.
    while (pos > gap_begin) {
        const std::size_t previous_end = pos - 1;  // the '\n' that ends the line above
        // rfind would start at a wrapped position if the text began with this line feed, so that
        // case is taken out.
        const std::size_t line_feed =
            previous_end == 0 ? std::string_view::npos : text.rfind('\n', previous_end - 1);
        std::size_t start = line_feed == std::string_view::npos ? 0 : line_feed + 1;
        if (start < gap_begin || !take(text.substr(start, previous_end - start))) {
            break;
        }
        pos = start;
    }
    return pos;
}

// Where a statement begins together with the comment lines directly above it.
std::size_t attached_start(std::string_view text, const SettingsStatement& s) {
    // A blank line ends the run, so a comment set apart from the statement stays where it is when
    // the statement is replaced.
    return back_over_lines(text, s.gap_begin, s.line_begin, comment_line);
}

// Where the removal of a statement begins: its comments and the blank lines above them.
std::size_t removal_start(std::string_view text, const SettingsStatement& s) {
    // The blank lines above go and those below stay. Taking b out of "a = 1\n\nb = 2\n\nc = 3\n"
    // leaves a and c with one blank line between them.
    return back_over_lines(text, s.gap_begin, attached_start(text, s), blank_line);
}

// The text removed with a part that begins with statement `s` and ends at `end`: from its
// removal_start, and, when nothing stands before it, with the blank lines after it, so that what
// follows does not begin with a blank line.
std::pair<std::size_t, std::size_t> removal_span(std::string_view text, const SettingsStatement& s,
                                                 std::size_t end) {
    const std::size_t begin = removal_start(text, s);
    if (begin == 0) {
        while (end < text.size()) {
            // Advances over whole blank lines only; a last line without a line feed is left in
            // place.
            const auto line_feed = text.find('\n', end);
            if (line_feed == std::string_view::npos || !blank_line(text.substr(end, line_feed - end))) {
                break;
            }
            end = line_feed + 1;
        }
    }
    return {begin, end};
}

// Asks whether text put after `before` is already set off. An empty `before` counts as set off, so
// a block at the very start gets no blank line above it.
bool ends_with_blank_line(std::string_view before) {
    if (before.empty()) {
        return true;
    }
    if (!before.ends_with('\n')) {
        return false;
    }
    // Drops the line feed that ends the last line, so that what follows the next line feed back is
    // that line's content: "a\n" leaves "a", which is not blank, and "a\n\n" leaves an empty line.
    before.remove_suffix(1);
    if (before.empty()) {
        return true;
    }
    const auto line_feed = before.rfind('\n');
    const std::string_view line = line_feed == std::string_view::npos ? before : before.substr(line_feed + 1);
    return blank_line(line);
}

bool starts_with_blank_line(std::string_view after) {
    if (after.empty()) {
        return true;
    }
    const auto line_feed = after.find('\n');
    // Without a line feed the length is npos and the whole rest is tested as one line.
    return blank_line(after.substr(0, line_feed));
}

// A block of whole lines (LF ends) to go at `pos`, set off by blank lines from what stands around.
std::string padded_block(std::string_view text, std::size_t pos, std::string block) {
    std::string out;
    const std::string_view before = text.substr(0, pos);
    if (!before.empty() && !before.ends_with('\n')) {
        // The first line feed ends the unfinished line, the second makes the blank one.
        out += '\n';
        out += '\n';
    } else if (!ends_with_blank_line(before)) {
        out += '\n';
    }
    // The padding is LF only, like the block; commit turns both into the document's line ends.
    out += block;
    if (!starts_with_blank_line(text.substr(pos))) {
        out += '\n';
    }
    return out;
}

// The blanks that begin the line holding `pos`.
std::string indentation_at(std::string_view text, std::size_t pos) {
    std::size_t line = text.rfind('\n', pos == 0 ? 0 : pos - 1);
    // At position 0 there is no line above, and a line feed found at 0 would belong to this line,
    // so the start is set to 0.
    line = line == std::string_view::npos || pos == 0 ? 0 : line + 1;
    std::size_t end = line;
    // Bounded by `pos`, so only blanks before the statement are copied to the new line.
    while (end < pos && (text[end] == ' ' || text[end] == '\t')) {
        ++end;
    }
    return std::string(text.substr(line, end - line));
}

bool path_is(const std::vector<std::string>& path, std::initializer_list<std::string_view> keys) {
    return std::ranges::equal(path, keys);
}

bool path_starts(const std::vector<std::string>& path, std::initializer_list<std::string_view> keys) {
    // Strictly longer paths only: [job.snapshot] starts with job, but [[job]] does not.
    // array_layout needs this to end an element at the next [[job]].
    return path.size() > keys.size() && std::equal(keys.begin(), keys.end(), path.begin());
}

bool is_header(const SettingsStatement& s) {
    return s.kind != Kind::key_value;
}

// The end of the section that header `index` opens: the end of its last statement.
std::size_t section_end(const std::vector<SettingsStatement>& statements, std::size_t index) {
    // A sub-header ends the section too, so [job.snapshot] is not part of the section of [[job]].
    // Comments after the last statement stay outside, since they may belong to the next header.
    std::size_t last = index;
    for (std::size_t i = index + 1; i < statements.size() && !is_header(statements[i]); ++i) {
        last = i;
    }
    return statements[last].end;
}

std::string not_a_table(std::string_view table) {
    return tf("config.edit_not_a_table", {{"table", std::string(table)}});
}

std::string names_a_table(std::string_view table, std::string_view key) {
    return tf("config.edit_is_a_table", {{"table", std::string(table)}, {"key", std::string(key)}});
}

std::string inline_cannot_take(std::string_view table, std::string_view key) {
    return tf("config.edit_inline_table", {{"table", std::string(table)}, {"key", std::string(key)}});
}

std::string not_an_array(std::string_view array) {
    return tf("config.edit_not_an_array", {{"array", std::string(array)}});
}

std::string refused(std::string_view what) {
    return tf("config.edit_refused", {{"what", std::string(what)}});
}

}  // namespace

// --- values and tables -------------------------------------------------------------------------

Value toml_string(std::string_view text) {
    Value value;
    value.kind = Value::Kind::string;
    value.text = std::string(text);
    return value;
}

Value toml_bool(bool flag) {
    Value value;
    value.kind = Value::Kind::boolean;
    value.boolean = flag;
    return value;
}

Value toml_integer(std::int64_t number) {
    Value value;
    value.kind = Value::Kind::integer;
    value.negative = number < 0;
    // Subtracting in unsigned arithmetic also works for the smallest value, whose negation does
    // not fit a signed 64-bit integer. For -5 the cast gives 2^64 - 5, and 0 minus that is 5.
    value.magnitude =
        number < 0 ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
    return value;
}

Value toml_float(double number) {
    Value value;
    value.kind = Value::Kind::floating;
    value.floating = number;
    return value;
}

Value toml_array(std::vector<Value> items) {
    Value value;
    value.kind = Value::Kind::array;
    value.items = std::move(items);
    return value;
}

// Fails instead of wrapping: 9223372036854775807 is the largest number accepted, and one more
// would turn negative in the cast.
Result<Value> toml_unsigned(std::uint64_t number) {
    constexpr auto k_largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (number > k_largest) {
        return fail(fmt::format("integer {} is out of range for TOML (largest {})", number, k_largest));
    }
    return toml_integer(static_cast<std::int64_t>(number));
}

// Entries keep the order of the calls and duplicates are not looked for. Add each key once, since
// TOML forbids defining a key twice.
void TomlTable::add(std::string key, Value value) {
    m_entries.push_back(Entry{std::move(key), Entry::Kind::value, std::move(value), {}});
}

void TomlTable::add_table(std::string key, TomlTable table) {
    Entry entry{std::move(key), Entry::Kind::table, {}, {}};
    // A sub-table is stored as a list of one, so sections_text can loop over both kinds; to_value
    // relies on that one element being there.
    entry.tables.push_back(std::move(table));
    m_entries.push_back(std::move(entry));
}

void TomlTable::add_array_of_tables(std::string key, std::vector<TomlTable> tables) {
    m_entries.push_back(Entry{std::move(key), Entry::Kind::array_of_tables, {}, std::move(tables)});
}

// Gives the tree that the text from sections_text should parse to. The two must agree on each kind
// of entry, or commit refuses the edit.
Value TomlTable::to_value() const {
    Value out;
    out.kind = Value::Kind::table;
    for (const auto& entry : m_entries) {
        Value value;
        switch (entry.kind) {
            case Entry::Kind::value:
                value = entry.value;
                break;
            case Entry::Kind::table:
                value = entry.tables.front().to_value();
                break;
            case Entry::Kind::array_of_tables:
                value.kind = Value::Kind::array;
                for (const auto& element : entry.tables) {
                    value.items.push_back(element.to_value());
                }
                break;
        }
        out.members.push_back(Member{entry.key, {}, std::move(value)});
    }
    return out;
}

std::string toml_key(std::string_view key) {
    // An empty key passes all_of, so it is tested separately; TOML writes it as "".
    if (!key.empty() && std::ranges::all_of(key, is_bare_key_char)) {
        return std::string(key);
    }
    return basic_string(key);
}

// The test by which commit accepts a new text. Kinds must match, so the integer 3 and the float
// 3.0 differ.
bool same_settings_value(const Value& a, const Value& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        // For these two the kind alone decides.
        case Value::Kind::null:
        case Value::Kind::datetime:
            return true;
        case Value::Kind::boolean:
            return a.boolean == b.boolean;
        case Value::Kind::integer:
            return a.negative == b.negative && a.magnitude == b.magnitude;
        case Value::Kind::floating:
            // A NaN is unequal to itself, so without this case a document that holds one could not
            // be edited at all.
            return (std::isnan(a.floating) && std::isnan(b.floating)) || a.floating == b.floating;
        case Value::Kind::string:
            return a.text == b.text;
        case Value::Kind::array:
            return std::ranges::equal(a.items, b.items, same_settings_value);
        case Value::Kind::table: {
            // Member order is ignored, and a member missing on one side is accepted if it is an
            // empty table or array. Removing the only `general.x` line, for example, makes
            // `general` vanish from the text while the expected tree keeps it as an empty table.
            // Both directions are needed to notice members that only one side has.
            auto covered = [](const Value& one, const Value& other) {
                for (const auto& member : one.members) {
                    const Value* match = find_member(other, member.key);
                    if (match == nullptr ? !empty_container(member.value)
                                         : !same_settings_value(member.value, *match)) {
                        return false;
                    }
                }
                return true;
            };
            return covered(a, b) && covered(b, a);
        }
    }
    return false;
}

// --- the document ------------------------------------------------------------------------------

Result<SettingsDocument> SettingsDocument::parse(std::string_view text) {
    if (text.starts_with(k_byte_order_mark)) {
        text.remove_prefix(k_byte_order_mark.size());
    }
    if (!util::is_valid_utf8(text)) {
        return fail("stream did not contain valid UTF-8");
    }
    // Runs before the reader, which checks only as much syntax as it needs to find positions.
    auto tree = parse_toml(text);
    if (!tree) {
        return fail(format_toml_error(text, tree.error()));
    }
    SettingsDocument document;
    document.m_text = std::string(text);
    document.m_tree = std::move(*tree);
    // The reader looks at the document's own copy, but the statements keep offsets and strings,
    // not views, so they stay right when the document is moved.
    Reader reader(document.m_text);
    if (!reader.read_all(document.m_statements)) {
        return fail(std::string(t("config.edit_unfollowable")));
    }
    // The first line end decides for the whole document. Only inserted text is converted; mixed
    // line ends elsewhere stay as they are.
    const auto line_feed = document.m_text.find('\n');
    document.m_crlf =
        line_feed != std::string::npos && line_feed > 0 && document.m_text[line_feed - 1] == '\r';
    return document;
}

// Expects LF alone, since an existing CRLF would gain a second carriage return. Line feeds inside
// written strings are already escaped, so only true line ends are converted.
std::string SettingsDocument::newline_form(std::string_view lf_text) const {
    if (!m_crlf) {
        return std::string(lf_text);
    }
    std::string out;
    out.reserve(lf_text.size() + lf_text.size() / 16);
    for (const char c : lf_text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// Offsets in `edits` refer to the current m_text, in whatever order. All checks come before the
// assignments at the end, so a failed edit leaves the document unchanged. `what` names the edited
// part in the message.
Status SettingsDocument::commit(std::vector<Edit> edits, const Value& expected, std::string_view what) {
    // At equal starts the shorter edit goes first: an insertion at 5..5 must precede a removal of
    // 5..9, because after the removal its start would lie behind `at`.
    std::ranges::sort(edits, [](const Edit& a, const Edit& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    // Removals that meet or overlap (the blank lines between two removed parts) become one.
    std::vector<Edit> merged;
    for (auto& edit : edits) {
        // Removals of 0..12 and 10..30 become 0..30. This arises when removal_span takes the blank
        // lines after the first part and the next part claims them as its own. Edits with text are
        // not merged, since their order would be lost.
        if (!merged.empty() && edit.begin < merged.back().end && edit.text.empty() &&
            merged.back().text.empty()) {
            merged.back().end = std::max(merged.back().end, edit.end);
            continue;
        }
        merged.push_back(std::move(edit));
    }
    std::string text;
    text.reserve(m_text.size() + 256);
    std::size_t at = 0;
    for (const auto& edit : merged) {
        // What still overlaps or leaves the text is refused, because the copying below needs
        // rising, separate ranges.
        if (edit.begin < at || edit.end < edit.begin || edit.end > m_text.size()) {
            return fail(refused(what));
        }
        text.append(m_text, at, edit.begin - at);
        text += newline_form(edit.text);
        at = edit.end;
    }
    text.append(m_text, at, std::string::npos);

    auto tree = parse_toml(text);
    // Catches an edit that is valid TOML but changed something else, such as a key that landed
    // under the wrong header.
    if (!tree || !same_settings_value(*tree, expected)) {
        return fail(refused(what));
    }
    std::vector<SettingsStatement> statements;
    Reader reader(text);
    // The new text needs fresh offsets for the next edit, and a text the reader cannot follow
    // could not be edited again.
    if (!reader.read_all(statements)) {
        return fail(refused(what));
    }
    m_text = std::move(text);
    m_tree = std::move(*tree);
    m_statements = std::move(statements);
    return ok();
}

bool SettingsDocument::has_top_level(std::string_view name) const {
    return find_member(m_tree, name) != nullptr;
}

EntryForm SettingsDocument::top_level_form(std::string_view name) const {
    const Value* value = find_member(m_tree, name);
    if (value == nullptr) {
        return EntryForm::absent;
    }
    // Covers each way to write a table: a header, an inline table, dotted keys, or only a
    // sub-header such as [general.api].
    if (value->kind == Value::Kind::table) {
        return EntryForm::table;
    }
    // An array written as `job = [{ ... }]` has the same kind of value in the tree, so only the
    // statements show whether there are headers to edit.
    const bool headers = std::ranges::any_of(m_statements, [&](const SettingsStatement& s) {
        return s.kind == Kind::array_header && path_is(s.path, {name});
    });
    return value->kind == Value::Kind::array && headers ? EntryForm::array_of_tables : EntryForm::other;
}

bool SettingsDocument::table_has(std::string_view table, std::string_view key) const {
    const Value* value = find_member(m_tree, table);
    return value != nullptr && value->kind == Value::Kind::table && find_member(*value, key) != nullptr;
}

Status SettingsDocument::set_string(std::string_view table, std::string_view key, std::string_view value,
                                    TrailingComment comment) {
    const std::string_view text = m_text;
    const std::string quoted = string_text(value);
    const std::string what = fmt::format("`{}.{}`", table, key);

    // The tree is changed first and independently of the text, so it can serve as the check on the
    // edit chosen below.
    Value expected = m_tree;
    {
        Value& target = table_of(expected, table);
        if (target.kind != Value::Kind::table) {
            return fail(not_a_table(table));
        }
        set_member(target, key, toml_string(value));
    }
    auto replace_value = [&](const SettingsStatement& s) {
        // content_end lies behind a comment on the same line, value_end before it, so the choice
        // of end decides whether the comment survives.
        const std::size_t end = comment == TrailingComment::drop ? s.content_end : s.value_end;
        return commit({Edit{s.value_begin, end, quoted}}, expected, what);
    };

    const SettingsStatement* header = nullptr;        // [table]
    const SettingsStatement* inline_value = nullptr;  // table = { ... }
    const SettingsStatement* last_dotted = nullptr;   // the last table.x = ... at the top
    const SettingsStatement* first_sub_header = nullptr;
    // Finds how the table is written before choosing a place. Keys under a [table] header are not
    // met here, as their paths do not name the table; they are looked up by header index further
    // down.
    for (const auto& s : m_statements) {
        if (s.path.empty() || s.path.front() != table) {
            continue;
        }
        if (s.kind == Kind::key_value) {
            // This key belongs to some header's section and only shares the name.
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
                    // `table.key.x = ...` makes the key itself a table, which a string cannot
                    // replace.
                    if (s.path.size() != 2) {
                        return fail(names_a_table(table, key));
                    }
                    return replace_value(s);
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
        // Both [table.key] and [[table.key]] already give the key another kind of value.
        if (s.path[1] == key) {
            return fail(names_a_table(table, key));
        }
        if (first_sub_header == nullptr) {
            first_sub_header = &s;
        }
    }

    const std::string line = fmt::format("{} = {}", toml_key(key), quoted);

    if (header != nullptr) {
        // Statements name their header by its index, which is the pointer's distance from the
        // start of the vector.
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
                return replace_value(s);
            }
            // Ends as the last statement of the section, or stays the header when the section has
            // no keys.
            last = &s;
        }
        // A new line after the table's last statement; the first key of a table goes right under
        // its header, without the header's indentation.
        const bool has_line_end = last->end > last->content_end;
        // If the last line has no line feed, the new line brings one in front and none behind, so
        // "[general]\nx = 1" goes on as "\nkey = ..." and the text still ends without one.
        std::string piece = has_line_end ? "" : "\n";
        piece += last == header ? "" : indentation_at(text, last->begin);
        piece += line;
        piece += has_line_end ? "\n" : "";
        return commit({Edit{last->end, last->end, piece}}, expected, what);
    }

    if (inline_value != nullptr) {
        // An entry here is replaced up to its value's end only: a comment on the line belongs to
        // the whole inline table, so `comment` has no effect.
        for (const auto& entry : inline_value->inline_entries) {
            if (entry.path.front() == key) {
                if (entry.path.size() != 1) {
                    return fail(names_a_table(table, key));
                }
                return commit({Edit{entry.value_begin, entry.value_end, quoted}}, expected, what);
            }
        }
        if (inline_value->inline_entries.empty()) {
            // The whole value is replaced, so `{}` and `{  }` both become `{ key = "v" }`. The
            // doubled braces are fmt's escapes for single ones.
            return commit(
                {Edit{inline_value->value_begin, inline_value->value_end, fmt::format("{{ {} }}", line)}},
                expected, what);
        }
        // Inserting right behind the last value keeps the spacing before the brace: `{ a = 1 }`
        // becomes `{ a = 1, key = "v" }`.
        const std::size_t after = inline_value->inline_entries.back().value_end;
        return commit({Edit{after, after, fmt::format(", {}", line)}}, expected, what);
    }

    // Dotted keys have already defined the table, and TOML does not allow a [table] header for it
    // afterwards, so the new key is written in dotted form as well. The last dotted line stands
    // above the first header, so the new one does too.
    if (last_dotted != nullptr) {
        const bool has_line_end = last_dotted->end > last_dotted->content_end;
        std::string piece = has_line_end ? "" : "\n";
        piece += indentation_at(text, last_dotted->begin);
        piece += fmt::format("{}.{}", toml_key(table), line);
        piece += has_line_end ? "\n" : "";
        return commit({Edit{last_dotted->end, last_dotted->end, piece}}, expected, what);
    }

    // Only sub-tables exist so far. TOML lets the parent get its own header, which goes before the
    // first of them: [general], the key and a blank line, then [general.api].
    if (first_sub_header != nullptr) {
        return commit({Edit{first_sub_header->begin, first_sub_header->begin,
                            fmt::format("[{}]\n{}\n\n", toml_key(table), line)}},
                      expected, what);
    }

    // No such table yet: a new one at the end, set off from what comes before by one blank line.
    std::string piece;
    if (!text.empty()) {
        if (!text.ends_with('\n')) {
            piece += '\n';
        }
        const std::string joined = std::string(text) + piece;
        // The second form is a blank line in a CRLF text. The test runs on the text with the added
        // line feed, so an unfinished last line gets two and a finished one gets one.
        if (!joined.ends_with("\n\n") && !joined.ends_with("\n\r\n")) {
            piece += '\n';
        }
    }
    piece += fmt::format("[{}]\n{}\n", toml_key(table), line);
    return commit({Edit{text.size(), text.size(), piece}}, expected, what);
}

namespace {

// The edits that take key `key` of top-level table `table` out of a text, the first of its
// sections left out of them and given back in `first_section` (its start with its comments, and
// its end), for a caller that puts something in its place. Failure: a layout that cannot hold
// the key.
struct KeyRemoval {
    // Byte ranges to delete, in statement order. They may overlap; commit merges them.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Stays empty unless the caller asked to keep a section and a [table.key...] header exists.
    std::optional<std::pair<std::size_t, std::size_t>> first_section;
};

Result<KeyRemoval> key_removal(std::string_view text, const std::vector<SettingsStatement>& statements,
                               std::string_view table, std::string_view key, bool keep_first_section) {
    KeyRemoval removal;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto& s = statements[i];
        if (s.path.empty() || s.path.front() != table) {
            if (s.kind == Kind::key_value && s.table >= 0) {
                const auto& header = statements[static_cast<std::size_t>(s.table)];
                // Only a plain [table] header counts; its keys carry no table name in their paths,
                // so the header has to be looked up.
                if (header.kind == Kind::table_header && path_is(header.path, {table}) &&
                    s.path.front() == key) {
                    removal.spans.push_back(removal_span(text, s, s.end));  // key = ... under [table]
                }
            }
            continue;
        }
        if (is_header(s)) {
            if (s.path.size() == 1) {
                if (s.kind == Kind::array_header) {
                    return fail(not_a_table(table));
                }
                continue;
            }
            // Deeper headers such as [table.key.sub] match as well, so each section below the key
            // gets a range of its own.
            if (s.path[1] != key) {
                continue;
            }
            if (keep_first_section && !removal.first_section) {
                // attached_start leaves the blank lines above in place for the new block, whereas
                // a removal takes them too.
                removal.first_section.emplace(attached_start(text, s), section_end(statements, i));
            } else {
                removal.spans.push_back(removal_span(text, s, section_end(statements, i)));
            }
            continue;
        }
        if (s.table >= 0) {
            continue;  // a key of a table that happens to be named like `table`
        }
        if (s.path.size() == 1) {
            if (!s.inline_table) {
                return fail(not_a_table(table));
            }
            const auto& entries = s.inline_entries;
            // In `{ a = 1, b = 2, c = 3 }`, removing b cuts from b to the start of c and leaves `{
            // a = 1, c = 3 }`. Removing c cuts from behind the 2 to behind the 3, which takes the
            // comma before it.
            for (std::size_t e = 0; e < entries.size(); ++e) {
                if (entries[e].path.front() != key) {
                    continue;
                }
                // With the comma after it, or, for the last entry, the comma before it.
                if (e + 1 < entries.size()) {
                    removal.spans.emplace_back(entries[e].begin, entries[e + 1].begin);
                } else if (e > 0) {
                    removal.spans.emplace_back(entries[e - 1].value_end, entries[e].value_end);
                } else {
                    removal.spans.emplace_back(entries[e].begin, entries[e].value_end);
                }
            }
            continue;
        }
        if (s.path[1] == key) {
            removal.spans.push_back(removal_span(text, s, s.end));  // table.key... = at the top
        }
    }
    return removal;
}

}  // namespace

Status SettingsDocument::remove_key(std::string_view table, std::string_view key) {
    const std::string what = fmt::format("`{}.{}`", table, key);
    auto removal = key_removal(m_text, m_statements, table, key, false);
    if (!removal) {
        return fail(std::move(removal).error());
    }
    // A key that is not there is no error, and the text stays untouched.
    if (removal->spans.empty()) {
        return ok();
    }
    Value expected = m_tree;
    // The table stays in the expected tree even when this was its last key; the comparison treats
    // an empty table and an absent one as equal.
    if (Value* target = find_member(expected, table); target != nullptr) {
        erase_member(*target, key);
    }
    std::vector<Edit> edits;
    for (const auto& [begin, end] : removal->spans) {
        edits.push_back(Edit{begin, end, ""});
    }
    return commit(std::move(edits), expected, what);
}

Status SettingsDocument::set_table(std::string_view table, std::string_view key, const TomlTable& content) {
    const std::string what = fmt::format("`{}.{}`", table, key);
    const std::string_view text = m_text;
    const Value* existing = find_member(m_tree, table);
    if (existing != nullptr && existing->kind != Value::Kind::table) {
        return fail(not_a_table(table));
    }
    // TOML closes an inline table at its brace, so no [table.key] section can be added to it
    // later.
    for (const auto& s : m_statements) {
        if (s.kind == Kind::key_value && s.table < 0 && path_is(s.path, {table})) {
            return fail(s.inline_table ? inline_cannot_take(table, key) : not_a_table(table));
        }
    }
    auto removal = key_removal(text, m_statements, table, key, true);
    if (!removal) {
        return fail(std::move(removal).error());
    }

    Value expected = m_tree;
    // The key's old content is replaced as a whole, not merged with `content`.
    set_member(table_of(expected, table), key, content.to_value());

    const std::string block = sections_text({std::string(table), std::string(key)}, false, content);
    std::vector<Edit> edits;
    for (const auto& [begin, end] : removal->spans) {
        edits.push_back(Edit{begin, end, ""});
    }
    // The new block takes the place of the first old section, including the comments directly
    // above it. Further sections of the key are among the removals.
    if (removal->first_section) {
        edits.push_back(Edit{removal->first_section->first, removal->first_section->second, block});
        return commit(std::move(edits), expected, what);
    }

    // After the last section of the table's first run of sections; before the first header when
    // the table has only top-level keys; at the end when it is absent or nothing follows.
    std::size_t at = text.size();
    const auto header_at = [&](std::size_t from, auto pass) -> std::optional<std::size_t> {
        for (std::size_t i = from; i < m_statements.size(); ++i) {
            if (is_header(m_statements[i]) && pass(m_statements[i])) {
                return i;
            }
        }
        return std::nullopt;
    };
    const auto ours = [&](const SettingsStatement& s) { return s.path.front() == table; };
    // With [general], [general.notify] and [[job]], the first foreign header is [[job]], and the
    // block goes behind the last statement of [general.notify]. The table's sections stay together
    // this way, and comments above [[job]] stay with it.
    if (const auto run_begin = header_at(0, ours)) {
        const auto after_run =
            header_at(*run_begin + 1, [&](const SettingsStatement& s) { return !ours(s); });
        at = after_run ? m_statements[*after_run - 1].end : m_statements.back().end;
    } else if (existing != nullptr) {
        if (const auto first = header_at(0, [](const SettingsStatement&) { return true; })) {
            // Goes in front of the header's comments and the blank lines above them, so the
            // comments are not cut off from their header.
            at = removal_start(text, m_statements[*first]);
        }
    }
    edits.push_back(Edit{at, at, padded_block(text, at, block)});
    return commit(std::move(edits), expected, what);
}

// The pointers lead into m_tree and must not be kept across a successful edit. An array written in
// another form than headers gives an empty list.
std::vector<const Value*> SettingsDocument::array_tables(std::string_view array) const {
    std::vector<const Value*> out;
    if (top_level_form(array) != EntryForm::array_of_tables) {
        return out;
    }
    for (const auto& item : find_member(m_tree, array)->items) {
        out.push_back(&item);
    }
    return out;
}

namespace {

// The statement index of each [[array]] header, and the end of each element's text.
struct ArrayLayout {
    // Parallel to `ends`: entry i of both describes element i of the array.
    std::vector<std::size_t> headers;
    std::vector<std::size_t> ends;
};

ArrayLayout array_layout(const std::vector<SettingsStatement>& statements, std::string_view array) {
    ArrayLayout layout;
    for (std::size_t i = 0; i < statements.size(); ++i) {
        const auto& s = statements[i];
        if (s.kind != Kind::array_header || !path_is(s.path, {array})) {
            continue;
        }
        std::size_t last = i;
        for (std::size_t j = i + 1; j < statements.size(); ++j) {
            const auto& next = statements[j];
            // Sub-tables belong to the element above them. For [[job]], [job.snapshot], [[job]],
            // the first element ends with the last statement of [job.snapshot], and the second
            // [[job]] stops the search.
            if (is_header(next) && !path_starts(next.path, {array})) {
                break;
            }
            last = j;
        }
        layout.headers.push_back(i);
        layout.ends.push_back(statements[last].end);
    }
    return layout;
}

}  // namespace

// `index` counts from 0, the number in messages from 1.
Status SettingsDocument::replace_array_table(std::string_view array, std::size_t index,
                                             const TomlTable& content) {
    const std::string what =
        tf("config.edit_element", {{"number", std::to_string(index + 1)}, {"array", std::string(array)}});
    const auto elements = array_tables(array);
    const auto layout = array_layout(m_statements, array);
    // The headers found in the text must be as many as the elements in the tree; otherwise the
    // same index could mean different elements.
    if (index >= elements.size() || layout.headers.size() != elements.size()) {
        return fail(elements.empty() ? not_an_array(array) : refused(what));
    }
    Value expected = m_tree;
    find_member(expected, array)->items[index] = content.to_value();
    const auto& header = m_statements[layout.headers[index]];
    const std::string block = sections_text({std::string(array)}, true, content);
    // The range covers the element with its sub-sections and the comments directly above its
    // header, so comments inside it are replaced too.
    return commit({Edit{attached_start(m_text, header), layout.ends[index], block}}, expected, what);
}

Status SettingsDocument::remove_array_table(std::string_view array, std::size_t index) {
    const std::string what =
        tf("config.edit_element", {{"number", std::to_string(index + 1)}, {"array", std::string(array)}});
    const auto elements = array_tables(array);
    const auto layout = array_layout(m_statements, array);
    if (index >= elements.size() || layout.headers.size() != elements.size()) {
        return fail(elements.empty() ? not_an_array(array) : refused(what));
    }
    Value expected = m_tree;
    auto& items = find_member(expected, array)->items;
    // Removing the last element leaves an empty array here and no header in the text, which the
    // comparison accepts as equal.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    const auto& header = m_statements[layout.headers[index]];
    const auto [begin, end] = removal_span(m_text, header, layout.ends[index]);
    return commit({Edit{begin, end, ""}}, expected, what);
}

Status SettingsDocument::append_array_table(std::string_view array, const TomlTable& content) {
    const std::string what = tf("config.edit_new_element", {{"array", std::string(array)}});
    const EntryForm form = top_level_form(array);
    Value expected = m_tree;
    // End of the text, used when the array does not exist yet.
    std::size_t at = m_text.size();
    if (form == EntryForm::absent) {
        expected.members.push_back(Member{std::string(array), {}, toml_array({content.to_value()})});
    } else if (form == EntryForm::array_of_tables) {
        const auto layout = array_layout(m_statements, array);
        if (layout.headers.size() != find_member(m_tree, array)->items.size()) {
            return fail(refused(what));
        }
        // This form guarantees at least one header, so `ends` is not empty. The new element
        // follows the last one's sub-sections; placed before them, it would take them over.
        at = layout.ends.back();
        find_member(expected, array)->items.push_back(content.to_value());
    } else {
        return fail(not_an_array(array));
    }
    const std::string block = sections_text({std::string(array)}, true, content);
    return commit({Edit{at, at, padded_block(m_text, at, block)}}, expected, what);
}

}  // namespace vardok::config
