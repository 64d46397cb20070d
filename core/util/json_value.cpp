/*
 * Builds, searches, compares and sorts JSON trees, and lays out a double as JSON text. The
 * factories set a type tag and at most one payload, leaving the rest at its defaults, so equality
 * checks the tag first and then the one payload it selects. Lookup and replacement both act on the
 * first member of a name, and sorting keeps that member first among its equals.
 */
#include "core/util/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace vardok::util {

// Values from 0 up share one integer form, so of_i64(5) equals of_u64(5); equality would reject
// them if their kinds differed.
JsonNumber JsonNumber::of_i64(std::int64_t v) {
    if (v >= 0) {
        return of_u64(static_cast<std::uint64_t>(v));
    }
    return {Kind::signed_integer, 0, v, 0};
}

double JsonNumber::as_f64() const {
    switch (kind) {
        case Kind::unsigned_integer:
            return static_cast<double>(u);
        case Kind::signed_integer:
            return static_cast<double>(i);
        case Kind::floating:
            return f;
    }
    return f;
}

bool operator==(const JsonNumber& a, const JsonNumber& b) {
    // Kinds are not converted: integer 1 and floating 1.0 are unequal.
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case JsonNumber::Kind::unsigned_integer:
            return a.u == b.u;
        case JsonNumber::Kind::signed_integer:
            return a.i == b.i;
        case JsonNumber::Kind::floating:
            // The second half holds when both are NaN, which is unequal to itself. 0.0 and -0.0
            // compare equal although they are written differently.
            return a.f == b.f || (a.f != a.f && b.f != b.f);
    }
    return false;
}

JsonValue JsonValue::boolean(bool v) {
    JsonValue out;
    out.m_type = JsonType::boolean;
    out.m_bool = v;
    return out;
}

JsonValue JsonValue::number(JsonNumber v) {
    JsonValue out;
    out.m_type = JsonType::number;
    out.m_number = v;
    return out;
}

JsonValue JsonValue::string(std::string v) {
    JsonValue out;
    out.m_type = JsonType::string;
    out.m_string = std::move(v);
    return out;
}

JsonValue JsonValue::array() {
    JsonValue out;
    out.m_type = JsonType::array;
    return out;
}

JsonValue JsonValue::object() {
    JsonValue out;
    out.m_type = JsonType::object;
    return out;
}

// The pointer goes into m_members, so appending or sorting members can leave it dangling or on
// another member.
const JsonValue* JsonValue::find(std::string_view key) const {
    for (const auto& member : m_members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) {
    for (auto& member : m_members) {
        if (member.key == key) {
            return &member.value;
        }
    }
    return nullptr;
}

void JsonValue::push(JsonValue v) {
    m_elements.push_back(std::move(v));
}

void JsonValue::set(std::string key, JsonValue v) {
    // Later duplicates of the key stay untouched. The type tag is not changed here, so call this
    // on an object.
    if (auto* existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    m_members.push_back({std::move(key), std::move(v)});
}

void JsonValue::sort_members() {
    // Stability matters for duplicate keys: find() still returns the same one afterwards.
    std::stable_sort(m_members.begin(), m_members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
    for (auto& member : m_members) {
        member.value.sort_members();
    }
    for (auto& element : m_elements) {
        element.sort_members();
    }
}

bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.m_type != b.m_type) {
        return false;
    }
    switch (a.m_type) {
        case JsonType::null:
            return true;
        case JsonType::boolean:
            return a.m_bool == b.m_bool;
        case JsonType::number:
            return a.m_number == b.m_number;
        case JsonType::string:
            return a.m_string == b.m_string;
        case JsonType::array:
            return a.m_elements == b.m_elements;
        case JsonType::object:
            // Member order counts: {"a":1,"b":2} differs from {"b":2,"a":1} until both are sorted.
            return a.m_members == b.m_members;
    }
    return false;
}

std::string format_json_double(double v) {
    // Shortest round-trip digits in scientific form ("-1.2345e+02"), then laid out by magnitude.
    char buffer[64];
    // No terminator is written, so the length comes from result.ptr. The longest finite result,
    // such as "-1.7976931348623157e+308", takes 24 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string out;
    if (!text.empty() && text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const auto e_at = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e_at)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    // atoi accepts the plus sign and leading zero of "+02".
    const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
    const auto length = static_cast<int>(digits.size());
    // For 123.45 the digits are "12345" and the exponent 2, so point is 3 and shift is -2.
    const int point = exponent + 1;    // digits before the decimal point
    const int shift = point - length;  // exponent of the last digit

    // Whole numbers: 10 has digits "1", point 2 and shift 1, giving "1" + "0" + ".0".
    if (shift >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(shift), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // 0.00012 has digits "12" and point -3, so three zeros follow "0.".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // 1.5e-7 has digits "15" and point -6; point - 1 restores the exponent without padding.
        out.push_back(digits.front());
        if (length > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(point - 1);
    }
    return out;
}

}  // namespace vardok::util
