/*
 * Streams JSON text straight into the caller's string, with no tree in between. Value calls and
 * keys first pass through before_value(), which uses the innermost open frame to decide on a comma
 * and a line break; the depth of the frame stack sets the indentation. A key leaves a flag that
 * makes the next value follow it directly. Whole JsonValue trees and the json_write overloads end
 * in these same calls, and a failed path is remembered until status() is asked.
 */
#include "core/util/json_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/util/unicode.hpp"

namespace vardok::util {

JsonWriter::JsonWriter(std::string& out, JsonStyle style) : m_out(out), m_style(style) {}

// Indentation follows the number of open frames at the time of the call, so callers push or pop
// before or after it deliberately: two open frames give four spaces.
void JsonWriter::new_line() {
    m_out.push_back('\n');
    m_out.append(2 * m_frames.size(), ' ');
}

void JsonWriter::before_value() {
    // The key has already placed the comma and line break for this member.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // A top-level value has no container and needs no separator.
    if (m_frames.empty()) {
        return;
    }
    auto& frame = m_frames.back();
    if (!frame.empty) {
        m_out.push_back(',');
    }
    // Cleared by the first entry, so the second one gets a comma and the closing call knows
    // whether to break the line.
    frame.empty = false;
    if (m_style == JsonStyle::pretty) {
        new_line();
    }
}

void JsonWriter::begin_object() {
    // Must come before the push: the separator belongs to the enclosing container, and the new
    // frame would otherwise count this object as its own first entry.
    before_value();
    m_out.push_back('{');
    m_frames.push_back({true, true});
}

void JsonWriter::end_object() {
    // Needs an open frame, since back() on an empty vector is undefined. The flag is read before
    // the pop, and the pop precedes new_line() so that the bracket lands at the opener's
    // indentation.
    const bool empty = m_frames.back().empty;
    m_frames.pop_back();
    if (m_style == JsonStyle::pretty && !empty) {
        new_line();
    }
    m_out.push_back('}');
}

void JsonWriter::begin_array() {
    // As in begin_object(), the separator is settled against the outer frame first.
    before_value();
    m_out.push_back('[');
    m_frames.push_back({false, true});
}

void JsonWriter::end_array() {
    // An array without elements skips the line break and comes out as "[]".
    const bool empty = m_frames.back().empty;
    m_frames.pop_back();
    if (m_style == JsonStyle::pretty && !empty) {
        new_line();
    }
    m_out.push_back(']');
}

void JsonWriter::key(std::string_view name) {
    before_value();
    write_string(name);
    if (m_style == JsonStyle::pretty) {
        m_out += ": ";
    } else {
        m_out.push_back(':');
    }
    // Set last, after before_value() has handled the separator for the whole member.
    m_after_key = true;
}

void JsonWriter::null() {
    before_value();
    m_out += "null";
}

void JsonWriter::boolean(bool v) {
    before_value();
    m_out += v ? "true" : "false";
}

void JsonWriter::string(std::string_view text) {
    before_value();
    write_string(text);
}

void JsonWriter::u64(std::uint64_t v) {
    before_value();
    // The largest value, 18446744073709551615, has 20 digits, so the conversion always fits.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    m_out.append(buffer, result.ptr);
}

void JsonWriter::i64(std::int64_t v) {
    before_value();
    // The longest case, -9223372036854775808, takes 20 characters with its sign.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    m_out.append(buffer, result.ptr);
}

void JsonWriter::f64(double v) {
    // Tested before before_value(), because null() calls that itself; a second call inside an
    // array would add a stray comma.
    if (!std::isfinite(v)) {
        null();
        return;
    }
    before_value();
    m_out += format_json_double(v);
}

void JsonWriter::number(const JsonNumber& v) {
    switch (v.kind) {
        case JsonNumber::Kind::unsigned_integer:
            u64(v.u);
            return;
        case JsonNumber::Kind::signed_integer:
            i64(v.i);
            return;
        case JsonNumber::Kind::floating:
            f64(v.f);
            return;
    }
}

// Recurses once per nesting level and passes the order down, so sorting reaches nested objects
// too.
void JsonWriter::value(const JsonValue& v, JsonMemberOrder order) {
    switch (v.type()) {
        case JsonType::null:
            null();
            return;
        case JsonType::boolean:
            boolean(v.as_bool());
            return;
        case JsonType::number:
            number(v.as_number());
            return;
        case JsonType::string:
            string(v.as_string());
            return;
        case JsonType::array:
            begin_array();
            for (const auto& element : v.elements()) {
                value(element, order);
            }
            end_array();
            return;
        case JsonType::object: {
            begin_object();
            // Pointers are sorted instead of members: the tree is const and nothing needs copying.
            std::vector<const JsonMember*> members;
            members.reserve(v.members().size());
            for (const auto& member : v.members()) {
                members.push_back(&member);
            }
            if (order == JsonMemberOrder::sorted) {
                // Strings compare as unsigned bytes, so "Z" comes before "a" and non-ASCII keys
                // after ASCII ones. Equal keys keep their given order.
                std::stable_sort(members.begin(), members.end(),
                                 [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
            }
            for (const auto* member : members) {
                key(member->key);
                value(member->value, order);
            }
            end_object();
            return;
        }
    }
}

// Adds just the separator; the text is neither checked nor re-indented, even in pretty style.
void JsonWriter::raw(std::string_view json) {
    before_value();
    m_out += json;
}

Status JsonWriter::path(const std::filesystem::path& p) {
    std::u8string text;
    bool valid = true;
    try {
        // Conversion from the native encoding can throw; on POSIX the bytes come through
        // unchecked, hence the separate UTF-8 test below.
        text = p.u8string();
    } catch (const std::exception&) {
        valid = false;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
    if (!valid || !is_valid_utf8(bytes)) {
        // Nothing resets this flag. Returning before string() also leaves a preceding key without
        // its value.
        m_failed = true;
        return fail(std::string(k_json_path_not_utf8));
    }
    string(bytes);
    return ok();
}

Status JsonWriter::status() const {
    // A flag is enough, as path() has a single failure message.
    if (m_failed) {
        return fail(std::string(k_json_path_not_utf8));
    }
    return ok();
}

void JsonWriter::write_string(std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    // Checked once for the whole text: valid input has its non-ASCII bytes copied unchanged, and
    // just malformed input takes the decoding route.
    const bool valid = is_valid_utf8(text);
    m_out.push_back('"');
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Where char is signed, bytes from 0x80 up would be negative and miss the test below.
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x80) {
            if (valid) {
                m_out.push_back(text[pos++]);
            } else {
                // This branch relies on decode_utf8 to advance pos.
                append_utf8(m_out, decode_utf8(text, pos));
            }
            continue;
        }
        ++pos;
        switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\b':
                m_out += "\\b";
                break;
            case '\t':
                m_out += "\\t";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\f':
                m_out += "\\f";
                break;
            case '\r':
                m_out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    m_out += "\\u00";
                    m_out.push_back(k_hex[c >> 4]);
                    m_out.push_back(k_hex[c & 0xF]);
                } else {
                    m_out.push_back(static_cast<char>(c));
                }
                break;
        }
    }
    m_out.push_back('"');
}

