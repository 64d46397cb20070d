/*
 * Reads JSON one value at a time, either from text or from a JsonValue tree; the constructor fixes
 * which. In text mode peek() steps over whitespace and a due colon, then tells the type of the
 * next value from its first byte, and a read, skip or begin method takes it from there. In value
 * mode m_pending points at the value to be read next. After opening a container, the caller asks
 * next_key() or next_element() before each member until it returns false, which also closes the
 * container. The json_read overloads and parse_json() are built on these steps.
 */
#include "core/util/json_reader.hpp"

#include "core/util/ascii.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "core/util/unicode.hpp"

namespace vardok::util {

namespace {

// These texts name the construct that was cut short. Value mode uses some of them too, without a
// position, when a read is tried while no value is pending.
constexpr std::string_view k_eof_value = "EOF while parsing a value";
constexpr std::string_view k_eof_string = "EOF while parsing a string";
constexpr std::string_view k_eof_list = "EOF while parsing a list";
constexpr std::string_view k_eof_object = "EOF while parsing an object";

// A text as it appears inside "string \"...\"" of a type error: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string debug_quoted(std::string_view text) {
    // The cast to unsigned char matters for bytes from 0x80 on: as a signed char they would be
    // negative and pass the test for control characters below, so UTF-8 text would come out
    // escaped.
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static constexpr char k_hex[] = "0123456789abcdef";
                    out += "\\u{";
                    if (c >= 0x10) {
                        out.push_back(k_hex[c >> 4]);
                    }
                    out.push_back(k_hex[c & 0xF]);
                    out += "}";
                } else {
                    out.push_back(ch);
                }
                break;
        }
    }
    out += "\"";
    return out;
}

// The text for a number in an error message, with the value in backquotes. It shows the kind the
// number was stored as, so an integer too large for 64 bits, which parse_number() turns into a
// double, is described as floating point.
std::string describe_number(const JsonNumber& n) {
    switch (n.kind) {
        case JsonNumber::Kind::unsigned_integer:
            return "integer `" + std::to_string(n.u) + "`";
        case JsonNumber::Kind::signed_integer:
            return "integer `" + std::to_string(n.i) + "`";
        case JsonNumber::Kind::floating:
            return "floating point `" + format_json_double(n.f) + "`";
    }
    return {};
}

// Scalars are described with their value, containers by their kind alone, so the message does not
// grow with the size of an array or object. The words match those that invalid_type() uses for
// text input, so both modes report a mismatch alike.
std::string describe(const JsonValue& v) {
    switch (v.type()) {
        case JsonType::null:
            return "null";
        case JsonType::boolean:
            return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case JsonType::number:
            return describe_number(v.as_number());
        case JsonType::string:
            return "string " + debug_quoted(v.as_string());
        case JsonType::array:
            return "sequence";
        case JsonType::object:
            return "map";
    }
    return {};
}

// For a value of the wrong kind, such as a string where a number is wanted. With found "null" and
// expected "a string" it gives "invalid type: null, expected a string".
std::string type_message(std::string_view found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += found;
    text += ", expected ";
    text += expected;
    return text;
}

// For a value of the right kind that does not fit the target's range: 70000 read as u16 gives
// "invalid value: integer `70000`, expected u16".
std::string value_message(std::string_view found, std::string_view expected) {
    std::string text = "invalid value: ";
    text += found;
    text += ", expected ";
    text += expected;
    return text;
}

}  // namespace

JsonReader::JsonReader(std::string_view text, JsonReaderOptions options) : m_options(options), m_text(text) {}

// Keeps the address of the tree, not a copy: the value must outlive the reader and stay unchanged
// while it is being read.
JsonReader::JsonReader(const JsonValue& value, JsonReaderOptions options)
    : m_options(options), m_value_mode(true), m_pending(&value) {}

// --- positions and errors ----------------------------------------------------------------------------

std::string JsonReader::error_at(std::size_t index, std::string_view message) const {
    std::string text(message);
    // A tree has no text to point into, so in value mode the message stands alone.
    if (m_value_mode) {
        return text;
    }
    // Line and column are counted afresh from the start of the text, which costs time only when an
    // error is made. The column is the number of bytes between the start of the line and index, so
    // an index just past a byte gives that byte's column, counted from 1.
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (m_text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(index - line_start);
    return text;
}

std::string JsonReader::error(std::string_view message) const {
    // m_pos is already past the last byte taken, so the reported column is that of this byte.
    // Methods that take a byte before rejecting it therefore use error(), and those that only
    // looked at it use peek_error().
    return error_at(m_pos, message);
}

// The position of the byte looked at but not yet taken.
std::string JsonReader::peek_error(std::string_view message) const {
    // In "[1 2]" the missing comma is noticed with m_pos 3, at the "2"; index 4 then gives column
    // 4, the place of the "2". At the end of the text there is no next byte, so the index is held
    // at the text's size.
    return error_at(std::min(m_text.size(), m_pos + 1), message);
}

// The one place that keeps m_line and m_line_start up to date. That is enough, because a raw line
// break is accepted nowhere but between tokens: parse_string() rejects control characters.
void JsonReader::skip_ws() {
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c == '\n') {
            ++m_line;
            m_line_start = m_pos + 1;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            return;
        }
        ++m_pos;
    }
}

