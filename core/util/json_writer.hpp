#pragma once
// JSON writer: appends one document to a byte buffer, either compact or indented.
//
//   compact   no white space at all: {"a":1,"b":[true,null]}
//   pretty    each member and element on its own line, indented by two spaces per level, ": " after each
//             key, the closing bracket on its own line at the opener's indentation, "[]" and "{}" for
//             empty containers, no line break after the last bracket:
//               {
//                 "a": 1,
//                 "b": [
//                   true
//                 ]
//               }
//
// Strings: '"' and "\" escaped with "\"; backspace, tab, line feed, form feed and carriage return as \b \t
// \n \f \r; every other character below U+0020 as \u00 and two lower-case hexadecimal digits; everything
// else, "/" and non-ASCII included, as its UTF-8 bytes. A malformed UTF-8 byte of a string is written as
// U+FFFD; a path must be valid UTF-8 (path()).
//
// Numbers: integers in decimal; doubles by format_json_double (10 gives 10.0), null when not finite.
//
// Members come out in the order they are written. A JsonValue is written in its members' order or in
// byte order of the keys (JsonMemberOrder::sorted), as each document needs.
//
// The caller writes a well-formed sequence of calls (a key before every member's value); the writer does
// not check it. One writer per thread; the buffer must outlive it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/json_value.hpp"
#include "core/util/result.hpp"

namespace vardok::util {

enum class JsonStyle : std::uint8_t { compact, pretty };
enum class JsonMemberOrder : std::uint8_t { as_given, sorted };

inline constexpr std::string_view k_json_path_not_utf8 = "path contains invalid UTF-8 characters";

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out, JsonStyle style = JsonStyle::compact);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next member; its value follows with one of the value calls.
    void key(std::string_view name);

    void null();
    void boolean(bool v);
    void string(std::string_view text);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    // Not finite: null.
    void f64(double v);
    void number(const JsonNumber& v);
    void value(const JsonValue& v, JsonMemberOrder order = JsonMemberOrder::as_given);
    // A value already written as JSON (compact), copied as it is.
    void raw(std::string_view json);
    // The path's text as a string. A path that is not valid UTF-8 writes nothing (the document is then
    // unusable) and fails with k_json_path_not_utf8; status() keeps that failure.
    [[nodiscard]] Status path(const std::filesystem::path& p);

    // Success, or the first failure of path().
    [[nodiscard]] Status status() const;

  private:
    struct Frame {
        bool object = false;
        bool empty = true;
    };
    void before_value();
    void new_line();
    void write_string(std::string_view text);

    std::string& m_out;
    JsonStyle m_style;
    std::vector<Frame> m_frames;
    bool m_after_key = false;
    bool m_failed = false;
};

// json_write(writer, value) writes a value of a known type; records and enumerations add their own
// overloads in their namespace (found by argument-dependent lookup).
void json_write(JsonWriter& w, bool v);
void json_write(JsonWriter& w, std::string_view v);
void json_write(JsonWriter& w, const std::string& v);
void json_write(JsonWriter& w, const char* v);
void json_write(JsonWriter& w, const std::filesystem::path& v);  // failure kept in w.status()
void json_write(JsonWriter& w, std::uint16_t v);
void json_write(JsonWriter& w, std::uint32_t v);
void json_write(JsonWriter& w, std::uint64_t v);
void json_write(JsonWriter& w, std::int32_t v);
void json_write(JsonWriter& w, std::int64_t v);
void json_write(JsonWriter& w, double v);
void json_write(JsonWriter& w, const JsonValue& v);
// An empty optional is null.
template <class T>
void json_write(JsonWriter& w, const std::optional<T>& v);
template <class T>
void json_write(JsonWriter& w, const std::vector<T>& v);
template <class T, std::size_t N>
void json_write(JsonWriter& w, const std::array<T, N>& v);
template <class A, class B>
void json_write(JsonWriter& w, const std::pair<A, B>& v);

template <class T>
void json_write(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
        json_write(w, *v);
    } else {
        w.null();
    }
}

template <class T>
void json_write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& element : v) {
        json_write(w, element);
    }
    w.end_array();
}

template <class T, std::size_t N>
void json_write(JsonWriter& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& element : v) {
        json_write(w, element);
    }
    w.end_array();
}

template <class A, class B>
void json_write(JsonWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    json_write(w, v.first);
    json_write(w, v.second);
    w.end_array();
}

// A member: its key and its value.
template <class T>
void json_member(JsonWriter& w, std::string_view key, const T& v) {
    w.key(key);
    json_write(w, v);
}

// The value as one document.
[[nodiscard]] std::string to_json(const JsonValue& v, JsonStyle style = JsonStyle::compact,
                                  JsonMemberOrder order = JsonMemberOrder::as_given);

}  // namespace vardok::util
