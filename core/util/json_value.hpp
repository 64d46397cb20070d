#pragma once
// The generic form of a parsed JSON document: a tree of values whose objects keep their members in
// document order (a key given twice stays twice). Records are better read straight from the text with
// JsonReader (json_reader.hpp); this tree serves documents of no fixed shape and values built in memory
// to be written sorted (json_writer.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardok::util {

enum class JsonType : std::uint8_t { null, boolean, number, string, array, object };

// A JSON number as the reader classifies it: an integer without fraction or exponent that fits 64 bits
// is `unsigned_integer` (0 and up) or `signed_integer` (below 0); everything else, "-0" included, is
// `floating`.
struct JsonNumber {
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };

    Kind kind = Kind::unsigned_integer;
    std::uint64_t u = 0;  // unsigned_integer
    std::int64_t i = 0;   // signed_integer
    double f = 0;         // floating

    [[nodiscard]] static JsonNumber of_u64(std::uint64_t v) { return {Kind::unsigned_integer, v, 0, 0}; }
    // Values from 0 up become unsigned_integer.
    [[nodiscard]] static JsonNumber of_i64(std::int64_t v);
    [[nodiscard]] static JsonNumber of_f64(double v) { return {Kind::floating, 0, 0, v}; }

    // The value as a double (integers converted, possibly rounded).
    [[nodiscard]] double as_f64() const;

    friend bool operator==(const JsonNumber& a, const JsonNumber& b);
};

// Where a value starts: line from 1, column of its first byte from 1. Zero when unknown (built in memory).
struct JsonPosition {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct JsonMember;

class JsonValue {
  public:
    JsonValue() = default;  // null

    // The inline bodies of these come after JsonMember: making or dropping a JsonValue needs
    // std::vector<JsonMember> whole, which clang instantiates where the body stands.
    [[nodiscard]] static JsonValue null();
    [[nodiscard]] static JsonValue boolean(bool v);
    [[nodiscard]] static JsonValue number(JsonNumber v);
    [[nodiscard]] static JsonValue u64(std::uint64_t v);
    [[nodiscard]] static JsonValue i64(std::int64_t v);
    [[nodiscard]] static JsonValue f64(double v);
    [[nodiscard]] static JsonValue string(std::string v);
    [[nodiscard]] static JsonValue array();
    [[nodiscard]] static JsonValue object();

    [[nodiscard]] JsonType type() const { return m_type; }
    [[nodiscard]] bool is_null() const { return m_type == JsonType::null; }

    // Accessors for the matching type; on another type they give false, zero or empty.
    [[nodiscard]] bool as_bool() const { return m_bool; }
    [[nodiscard]] const JsonNumber& as_number() const { return m_number; }
    [[nodiscard]] const std::string& as_string() const { return m_string; }
    [[nodiscard]] const std::vector<JsonValue>& elements() const { return m_elements; }
    [[nodiscard]] std::vector<JsonValue>& elements() { return m_elements; }
    [[nodiscard]] const std::vector<JsonMember>& members() const { return m_members; }
    [[nodiscard]] std::vector<JsonMember>& members() { return m_members; }

    // The first member named `key`, or null when there is none (or this is not an object).
    [[nodiscard]] const JsonValue* find(std::string_view key) const;
    [[nodiscard]] JsonValue* find(std::string_view key);

    // Appends an element to an array.
    void push(JsonValue v);
    // Replaces the value of the first member named `key`, or appends the member.
    void set(std::string key, JsonValue v);

    // Orders the members of this object and of every object inside it by key, in byte order, keeping
    // the document order of equal keys.
    void sort_members();

    [[nodiscard]] JsonPosition position() const { return m_position; }
    void set_position(JsonPosition p) { m_position = p; }

    // Same type and content; positions are not compared.
    friend bool operator==(const JsonValue& a, const JsonValue& b);

  private:
    JsonType m_type = JsonType::null;
    bool m_bool = false;
    JsonNumber m_number;
    JsonPosition m_position;
    std::string m_string;
    std::vector<JsonValue> m_elements;
    std::vector<JsonMember> m_members;
};

struct JsonMember {
    std::string key;
    JsonValue value;

    friend bool operator==(const JsonMember& a, const JsonMember& b) = default;
};

inline JsonValue JsonValue::null() {
    return {};
}
inline JsonValue JsonValue::u64(std::uint64_t v) {
    return number(JsonNumber::of_u64(v));
}
inline JsonValue JsonValue::i64(std::int64_t v) {
    return number(JsonNumber::of_i64(v));
}
inline JsonValue JsonValue::f64(double v) {
    return number(JsonNumber::of_f64(v));
}

// The shortest decimal text that reads back as the same double. Magnitudes from 1e-5 up to below 1e16 are
// written plainly, a whole number with ".0" (10 gives "10.0"); others with an exponent ("1e16", "1.5e-7").
// Zero is "0.0" or "-0.0". Not for infinities or NaN (the writer puts null for them).
[[nodiscard]] std::string format_json_double(double v);

}  // namespace vardok::util