// The ":" between a key and its value is read only when the value is, so that a repeated key is reported
// at the key.
Status JsonReader::before_value() {
    if (m_need_colon) {
        skip_ws();
        if (m_pos == m_text.size()) {
            return fail(peek_error(k_eof_object));
        }
        if (m_text[m_pos] != ':') {
            return fail(peek_error("expected `:`"));
        }
        ++m_pos;
        // Cleared as soon as the colon is taken, so that a second peek() before the same value
        // does not ask for another one.
        m_need_colon = false;
    }
    skip_ws();
    return ok();
}

// --- scalars -----------------------------------------------------------------------------------------

Result<JsonType> JsonReader::peek() {
    // In both modes the value itself stays where it is, so peek() can be repeated and the read
    // methods can call it again after their caller did. In text mode it leaves m_pos at the first
    // byte of the value, which the parse methods rely on.
    if (m_value_mode) {
        if (m_pending == nullptr) {
            return fail(std::string(k_eof_value));
        }
        return m_pending->type();
    }
    VARDOK_TRY(before_value());
    if (m_pos == m_text.size()) {
        return fail(peek_error(k_eof_value));
    }
    // Only the first byte is looked at: "nope" is announced as null here and fails later, when
    // parse_ident() compares the remaining letters.
    switch (m_text[m_pos]) {
        case 'n':
            return JsonType::null;
        case 't':
        case 'f':
            return JsonType::boolean;
        case '"':
            return JsonType::string;
        case '[':
            return JsonType::array;
        case '{':
            return JsonType::object;
        default:
            if (m_text[m_pos] == '-' || is_digit(m_text[m_pos])) {
                return JsonType::number;
            }
            return fail(peek_error("expected value"));
    }
}

// Compares the rest of null, true or false after the caller has taken the first letter. What
// follows the word is not looked at here: in "nullx" the "x" is met by the next step, which finds
// no comma, bracket or end of text.
Status JsonReader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        if (m_pos == m_text.size()) {
            return fail(error(k_eof_value));
        }
        const char c = m_text[m_pos++];
        if (c != expected) {
            return fail(error("expected ident"));
        }
    }
    return ok();
}

Result<std::uint16_t> JsonReader::parse_hex4() {
    // With fewer than four bytes left the string cannot be complete, whatever those bytes are.
    // Moving to the end first makes the error point there.
    if (m_text.size() - m_pos < 4) {
        m_pos = m_text.size();
        return fail(error(k_eof_string));
    }
    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(m_text[m_pos++]);
        if (digit < 0) {
            return fail(error("invalid escape"));
        }
        // Each digit shifts the earlier ones up by four bits: "00e9" runs through 0, 0, 0xE and
        // ends as 0xE9.
        value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    return value;
}

Status JsonReader::parse_escape(std::string& out) {
    if (m_pos == m_text.size()) {
        return fail(error(k_eof_string));
    }
    const char c = m_text[m_pos++];
    switch (c) {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return ok();
        case 'b':
            out.push_back('\b');
            return ok();
        case 'f':
            out.push_back('\f');
            return ok();
        case 'n':
            out.push_back('\n');
            return ok();
        case 'r':
            out.push_back('\r');
            return ok();
        case 't':
            out.push_back('\t');
            return ok();
        case 'u':
            break;
        default:
            return fail(error("invalid escape"));
    }
    std::uint16_t first{};
    VARDOK_TRY_ASSIGN(first, parse_hex4());
    // A value from 0xDC00 to 0xDFFF is the second half of a surrogate pair and has no meaning
    // without a first half before it.
    if (first >= 0xDC00 && first <= 0xDFFF) {
        return fail(error("lone leading surrogate in hex escape"));
    }
    // Outside the surrogate range the four digits are the code point itself.
    if (first < 0xD800 || first > 0xDBFF) {
        append_utf8(out, first);
        return ok();
    }
    for (const char expected : {'\\', 'u'}) {
        if (m_pos == m_text.size()) {
            return fail(error(k_eof_string));
        }
        if (m_text[m_pos++] != expected) {
            return fail(error("unexpected end of hex escape"));
        }
    }
    std::uint16_t second{};
    VARDOK_TRY_ASSIGN(second, parse_hex4());
    if (second < 0xDC00 || second > 0xDFFF) {
        return fail(error("lone leading surrogate in hex escape"));
    }
    append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) + (second - 0xDC00));
    return ok();
}