void json_write(JsonWriter& w, bool v) {
    w.boolean(v);
}

void json_write(JsonWriter& w, std::string_view v) {
    w.string(v);
}

// An exact match is needed: std::string converts to both string_view and path, which would make
// the call ambiguous.
void json_write(JsonWriter& w, const std::string& v) {
    w.string(v);
}

// Without this overload a string literal would pick bool, since pointer-to-bool is a built-in
// conversion and ranks above one to string_view. The pointer must not be null.
void json_write(JsonWriter& w, const char* v) {
    w.string(v);
}

// The returned Status is dropped, so check w.status() once the document is complete.
void json_write(JsonWriter& w, const std::filesystem::path& v) {
    (void)w.path(v);
}

void json_write(JsonWriter& w, std::uint16_t v) {
    w.u64(v);
}

void json_write(JsonWriter& w, std::uint32_t v) {
    w.u64(v);
}

void json_write(JsonWriter& w, std::uint64_t v) {
    w.u64(v);
}

void json_write(JsonWriter& w, std::int32_t v) {
    w.i64(v);
}

void json_write(JsonWriter& w, std::int64_t v) {
    w.i64(v);
}

void json_write(JsonWriter& w, double v) {
    w.f64(v);
}

void json_write(JsonWriter& w, const JsonValue& v) {
    w.value(v);
}

// No status check is needed, because value() never reaches path(), the one call that records a
// failure.
std::string to_json(const JsonValue& v, JsonStyle style, JsonMemberOrder order) {
    std::string out;
    JsonWriter writer(out, style);
    writer.value(v, order);
    return out;
}

}  // namespace vardok::util
