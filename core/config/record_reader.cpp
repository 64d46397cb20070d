/*
 * Builds the error texts and ReadError values that the reader templates of the header return,
 * along with a few helpers that need not be templates. A type or range error describes the value
 * found through describe_found, which leans on float_text and quoted_text. The errors leave here
 * with the span of the place concerned and an empty key path; read_record then puts its member's
 * key in front at each table level as the error travels outward. The functions share no state and
 * can be called in any order.
 */
#include "core/config/record_reader.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/util/unicode.hpp"

namespace vardok::config::detail {

std::string float_text(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // Fixed notation, shortest digits that read back as the same double: at most 17 significant
    // digits around up to 308 zeros.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // If the conversion fails, the buffer holds nothing usable, so the text comes from fmt
    // instead.
    std::string out = result.ec == std::errc{} ? std::string(buffer, result.ptr) : fmt::format("{}", value);
    // Fixed notation drops the point for whole numbers: 7.0 arrives as "7" and leaves as "7.0",
    // which keeps it apart from an integer in a message.
    if (out.find('.') == std::string::npos) {
        out += ".0";
    }
    return out;
}

// Works on code points, not bytes; decode_utf8 moves pos forward, which is what ends the loop.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::decode_utf8(text, pos);
        switch (c) {
            case U'\0':
                out += "\\0";
                // Continues the while loop, so a character with a short escape skips the printable
                // test below the switch and is not written twice.
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'"':
                out += "\\\"";
                continue;
            default:
                break;
        }
        if (util::is_grapheme_extend(c) || !util::is_printable(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            util::append_utf8(out, c);
        }
    }
    out += '"';
    return out;
}

std::string describe_found(const Value& value) {
    switch (value.kind) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Value::Kind::integer:
            // The sign is dropped for a zero magnitude, so a negative zero reads as "0", while
            // magnitude 1 with the sign set reads as "-1".
            return fmt::format("integer `{}{}`", value.negative && value.magnitude != 0 ? "-" : "",
                               value.magnitude);
        case Value::Kind::floating:
            return fmt::format("floating point `{}`", float_text(value.floating));
        case Value::Kind::string:
            return "string " + quoted_text(value.text);
        case Value::Kind::array:
            return "sequence";
        case Value::Kind::datetime:
        case Value::Kind::table:
            return "map";
    }
    return "map";
}

ReadError invalid_type(const Value& found, std::string_view expected) {
    return ReadError{
        fmt::format("invalid type: {}, expected {}", describe_found(found), expected), found.span, {}};
}

// For the right kind of value outside the target's width: 70000 read as a 16-bit field gives
// "invalid value: integer `70000`, expected u16".
ReadError invalid_value(const Value& found, std::string_view expected) {
    return ReadError{
        fmt::format("invalid value: {}, expected {}", describe_found(found), expected), found.span, {}};
}

ReadError invalid_length(const Value& array, std::string_view expected) {
    return ReadError{
        fmt::format("invalid length {}, expected {}", array.items.size(), expected), array.span, {}};
}

// The place is that of the repeated key, while the text names the key passed in. read_record
// passes the field's main key, so the message shows that one even if an alias was written.
ReadError duplicate_field(const Member& member, std::string_view key) {
    return ReadError{fmt::format("duplicate field `{}`", key), member.key_span, {}};
}

// A missing field has no place of its own, so the error points to the table that should have held
// it.
ReadError missing_field(const Value& table, std::string_view key) {
    return ReadError{fmt::format("missing field `{}`", key), table.span, {}};
}

// Three words a, b and c give "one of `a`, `b`, `c`"; an empty list would give just "one of ".
std::string expected_words(std::span<const std::string_view> words) {
    if (words.size() == 1) {
        return fmt::format("`{}`", words[0]);
    }
    if (words.size() == 2) {
        return fmt::format("`{}` or `{}`", words[0], words[1]);
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += fmt::format("`{}`", words[i]);
    }
    return out;
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
    return fmt::format("unknown variant `{}`, expected {}", word, expected_words(words));
}

// Runs after the word itself has been looked up, so an unknown word is reported before a bad
// entry. With "gzip" as the key, {} and [] pass, while null, a scalar or a filled table is
// refused.
ReadStatus check_unit_entry(const Value& entry) {
    switch (entry.kind) {
        case Value::Kind::table:
            if (!entry.members.empty()) {
                return std::unexpected(ReadError{"expected empty table", entry.span, {}});
            }
            return {};
        case Value::Kind::array:
            if (!entry.items.empty()) {
                return std::unexpected(ReadError{"expected empty array", entry.span, {}});
            }
            return {};
        case Value::Kind::null:
            return std::unexpected(ReadError{"expected table, found null", entry.span, {}});
        case Value::Kind::boolean:
            return std::unexpected(ReadError{"expected table, found boolean", entry.span, {}});
        case Value::Kind::integer:
            return std::unexpected(ReadError{"expected table, found integer", entry.span, {}});
        case Value::Kind::floating:
            return std::unexpected(ReadError{"expected table, found float", entry.span, {}});
        case Value::Kind::string:
            return std::unexpected(ReadError{"expected table, found string", entry.span, {}});
        case Value::Kind::datetime:
            return std::unexpected(ReadError{"expected table, found datetime", entry.span, {}});
    }
    return {};
}

std::filesystem::path path_from_utf8(std::string_view text) {
    // Through char8_t so that the text is taken as UTF-8 on every system, not in a local code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string struct_name(std::string_view name) {
    return fmt::format("struct {}", name);
}

// The count is that of all fields, although an array need only reach the last required one. With
// five fields of which the second is the last required, a one-item array gives "invalid length 1,
// expected struct R with 5 elements".
std::string struct_length_name(std::string_view name, std::size_t fields) {
    return fmt::format("struct {} with {} elements", name, fields);
}

}  // namespace vardok::config::detail