// At the opening quote.
Status JsonReader::parse_string(std::string& out) {
    // Cleared here so that callers can pass the same string again and again, as the loops over
    // object keys do, even after its content was moved away. On failure out may hold the part
    // decoded so far.
    out.clear();
    ++m_pos;
    while (true) {
        // Plain bytes are gathered as one run up to a quote, a backslash, a control character or
        // the end of the text, then checked and appended together. Escapes are decoded in between.
        const std::size_t start = m_pos;
        while (m_pos < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"' || c == '\\' || c < 0x20) {
                break;
            }
            ++m_pos;
        }
        // A run between escapes never splits a character: every byte of a multi-byte character is >= 0x80.
        const auto run = m_text.substr(start, m_pos - start);
        if (!is_valid_utf8(run)) {
            return fail(error("invalid unicode code point"));
        }
        out += run;
        if (m_pos == m_text.size()) {
            return fail(error(k_eof_string));
        }
        const char c = m_text[m_pos++];
        if (c == '"') {
            return ok();
        }
        if (c == '\\') {
            VARDOK_TRY(parse_escape(out));
            continue;
        }
        // The scan stops at a quote, a backslash or a byte below 0x20, and the first two are dealt
        // with above, so this byte is a control character.
        return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
}

// At "-" or a digit.
Status JsonReader::parse_number(JsonNumber& out) {
    // First walks over the token to enforce the JSON grammar, then converts it: an integer that
    // fits 64 bits stays exact, anything else becomes a double. The walk is needed because
    // std::from_chars alone would take forms that JSON forbids, such as "01" or "1.".
    const std::size_t start = m_pos;
    const bool negative = m_text[m_pos] == '-';
    if (negative) {
        ++m_pos;
    }
    if (m_pos == m_text.size()) {
        return fail(error(k_eof_value));
    }
    // A leading zero must be the whole integer part: "0" and "0.5" pass, "01" fails at the "1".
    if (m_text[m_pos] == '0') {
        ++m_pos;
        if (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
            return fail(peek_error("invalid number"));
        }
    } else if (is_digit(m_text[m_pos])) {
        while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
            ++m_pos;
        }
    } else {
        // The offending byte is taken first so that error() gives its column: "-x" is reported at
        // column 2.
        ++m_pos;
        return fail(error("invalid number"));
    }
    const std::size_t integer_end = m_pos;
    // Used after the point and after the exponent's sign: at least one digit must follow, so "1."
    // and "1e+" fail.
    auto digits_after = [&]() -> Status {
        if (m_pos == m_text.size()) {
            return fail(peek_error(k_eof_value));
        }
        if (!is_digit(m_text[m_pos])) {
            return fail(peek_error("invalid number"));
        }
        while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
            ++m_pos;
        }
        return ok();
    };
    bool floating = false;
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
        ++m_pos;
        VARDOK_TRY(digits_after());
        floating = true;
    }
    if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        ++m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) {
            ++m_pos;
        }
        VARDOK_TRY(digits_after());
        floating = true;
    }
    const auto token = m_text.substr(start, m_pos - start);
    if (!floating) {
        // The digits without their sign, since the magnitude is parsed as an unsigned number. This
        // way the full range of u64 is available to positive integers. If the digits overflow it,
        // as 18446744073709551616 does, the token falls through to the conversion to double.
        const auto digits =
            m_text.substr(negative ? start + 1 : start, integer_end - (negative ? start + 1 : start));
        std::uint64_t magnitude = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            if (!negative) {
                out = JsonNumber::of_u64(magnitude);
                return ok();
            }
            // "-0" and integers below the range of i64 are doubles.
            if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
                // The subtraction is done in unsigned arithmetic, where wrapping is well defined.
                // For a magnitude of 2^63 it gives 2^63 again, which the cast turns into the
                // smallest i64, a value that could not be had by negating a positive i64.
                out = JsonNumber{JsonNumber::Kind::signed_integer, 0,
                                 static_cast<std::int64_t>(0 - magnitude), 0};
                return ok();
            }
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // std::from_chars reports too large and too small with the same code, so the code below finds
    // out which it was. Writing the number as 0.d... times a power of ten, it works out that
    // power: above zero means too large, otherwise too small. A rough figure is enough, because a
    // number out of the range of double lies very far from 1.
    if (ec == std::errc::result_out_of_range) {
        // Too small is zero; too large is an error. Decide by the decimal magnitude.
        long long exponent = 0;
        const auto e_at = token.find_first_of("eE");
        if (e_at != std::string_view::npos) {
            auto exp_text = token.substr(e_at + 1);
            // std::from_chars accepts a leading "-" but no "+", which JSON allows in an exponent.
            if (!exp_text.empty() && exp_text.front() == '+') {
                exp_text.remove_prefix(1);
            }
            const auto [p, exp_ec] =
                std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
            (void)p;
            // Beyond any count of digits the text can hold, an exponent only says "huge" or
            // "tiny"; clamping keeps the sums below from overflowing.
            constexpr long long k_exponent_limit = std::numeric_limits<long long>::max() / 4;
            if (exp_ec == std::errc::result_out_of_range) {
                exponent = exp_text.front() == '-' ? -k_exponent_limit : k_exponent_limit;
            }
            exponent = std::clamp(exponent, -k_exponent_limit, k_exponent_limit);
        }
        const auto mantissa = token.substr(
            negative ? 1 : 0, (e_at == std::string_view::npos ? token.size() : e_at) - (negative ? 1 : 0));
        const auto point = mantissa.find('.');
        const auto whole = mantissa.substr(0, point);
        // Digits before the point without leading zeros. When the part is all zeros,
        // find_first_not_of() returns npos, which std::min turns into the size, giving 0 digits.
        const auto whole_digits =
            static_cast<long long>(whole.size() - std::min(whole.find_first_not_of('0'), whole.size()));
        long long magnitude = 0;
        if (whole_digits > 0) {
            // For 1e400 this is 1 + 400 = 401, an error; for 1e-400 it is 1 - 400 = -399, so the
            // value becomes zero.
            magnitude = whole_digits + exponent;
        } else {
            const auto fraction =
                point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
            const auto zeros =
                static_cast<long long>(std::min(fraction.find_first_not_of('0'), fraction.size()));
            // Zeros right after the point lower the magnitude: 0.001e400 has two of them and gives
            // 400 - 2 = 398, which is still too large.
            magnitude = exponent - zeros;
        }
        // A mantissa of nothing but zeros is zero whatever its exponent, so it must not be
        // reported as too large.
        const bool zero = mantissa.find_first_not_of("0.") == std::string_view::npos;
        if (magnitude > 0 && !zero) {
            return fail(error("number out of range"));
        }
        // Keeps the sign of a number that was too small to hold: -1e-400 gives -0.0.
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != token.data() + token.size()) {
        return fail(error("invalid number"));
    }
    out = JsonNumber::of_f64(value);
    return ok();
}

