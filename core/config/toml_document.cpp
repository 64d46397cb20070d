#include "core/config/toml_document.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/util/unicode.hpp"

namespace vardok::config {

namespace {

// --- nesting guard ---------------------------------------------------------------------------
//
// The TOML library builds and walks its tree recursively and has no bound on how deep dotted keys
// and table headers may reach; a line such as a.a.a...= 1 with some tens of thousands of parts
// runs it off the stack. So before the library sees a text, a light scan over the text's
// structure bounds the depth that any node can reach.
//
// The scan follows only what decides depth: strings and comments (skipped, so that their dots and
// brackets do not count), table headers at the start of a top-level line, dots between the parts
// of a key, and the brackets and braces of values. Its figure is never below the true depth of a
// node of a valid text (a header part counts twice, since every part may pass through an array of
// tables; an inline table's first key one more than needed), so what it accepts the library can
// build safely; for an invalid text the library stops at the first error, and the scan agrees with
// it on everything before that point.

class DepthScan {
  public:
    explicit DepthScan(std::string_view text) : m_text(text) {}

    // The byte offset at which the depth goes beyond k_max_toml_depth, if it does.
    std::optional<std::size_t> run() {
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '\n') {
                if (m_levels.empty()) {
                    m_line_start = true;
                    m_expect_key = true;
                    m_depth = m_base + 1;
                }
                ++m_pos;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++m_pos;
            } else if (c == '#') {
                skip_to_line_end();
            } else if (c == '"' || c == '\'') {
                m_line_start = false;
                skip_string();
            } else if (c == '[' && m_line_start && m_levels.empty()) {
                m_line_start = false;
                const std::size_t at = m_pos;
                m_base = 2 * header_parts();
                m_depth = m_base + 1;
                m_expect_key = true;
                if (m_depth > k_max_toml_depth) {
                    return at;
                }
            } else {
                m_line_start = false;
                if (!structure(c)) {
                    return m_pos;
                }
                ++m_pos;
            }
        }
        return std::nullopt;
    }

  private:
    struct Level {
        bool inline_table;
        unsigned depth;  // depth of the array or inline table itself
    };

    // Handles one structural character; false when it makes the depth too large.
    bool structure(char c) {
        if (m_expect_key) {
            if (c == '.') {
                ++m_depth;
            } else if (c == '=') {
                m_expect_key = false;
            } else if (c == '}') {
                close();
            }
        } else if (c == '[' || c == '{') {
            m_levels.push_back(Level{c == '{', m_depth});
            ++m_depth;
            m_expect_key = c == '{';
        } else if (c == ',') {
            if (!m_levels.empty()) {
                m_depth = m_levels.back().depth + 1;
                m_expect_key = m_levels.back().inline_table;
            }
        } else if (c == ']' || c == '}') {
            close();
        }
        return m_depth <= k_max_toml_depth;
    }

    void close() {
        if (!m_levels.empty()) {
            m_depth = m_levels.back().depth;
            m_levels.pop_back();
        }
        m_expect_key = false;
    }

    // Counts the dotted parts of the header at m_pos and moves past its closing bracket (or to the
    // end of the line when there is none).
    unsigned header_parts() {
        ++m_pos;
        unsigned parts = 1;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '\n') {
                return parts;
            }
            if (c == '"' || c == '\'') {
                skip_string();
                continue;
            }
            ++m_pos;
            if (c == '.') {
                ++parts;
            } else if (c == ']') {
                break;
            }
        }
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;  // the second bracket of an array-of-tables header
        }
        return parts;
    }

    void skip_to_line_end() {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') {
            ++m_pos;
        }
    }

    // Moves past the string that starts at m_pos. A one-line string also ends at a line end (the
    // text is invalid then, and the library stops there).
    void skip_string() {
        const char quote = m_text[m_pos];
        const bool escapes = quote == '"';
        const std::string_view triple = escapes ? std::string_view("\"\"\"") : std::string_view("'''");
        if (m_text.substr(m_pos, 3) == triple) {
            m_pos += 3;
            while (m_pos < m_text.size()) {
                const char c = m_text[m_pos];
                if (escapes && c == '\\') {
                    m_pos += 2;
                } else if (m_text.substr(m_pos, 3) == triple) {
                    // A closing run may hold up to two quotes of the content before the delimiter.
                    std::size_t run = 0;
                    while (m_pos < m_text.size() && m_text[m_pos] == quote && run < 5) {
                        ++m_pos;
                        ++run;
                    }
                    return;
                } else {
                    ++m_pos;
                }
            }
            m_pos = std::min(m_pos, m_text.size());
            return;
        }
        ++m_pos;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos];
            if (c == '\n') {
                return;
            }
            if (escapes && c == '\\') {
                m_pos += 2;
                continue;
            }
            ++m_pos;
            if (c == quote) {
                return;
            }
        }
        m_pos = std::min(m_pos, m_text.size());
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::vector<Level> m_levels;
    unsigned m_base = 0;   // depth of the table named by the last header
    unsigned m_depth = 1;  // depth of the node that the next key part or value lands on
    bool m_expect_key = true;
    bool m_line_start = true;
};