std::string JsonReader::invalid_type(std::string_view expected) {
    if (m_value_mode) {
        if (m_pending == nullptr) {
            return std::string(k_eof_value);
        }
        const auto text = type_message(describe(*m_pending), expected);
        m_pending = nullptr;
        return text;
    }
    auto type = peek();
    if (!type) {
        return std::move(type).error();
    }
    std::string found;
    switch (*type) {
        case JsonType::null:
            ++m_pos;
            if (auto s = parse_ident("ull"); !s) {
                return std::move(s).error();
            }
            found = "null";
            break;
        case JsonType::boolean: {
            const bool value = m_text[m_pos++] == 't';
            if (auto s = parse_ident(value ? "rue" : "alse"); !s) {
                return std::move(s).error();
            }
            found = value ? "boolean `true`" : "boolean `false`";
            break;
        }
        case JsonType::number: {
            JsonNumber n;
            if (auto s = parse_number(n); !s) {
                return std::move(s).error();
            }
            found = describe_number(n);
            break;
        }
        case JsonType::string: {
            std::string s;
            if (auto parsed = parse_string(s); !parsed) {
                return std::move(parsed).error();
            }
            found = "string " + debug_quoted(s);
            break;
        }
        // For a container m_pos stays at the opening bracket: its kind is all the message needs,
        // so the content is not parsed.
        case JsonType::array:
            found = "sequence";
            break;
        case JsonType::object:
            found = "map";
            break;
    }
    return error(type_message(found, expected));
}

// The common step of the value-mode reads: checks the type of the pending value, clears m_pending
// and hands the value out. The pointer leads into the tree the reader was made from, so it stays
// good after further reads.
Result<const JsonValue*> JsonReader::take(JsonType type, std::string_view expected) {
    if (m_pending == nullptr) {
        return fail(std::string(k_eof_value));
    }
    if (m_pending->type() != type) {
        return fail(invalid_type(expected));
    }
    const JsonValue* value = m_pending;
    m_pending = nullptr;
    return value;
}

Status JsonReader::read_null() {
    if (m_value_mode) {
        VARDOK_TRY(take(JsonType::null, "unit"));
        return ok();
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    if (type != JsonType::null) {
        return fail(invalid_type("unit"));
    }
    ++m_pos;
    return parse_ident("ull");
}

// Lets a caller handle an optional value: on true the null has been taken, on false the value is
// still there to be read with another method.
Result<bool> JsonReader::read_null_if_present() {
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    if (type != JsonType::null) {
        return false;
    }
    VARDOK_TRY(read_null());
    return true;
}

Status JsonReader::read_bool(bool& out) {
    if (m_value_mode) {
        const JsonValue* v{};
        VARDOK_TRY_ASSIGN(v, take(JsonType::boolean, "a boolean"));
        out = v->as_bool();
        return ok();
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    if (type != JsonType::boolean) {
        return fail(invalid_type("a boolean"));
    }
    // peek() reports a boolean for "t" or "f" alone, so one comparison settles the value before
    // the remaining letters are checked.
    out = m_text[m_pos++] == 't';
    return parse_ident(out ? "rue" : "alse");
}

Status JsonReader::read_string(std::string& out) {
    if (m_value_mode) {
        const JsonValue* v{};
        VARDOK_TRY_ASSIGN(v, take(JsonType::string, "a string"));
        out = v->as_string();
        return ok();
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    if (type != JsonType::string) {
        return fail(invalid_type("a string"));
    }
    return parse_string(out);
}

// The text in expected is for the error message alone; a number of any kind is accepted, and the
// callers decide which kinds and ranges they allow.
Status JsonReader::read_number(JsonNumber& out, std::string_view expected) {
    if (m_value_mode) {
        const JsonValue* v{};
        VARDOK_TRY_ASSIGN(v, take(JsonType::number, expected));
        out = v->as_number();
        return ok();
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    if (type != JsonType::number) {
        return fail(invalid_type(expected));
    }
    return parse_number(out);
}

// A negative integer is of the right kind but out of range and gives "invalid value"; a floating
// number gives "invalid type", even if it has no fractional part, as in 1.0. Integers beyond the
// range of u64 were stored as doubles and therefore end in the second group.
Status JsonReader::read_unsigned(std::uint64_t max, std::string_view name, std::uint64_t& out) {
    JsonNumber n;
    VARDOK_TRY(read_number(n, name));
    switch (n.kind) {
        case JsonNumber::Kind::unsigned_integer:
            if (n.u > max) {
                return fail(error(value_message(describe_number(n), name)));
            }
            out = n.u;
            return ok();
        case JsonNumber::Kind::signed_integer:
            return fail(error(value_message(describe_number(n), name)));
        case JsonNumber::Kind::floating:
            break;
    }
    return fail(error(type_message(describe_number(n), name)));
}

// Non-negative integers arrive as the unsigned kind and negative ones as the signed kind, so each
// bound is checked in its own branch. The first one compares with max as an unsigned number, which
// requires max not to be negative.
Status JsonReader::read_signed(std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out) {
    JsonNumber n;
    VARDOK_TRY(read_number(n, name));
    switch (n.kind) {
        case JsonNumber::Kind::unsigned_integer:
            if (n.u > static_cast<std::uint64_t>(max)) {
                return fail(error(value_message(describe_number(n), name)));
            }
            out = static_cast<std::int64_t>(n.u);
            return ok();
        case JsonNumber::Kind::signed_integer:
            if (n.i < min) {
                return fail(error(value_message(describe_number(n), name)));
            }
            // parse_number() uses the signed kind for numbers below zero only, so no upper bound
            // has to be checked here.
            out = n.i;
            return ok();
        case JsonNumber::Kind::floating:
            break;
    }
    return fail(error(type_message(describe_number(n), name)));
}

Status JsonReader::read_u16(std::uint16_t& out) {
    std::uint64_t v = 0;
    // The limit passed here is what makes the narrowing cast below keep the value.
    VARDOK_TRY(read_unsigned(std::numeric_limits<std::uint16_t>::max(), "u16", v));
    out = static_cast<std::uint16_t>(v);
    return ok();
}

Status JsonReader::read_u32(std::uint32_t& out) {
    std::uint64_t v = 0;
    VARDOK_TRY(read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32", v));
    out = static_cast<std::uint32_t>(v);
    return ok();
}

Status JsonReader::read_u64(std::uint64_t& out) {
    return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

Status JsonReader::read_i32(std::int32_t& out) {
    std::int64_t v = 0;
    VARDOK_TRY(read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                           "i32", v));
    out = static_cast<std::int32_t>(v);
    return ok();
}

Status JsonReader::read_i64(std::int64_t& out) {
    return read_signed(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                       "i64", out);
}

Status JsonReader::read_f64(double& out) {
    JsonNumber n;
    VARDOK_TRY(read_number(n, "f64"));
    // Integers are accepted as well and converted; above 2^53 a double cannot hold each of them
    // exactly, so low digits may be lost.
    out = n.as_f64();
    return ok();
}

// --- containers --------------------------------------------------------------------------------------

// At the opening bracket, which is taken.
Status JsonReader::enter(bool object) {
    ++m_pos;
    // Checked before the frame is added, so max_depth is the number of containers that may be open
    // at once: with 2, "[[" is accepted and a third bracket fails. As read_value() and
    // skip_value() call themselves once per level, this also bounds their use of the stack.
    if (m_frames.size() >= m_options.max_depth) {
        return fail(peek_error("recursion limit exceeded"));
    }
    // The second member marks that no element has been seen yet, so step_in_container() does not
    // ask for a comma before the first.
    m_frames.push_back({object, true});
    return ok();
}

Status JsonReader::begin_object(std::string_view expected) {
    if (m_value_mode) {
        const JsonValue* v{};
        VARDOK_TRY_ASSIGN(v, take(JsonType::object, expected));
        if (m_value_frames.size() >= m_options.max_depth) {
            return fail(std::string("recursion limit exceeded"));
        }
        // The frame holds the container and the index of the next member. next_key() moves through
        // it and removes it at the end.
        m_value_frames.push_back({v, 0});
        return ok();
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    if (type != JsonType::object) {
        return fail(invalid_type(expected));
    }
    return enter(true);
}

Status JsonReader::begin_array(std::string_view expected) {
    if (m_value_mode) {
        const JsonValue* v{};
        VARDOK_TRY_ASSIGN(v, take(JsonType::array, expected));
        if (m_value_frames.size() >= m_options.max_depth) {
            return fail(std::string("recursion limit exceeded"));
        }
        m_value_frames.push_back({v, 0});
        return ok();
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    if (type != JsonType::array) {
        return fail(invalid_type(expected));
    }
    return enter(false);
}

// Moves to the next member and stores its key; false means that the object has ended and is
// closed. In text mode the caller must read or skip the value before the next call, since the text
// continues with its colon. Repeated keys are handed out one after the other; noticing them is up
// to the caller.
Result<bool> JsonReader::next_key(std::string& key) {
    if (m_value_mode) {
        if (m_value_frames.empty()) {
            return fail(std::string(k_eof_object));
        }
        auto& frame = m_value_frames.back();
        const auto& members = frame.container->members();
        if (frame.next == members.size()) {
            m_value_frames.pop_back();
            // Drops a last member's value that the caller did not read, so that it is not taken
            // for the value following the object.
            m_pending = nullptr;
            return false;
        }
        key = members[frame.next].key;
        // Replaces whatever was pending, so in value mode a member left unread is simply passed
        // over.
        m_pending = &members[frame.next].value;
        ++frame.next;
        return true;
    }
    if (m_frames.empty() || !m_frames.back().object) {
        return fail(error(k_eof_object));
    }
    bool more = false;
    VARDOK_TRY_ASSIGN(more, step_in_container('}', k_eof_object, "expected `,` or `}`"));
    if (!more) {
        return false;
    }
    // step_in_container() returns true only with m_pos on an existing byte, so this access needs
    // no check for the end of the text.
    if (m_text[m_pos] != '"') {
        return fail(peek_error("key must be a string"));
    }
    VARDOK_TRY(parse_string(key));
    m_need_colon = true;
    return true;
}

// The counterpart of next_key() for arrays: true means that an element is ready to be read or
// skipped, false that the array has ended and is closed.
Result<bool> JsonReader::next_element() {
    if (m_value_mode) {
        if (m_value_frames.empty()) {
            return fail(std::string(k_eof_list));
        }
        auto& frame = m_value_frames.back();
        const auto& elements = frame.container->elements();
        if (frame.next == elements.size()) {
            m_value_frames.pop_back();
            m_pending = nullptr;
            return false;
        }
        m_pending = &elements[frame.next];
        ++frame.next;
        return true;
    }
    if (m_frames.empty() || m_frames.back().object) {
        return fail(error(k_eof_list));
    }
    return step_in_container(']', k_eof_list, "expected `,` or `]`");
}

// Finds what follows in the innermost open container: its closing bracket, which is taken and ends
// the container, or a further member, at whose first byte m_pos is left. Whether that byte can
// start a key or a value is checked by whoever reads it.
Result<bool> JsonReader::step_in_container(char close, std::string_view eof_message,
                                           std::string_view expected) {
    skip_ws();
    auto& frame = m_frames.back();
    if (m_pos == m_text.size()) {
        return fail(peek_error(eof_message));
    }
    char c = m_text[m_pos];
    if (c == close) {
        ++m_pos;
        // This leaves the reference frame dangling, so it must not be used after this line.
        m_frames.pop_back();
        return false;
    }
    // Before the first member a comma is not taken: "[," goes on with m_pos at the comma, and
    // reading the element then fails with "expected value".
    if (c == ',' && !frame.first) {
        ++m_pos;
        skip_ws();
        if (m_pos == m_text.size()) {
            return fail(peek_error(k_eof_value));
        }
        c = m_text[m_pos];
    } else if (frame.first) {
        frame.first = false;
    } else {
        return fail(peek_error(expected));
    }
    // The closing bracket was ruled out above, so it can be met here only after a comma, as in
    // "[1,]".
    if (c == close) {
        return fail(peek_error("trailing comma"));
    }
    return true;
}

// Passes over one value of any type. In text mode the value is still parsed in full, so a syntax
// error or too deep nesting inside it fails as it would in a read; in value mode dropping the
// pointer is enough.
Status JsonReader::skip_value() {
    if (m_value_mode) {
        if (m_pending == nullptr) {
            return fail(std::string(k_eof_value));
        }
        m_pending = nullptr;
        return ok();
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    switch (type) {
        case JsonType::null:
            return read_null();
        case JsonType::boolean: {
            bool ignored = false;
            return read_bool(ignored);
        }
        case JsonType::number: {
            JsonNumber ignored;
            return parse_number(ignored);
        }
        case JsonType::string: {
            std::string ignored;
            return parse_string(ignored);
        }
        case JsonType::array: {
            // enter() adds the frame and the call of next_element() that returns false removes it,
            // so after a successful skip the outer container is the innermost one again.
            VARDOK_TRY(enter(false));
            while (true) {
                bool more{};
                VARDOK_TRY_ASSIGN(more, next_element());
                if (!more) {
                    return ok();
                }
                VARDOK_TRY(skip_value());
            }
        }
        case JsonType::object: {
            VARDOK_TRY(enter(true));
            std::string key;
            while (true) {
                bool more{};
                VARDOK_TRY_ASSIGN(more, next_key(key));
                if (!more) {
                    return ok();
                }
                VARDOK_TRY(skip_value());
            }
        }
    }
    return ok();
}

// Builds the tree of one value, calling itself for the members of containers. In value mode the
// pending value is copied, so the result does not depend on the source tree.
Result<JsonValue> JsonReader::read_value() {
    if (m_value_mode) {
        if (m_pending == nullptr) {
            return fail(std::string(k_eof_value));
        }
        JsonValue copy = *m_pending;
        m_pending = nullptr;
        return copy;
    }
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, peek());
    // Taken after peek(), which has moved over whitespace and the colon, and before the value is
    // parsed, so it is the place of the value's first byte. In {"a": 5} the 5 has index 6 and thus
    // column 7.
    const JsonPosition position{m_line, m_pos - m_line_start + 1};
    JsonValue out;
    switch (type) {
        case JsonType::null:
            VARDOK_TRY(read_null());
            break;
        case JsonType::boolean: {
            bool v = false;
            VARDOK_TRY(read_bool(v));
            out = JsonValue::boolean(v);
            break;
        }
        case JsonType::number: {
            JsonNumber n;
            VARDOK_TRY(parse_number(n));
            out = JsonValue::number(n);
            break;
        }
        case JsonType::string: {
            std::string s;
            VARDOK_TRY(parse_string(s));
            out = JsonValue::string(std::move(s));
            break;
        }
        case JsonType::array: {
            VARDOK_TRY(enter(false));
            out = JsonValue::array();
            while (true) {
                bool more{};
                VARDOK_TRY_ASSIGN(more, next_element());
                if (!more) {
                    break;
                }
                JsonValue element{};
                VARDOK_TRY_ASSIGN(element, read_value());
                out.push(std::move(element));
            }
            break;
        }
        case JsonType::object: {
            VARDOK_TRY(enter(true));
            out = JsonValue::object();
            std::string key;
            while (true) {
                bool more{};
                VARDOK_TRY_ASSIGN(more, next_key(key));
                if (!more) {
                    break;
                }
                JsonValue member{};
                VARDOK_TRY_ASSIGN(member, read_value());
                // Members are appended in the order of the text without a look at earlier keys, so
                // a repeated key is kept twice. The moved-from key is fit for reuse because
                // parse_string() clears it first.
                out.members().push_back({std::move(key), std::move(member)});
            }
            break;
        }
    }
    out.set_position(position);
    return out;
}

// To be called after the outermost value was read. It rejects anything but whitespace behind it,
// so "1 2" fails at the "2"; a tree has nothing behind its root.
Status JsonReader::finish() {
    if (m_value_mode) {
        return ok();
    }
    skip_ws();
    if (m_pos < m_text.size()) {
        return fail(peek_error("trailing characters"));
    }
    return ok();
}

// --- helpers -----------------------------------------------------------------------------------------

Result<JsonValue> parse_json(std::string_view text, JsonReaderOptions options) {
    JsonReader reader(text, options);
    JsonValue value{};
    VARDOK_TRY_ASSIGN(value, reader.read_value());
    VARDOK_TRY(reader.finish());
    return value;
}

// The wording depends on the number of words: "expected `a`" for one, "expected `a` or `b`" for
// two, "expected one of `a`, `b`, `c`" from three on.
std::string unknown_variant_message(std::string_view word, std::span<const std::string_view> words) {
    std::string text = "unknown variant `";
    text += word;
    text += "`, ";
    if (words.empty()) {
        text += "there are no variants";
        return text;
    }
    text += "expected ";
    if (words.size() == 1) {
        text += "`" + std::string(words[0]) + "`";
    } else if (words.size() == 2) {
        text += "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
    } else {
        text += "one of ";
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) {
                text += ", ";
            }
            text += "`" + std::string(words[i]) + "`";
        }
    }
    return text;
}

// Accepts a variant without data in two forms, "word" or {"word": null}, and returns the index of
// the word in words. The caller maps that index to its own type, so the order of words must agree
// with that mapping.
Result<std::size_t> read_json_variant_index(JsonReader& reader, std::span<const std::string_view> words,
                                            std::string_view expected) {
    auto find = [&](const std::string& word) -> Result<std::size_t> {
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] == word) {
                return i;
            }
        }
        return fail(reader.error(unknown_variant_message(word, words)));
    };
    constexpr std::string_view k_single_key = "invalid value: map, expected map with a single key";
    JsonType type{};
    VARDOK_TRY_ASSIGN(type, reader.peek());
    if (type == JsonType::string) {
        std::string word;
        VARDOK_TRY(reader.read_string(word));
        return find(word);
    }
    if (type != JsonType::object) {
        return fail(reader.invalid_type(expected));
    }
    VARDOK_TRY(reader.begin_object(expected));
    std::string word;
    bool has_key{};
    VARDOK_TRY_ASSIGN(has_key, reader.next_key(word));
    if (!has_key) {
        return fail(reader.error(k_single_key));
    }
    std::size_t index{};
    // The word is looked up before its value is read. Since the colon is still untaken at this
    // point, an unknown word is reported at the key.
    VARDOK_TRY_ASSIGN(index, find(word));
    VARDOK_TRY(reader.read_null());
    std::string more_key;
    bool more{};
    // This call is needed even though no second key is wanted: it takes the closing brace and so
    // leaves the reader behind the whole object.
    VARDOK_TRY_ASSIGN(more, reader.next_key(more_key));
    if (more) {
        return fail(reader.error(k_single_key));
    }
    return index;
}

namespace json_detail {

// Expects that next_element() has just returned true, so one element beyond the read ones is
// waiting. It skips to the end of the array to count the rest: with read = 3 and five elements in
// the text it reports "invalid length 5". If a skipped element is malformed, that error is
// returned instead.
std::string too_long(JsonReader& reader, std::size_t read) {
    std::size_t count = read;
    while (true) {
        if (auto skipped = reader.skip_value(); !skipped) {
            return std::move(skipped).error();
        }
        ++count;
        auto more = reader.next_element();
        if (!more) {
            return std::move(more).error();
        }
        if (!*more) {
            break;
        }
    }
    return reader.error("invalid length " + std::to_string(count) + ", expected fewer elements in array");
}

// Here the array has ended early, so read is already its full length and nothing is left to skip.
std::string too_short(const JsonReader& reader, std::size_t read, std::string_view expected) {
    return reader.error("invalid length " + std::to_string(read) + ", expected " + std::string(expected));
}

// Puts the name in backquotes after the text: "missing field" and "port" give "missing field
// `port`", followed in text mode by the position.
std::string field_error(const JsonReader& reader, std::string_view what, std::string_view name) {
    std::string text(what);
    text += " `";
    text += name;
    text += "`";
    return reader.error(text);
}

}  // namespace json_detail

// --- typed reading -----------------------------------------------------------------------------------

Status json_read(JsonReader& reader, bool& out) {
    return reader.read_bool(out);
}

Status json_read(JsonReader& reader, std::string& out) {
    return reader.read_string(out);
}

Status json_read(JsonReader& reader, std::filesystem::path& out) {
    std::string text;
    VARDOK_TRY(reader.read_string(text));
    try {
        // Going through std::u8string makes the path take the bytes as UTF-8 on every platform; a
        // plain std::string would be read in the platform's narrow encoding. Making the path can
        // throw, and the handler turns that into an ordinary error with a position.
        out = std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (const std::exception& e) {
        return fail(reader.error(e.what()));
    }
    return ok();
}

Status json_read(JsonReader& reader, std::uint16_t& out) {
    return reader.read_u16(out);
}

Status json_read(JsonReader& reader, std::uint32_t& out) {
    return reader.read_u32(out);
}

Status json_read(JsonReader& reader, std::uint64_t& out) {
    return reader.read_u64(out);
}

Status json_read(JsonReader& reader, std::int32_t& out) {
    return reader.read_i32(out);
}

Status json_read(JsonReader& reader, std::int64_t& out) {
    return reader.read_i64(out);
}

Status json_read(JsonReader& reader, double& out) {
    return reader.read_f64(out);
}

Status json_read(JsonReader& reader, JsonValue& out) {
    // Takes the next value whatever its type, for fields whose content is interpreted later or
    // passed on as it is.
    VARDOK_TRY_ASSIGN(out, reader.read_value());
    return ok();
}

}  // namespace vardok::util