Position position_of_offset(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
    const auto lines = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
    const auto column = static_cast<std::uint32_t>(util::code_point_count(before.substr(line_start)));
    return Position{lines + 1, column + 1};
}

// --- conversion of the library's tree --------------------------------------------------------

Span span_of(const toml::source_region& region) {
    return Span{Position{region.begin.line, region.begin.column},
                Position{region.end.line, region.end.column}};
}

bool before(const Member& a, const Member& b) {
    return std::tie(a.key_span.begin.line, a.key_span.begin.column) <
           std::tie(b.key_span.begin.line, b.key_span.begin.column);
}

Value convert(const toml::node& node) {
    Value value;
    value.span = span_of(node.source());
    switch (node.type()) {
        case toml::node_type::table: {
            value.kind = Value::Kind::table;
            const toml::table& table = *node.as_table();
            value.members.reserve(table.size());
            for (auto&& [key, child] : table) {
                value.members.push_back(
                    Member{std::string(key.str()), span_of(key.source()), convert(child)});
            }
            // The library keeps a table's keys sorted by name; the readers need them as written.
            std::stable_sort(value.members.begin(), value.members.end(), before);
            break;
        }
        case toml::node_type::array: {
            value.kind = Value::Kind::array;
            const toml::array& array = *node.as_array();
            value.items.reserve(array.size());
            for (const toml::node& item : array) {
                value.items.push_back(convert(item));
            }
            break;
        }
        case toml::node_type::string:
            value.kind = Value::Kind::string;
            value.text = node.as_string()->get();
            break;
        case toml::node_type::integer: {
            value.kind = Value::Kind::integer;
            const std::int64_t number = node.as_integer()->get();
            value.negative = number < 0;
            value.magnitude = number < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(number)
                                         : static_cast<std::uint64_t>(number);
            break;
        }
        case toml::node_type::floating_point:
            value.kind = Value::Kind::floating;
            value.floating = node.as_floating_point()->get();
            break;
        case toml::node_type::boolean:
            value.kind = Value::Kind::boolean;
            value.boolean = node.as_boolean()->get();
            break;
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            value.kind = Value::Kind::datetime;
            break;
        case toml::node_type::none:
            value.kind = Value::Kind::null;
            break;
    }
    return value;
}

// The text of line `line` (1-based) without its line end; empty past the last line.
std::string_view source_line(std::string_view text, std::uint32_t line) {
    std::size_t start = 0;
    for (std::uint32_t l = 1; l < line; ++l) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            return {};
        }
        start = lf + 1;
    }
    std::string_view rest = text.substr(start);
    rest = rest.substr(0, rest.find('\n'));
    if (!rest.empty() && rest.back() == '\r') {
        rest.remove_suffix(1);
    }
    return rest;
}

}  // namespace

ReadResult<Value> parse_toml(std::string_view text) {
    if (const auto too_deep = DepthScan(text).run()) {
        const Position at = position_of_offset(text, *too_deep);
        return std::unexpected(
            ReadError{fmt::format("keys and values are nested more than {} levels deep", k_max_toml_depth),
                      Span{at, Position{at.line, at.column + 1}},
                      {}});
    }
    try {
        const toml::table table = toml::parse(text);
        return convert(table);
    } catch (const toml::parse_error& error) {
        return std::unexpected(ReadError{std::string(error.description()), span_of(error.source()), {}});
    } catch (const std::bad_alloc&) {
        return std::unexpected(ReadError{"out of memory", {}, {}});
    } catch (const std::exception& error) {
        return std::unexpected(ReadError{error.what(), {}, {}});
    } catch (...) {
        return std::unexpected(ReadError{"the TOML reader failed", {}, {}});
    }
}

std::string format_toml_error(std::string_view text, const ReadError& error) {
    if (!error.span.known()) {
        std::string out = error.message + "\n";
        if (!error.key_path.empty()) {
            out += "in `";
            for (std::size_t i = 0; i < error.key_path.size(); ++i) {
                if (i > 0) {
                    out += '.';
                }
                out += error.key_path[i];
            }
            out += "`\n";
        }
        return out;
    }
    const Position begin = error.span.begin;
    const Position end = error.span.end;
    const std::string_view line = source_line(text, begin.line);
    const std::string number = std::to_string(begin.line);
    const std::string gutter(number.size() + 1, ' ');

    std::size_t carets = 1;
    if (end.line == begin.line && end.column > begin.column) {
        carets = end.column - begin.column;
    } else if (end.line > begin.line) {
        const std::size_t length = util::code_point_count(line);
        if (length >= begin.column) {
            carets = length - begin.column + 1;
        }
    }

    std::string out = fmt::format("TOML parse error at line {}, column {}\n", begin.line, begin.column);
    out += gutter;
    out += "|\n";
    out += number;
    out += " | ";
    out += line;
    out += '\n';
    out += gutter;
    out += '|';
    out.append(begin.column, ' ');
    out.append(carets, '^');
    out += '\n';
    out += error.message;
    out += '\n';
    return out;
}

}  // namespace vardok::config
