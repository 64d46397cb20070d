#pragma once
// JSON reader: pulls values one at a time from a document in memory, so that records are read straight
// into their types through a field table, with precise errors.
//
// Accepted text (RFC 8259, nothing more):
//
//   document = ws value ws                   only white space after the value ("trailing characters")
//   ws       = { " " | "\t" | "\n" | "\r" }  no byte-order mark, no comments
//   value    = "null" | "true" | "false" | number | string | array | object
//   number   = [ "-" ] ( "0" | digit19 { digit } ) [ "." digit { digit } ] [ ( "e" | "E" ) [ "+" | "-" ]
//   digit { digit } ] string   = '"' { UTF-8 character from U+0020, except '"' and "\" | escape } '"' escape
//   = "\" ( '"' | "\" | "/" | "b" | "f" | "n" | "r" | "t" | "u" hex hex hex hex )   surrogates paired array
//   = "[" ws [ value ws { "," ws value ws } ] "]" object   = "{" ws [ string ws ":" ws value ws { "," ws
//   string ws ":" ws value ws } ] "}"
//
// Containers nest at most `max_depth` deep ("recursion limit exceeded"). A number with a fraction or an
// exponent, or an integer beyond 64 bits, is a double; one beyond the range of doubles is "number out of
// range".
//
// Every error is one text: the message and " at line L column C", where L counts from 1 and C is the
// number of bytes of line L read so far (the column of the last byte read). Messages:
//   syntax         "EOF while parsing a value" (also "... a string", "... a list", "... an object"),
//                  "expected value", "expected ident", "expected `:`", "expected `,` or `]`",
//                  "expected `,` or `}`", "key must be a string", "trailing comma", "trailing characters",
//                  "invalid escape", "invalid number", "number out of range", "invalid unicode code point",
//                  "control character (\u0000-\u001F) found while parsing a string",
//                  "lone leading surrogate in hex escape", "unexpected end of hex escape",
//                  "recursion limit exceeded"
//   types          "invalid type: F, expected X", "invalid value: F, expected X" (a number out of the
//                  field's range), where F is null, boolean `true`, integer `-1`, floating point `7.0`,
//                  string "text" (escaped), sequence or map, and X is a boolean, a string, u16, u32, u64,
//                  i32, i64, f64, a sequence, struct Name, ...
//   records        "missing field `name`", "duplicate field `name`", "invalid length N, expected X"
//   words          "unknown variant `word`, expected one of `a`, `b`, `c`" (`a` or `b`; `a`)
//
// A reader built on a JsonValue walks that tree instead of text: same calls, same messages, but no
// position (nothing is appended).
//
// A reader is used by one thread; the text or value it reads must outlive it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/json_value.hpp"
#include "core/util/result.hpp"

namespace vardok::util {

struct JsonReaderOptions {
    // Deepest nesting of arrays and objects accepted.
    std::size_t max_depth = 128;
};

class JsonReader {
  public:
    explicit JsonReader(std::string_view text, JsonReaderOptions options = {});
    explicit JsonReader(const JsonValue& value, JsonReaderOptions options = {});
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // The type of the next value, which stays unread. Fails on the end of the text or on a byte that
    // starts no value.
    [[nodiscard]] Result<JsonType> peek();

    // Each reads the next value; a value of another type is the invalid-type error naming `expected`
    // (or the type in the function's name).
    [[nodiscard]] Status read_null();  // expected "unit"
    // Reads a null and gives true, or gives false and leaves any other value unread.
    [[nodiscard]] Result<bool> read_null_if_present();
    [[nodiscard]] Status read_bool(bool& out);
    [[nodiscard]] Status read_string(std::string& out);
    [[nodiscard]] Status read_number(JsonNumber& out, std::string_view expected);
    // Integers must be written without fraction or exponent and lie in the type's range.
    [[nodiscard]] Status read_u16(std::uint16_t& out);
    [[nodiscard]] Status read_u32(std::uint32_t& out);
    [[nodiscard]] Status read_u64(std::uint64_t& out);
    [[nodiscard]] Status read_i32(std::int32_t& out);
    [[nodiscard]] Status read_i64(std::int64_t& out);
    // Any number; integers are converted.
    [[nodiscard]] Status read_f64(double& out);

    // An object: begin_object, then next_key until it gives false (the "}" is then read). After each key
    // the caller must read or skip exactly one value.
    [[nodiscard]] Status begin_object(std::string_view expected);
    [[nodiscard]] Result<bool> next_key(std::string& key);
    // An array: begin_array, then next_element until it gives false; after each true, one value.
    [[nodiscard]] Status begin_array(std::string_view expected);
    [[nodiscard]] Result<bool> next_element();

    // Reads and drops the next value, whatever it is (still checked for syntax and depth).
    [[nodiscard]] Status skip_value();
    // Reads the next value into the generic tree (members in document order, positions recorded).
    [[nodiscard]] Result<JsonValue> read_value();

    // Succeeds when only white space follows the document.
    [[nodiscard]] Status finish();

    // Reads the next value and gives the invalid-type error describing it ("invalid type: F, expected X").
    // For errors of the caller's own, such as a word outside a list.
    [[nodiscard]] std::string invalid_type(std::string_view expected);
    // `message` followed by the current position (nothing is added for a reader on a JsonValue).
    [[nodiscard]] std::string error(std::string_view message) const;

  private:
    struct Frame {
        bool object = false;
        bool first = true;
    };
    struct ValueFrame {
        const JsonValue* container = nullptr;
        std::size_t next = 0;
    };

    [[nodiscard]] std::string peek_error(std::string_view message) const;
    // Steps over the separator before the next member or element of the innermost container: false
    // after its closing character (the container is left), true with the next item at m_pos.
    [[nodiscard]] Result<bool> step_in_container(char close, std::string_view eof_message,
                                                 std::string_view expected);
    [[nodiscard]] std::string error_at(std::size_t index, std::string_view message) const;
    void skip_ws();
    [[nodiscard]] Status before_value();
    [[nodiscard]] Status parse_ident(std::string_view rest);
    [[nodiscard]] Status parse_string(std::string& out);
    [[nodiscard]] Status parse_escape(std::string& out);
    [[nodiscard]] Result<std::uint16_t> parse_hex4();
    [[nodiscard]] Status parse_number(JsonNumber& out);
    [[nodiscard]] Status enter(bool object);
    [[nodiscard]] Result<const JsonValue*> take(JsonType type, std::string_view expected);
    [[nodiscard]] Status read_unsigned(std::uint64_t max, std::string_view name, std::uint64_t& out);
    [[nodiscard]] Status read_signed(std::int64_t min, std::int64_t max, std::string_view name,
                                     std::int64_t& out);

    JsonReaderOptions m_options;
    // Text mode.
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;        // line of m_pos, kept by skip_ws for value positions
    std::size_t m_line_start = 0;  // index of the first byte of that line
    bool m_need_colon = false;
    std::vector<Frame> m_frames;
    // Value mode.
    bool m_value_mode = false;
    const JsonValue* m_pending = nullptr;
    std::vector<ValueFrame> m_value_frames;
};

// The whole text as one generic value, with only white space after it.
[[nodiscard]] Result<JsonValue> parse_json(std::string_view text, JsonReaderOptions options = {});

// "unknown variant `word`, expected ..." listing `words` in their order (without position).
[[nodiscard]] std::string unknown_variant_message(std::string_view word,
                                                  std::span<const std::string_view> words);

// Reads an enumeration word: a string holding one of `words`, or an object whose only member has one of
// them as its key and null as its value. Gives the index of the word. Another word is the unknown-variant
// error, another type the invalid-type error naming `expected`.
[[nodiscard]] Result<std::size_t> read_json_variant_index(JsonReader& reader,
                                                          std::span<const std::string_view> words,
                                                          std::string_view expected);

template <class E>
struct JsonVariant {
    std::string_view word;
    E value;
};

// read_json_variant_index over a table of words and their values (several words may share a value).
template <class E, std::size_t N>
[[nodiscard]] Status read_json_variant(JsonReader& reader, const JsonVariant<E> (&variants)[N],
                                       std::string_view expected, E& out) {
    std::array<std::string_view, N> words;
    for (std::size_t i = 0; i < N; ++i) {
        words[i] = variants[i].word;
    }
    auto index = read_json_variant_index(reader, words, expected);
    if (!index) {
        return fail(std::move(index).error());
    }
    out = variants[*index].value;
    return ok();
}

// --- typed reading ------------------------------------------------------------------------------------
//
// json_read(reader, value) reads one value into a variable of a known type. Records and enumerations add
// their own overloads in their namespace (found by argument-dependent lookup), usually built from
// read_json_record and read_json_variant:
//
//   Status json_read(util::JsonReader& r, FileEntry& e) {
//       static constexpr util::JsonField<FileEntry> k_fields[] = {
//           util::json_field<&FileEntry::path>("path", util::JsonNeed::required),
//           util::json_field<&FileEntry::mtime>("mtime"),
//       };
//       return util::read_json_record(r, "struct FileEntry", k_fields, e);
//   }

[[nodiscard]] Status json_read(JsonReader& reader, bool& out);
[[nodiscard]] Status json_read(JsonReader& reader, std::string& out);
[[nodiscard]] Status json_read(JsonReader& reader, std::filesystem::path& out);
[[nodiscard]] Status json_read(JsonReader& reader, std::uint16_t& out);
[[nodiscard]] Status json_read(JsonReader& reader, std::uint32_t& out);
[[nodiscard]] Status json_read(JsonReader& reader, std::uint64_t& out);
[[nodiscard]] Status json_read(JsonReader& reader, std::int32_t& out);
[[nodiscard]] Status json_read(JsonReader& reader, std::int64_t& out);
[[nodiscard]] Status json_read(JsonReader& reader, double& out);
[[nodiscard]] Status json_read(JsonReader& reader, JsonValue& out);
// null gives an empty optional.
template <class T>
[[nodiscard]] Status json_read(JsonReader& reader, std::optional<T>& out);
// An array ("a sequence").
template <class T>
[[nodiscard]] Status json_read(JsonReader& reader, std::vector<T>& out);
// An array of exactly N values ("an array of length N").
template <class T, std::size_t N>
[[nodiscard]] Status json_read(JsonReader& reader, std::array<T, N>& out);
// An array of exactly two values ("a tuple of size 2").
template <class A, class B>
[[nodiscard]] Status json_read(JsonReader& reader, std::pair<A, B>& out);

namespace json_detail {
// The rest of an array that has more values than the type holds: counts them all and gives
// "invalid length N, expected fewer elements in array".
[[nodiscard]] std::string too_long(JsonReader& reader, std::size_t read);
// "invalid length N, expected X".
[[nodiscard]] std::string too_short(const JsonReader& reader, std::size_t read, std::string_view expected);
[[nodiscard]] std::string field_error(const JsonReader& reader, std::string_view what, std::string_view name);
}  // namespace json_detail

template <class T>
Status json_read(JsonReader& reader, std::optional<T>& out) {
    auto null = reader.read_null_if_present();
    if (!null) {
        return fail(std::move(null).error());
    }
    if (*null) {
        out.reset();
        return ok();
    }
    T value{};
    VARDOK_TRY(json_read(reader, value));
    out = std::move(value);
    return ok();
}

template <class T>
Status json_read(JsonReader& reader, std::vector<T>& out) {
    VARDOK_TRY(reader.begin_array("a sequence"));
    out.clear();
    while (true) {
        auto more = reader.next_element();
        if (!more) {
            return fail(std::move(more).error());
        }
        if (!*more) {
            return ok();
        }
        T value{};
        VARDOK_TRY(json_read(reader, value));
        out.push_back(std::move(value));
    }
}

template <class T, std::size_t N>
Status json_read(JsonReader& reader, std::array<T, N>& out) {
    const std::string expected = "an array of length " + std::to_string(N);
    VARDOK_TRY(reader.begin_array(expected));
    for (std::size_t i = 0; i < N; ++i) {
        auto more = reader.next_element();
        if (!more) {
            return fail(std::move(more).error());
        }
        if (!*more) {
            return fail(json_detail::too_short(reader, i, expected));
        }
        VARDOK_TRY(json_read(reader, out[i]));
    }
    auto more = reader.next_element();
    if (!more) {
        return fail(std::move(more).error());
    }
    if (*more) {
        return fail(json_detail::too_long(reader, N));
    }
    return ok();
}

template <class A, class B>
Status json_read(JsonReader& reader, std::pair<A, B>& out) {
    constexpr std::string_view expected = "a tuple of size 2";
    VARDOK_TRY(reader.begin_array(expected));
    for (std::size_t i = 0; i < 2; ++i) {
        auto more = reader.next_element();
        if (!more) {
            return fail(std::move(more).error());
        }
        if (!*more) {
            return fail(json_detail::too_short(reader, i, expected));
        }
        if (i == 0) {
            VARDOK_TRY(json_read(reader, out.first));
        } else {
            VARDOK_TRY(json_read(reader, out.second));
        }
    }
    auto more = reader.next_element();
    if (!more) {
        return fail(std::move(more).error());
    }
    if (*more) {
        return fail(json_detail::too_long(reader, 2));
    }
    return ok();
}

// --- records through field tables --------------------------------------------------------------------

enum class JsonNeed : std::uint8_t { optional, required };

// One member of a record: its key, an optional second key (an alias that fills the same field), whether
// it must be present, and the function that reads its value into the record.
template <class T>
struct JsonField {
    std::string_view name;
    JsonNeed need = JsonNeed::optional;
    Status (*read)(JsonReader&, T&) = nullptr;
    std::string_view alias = {};
};

namespace json_detail {
template <class C, class M>
C member_class(M C::*);
}  // namespace json_detail

// A field read by json_read into the data member `Member`.
template <auto Member>
[[nodiscard]] constexpr auto json_field(std::string_view name, JsonNeed need = JsonNeed::optional,
                                        std::string_view alias = {}) {
    using C = decltype(json_detail::member_class(Member));
    return JsonField<C>{
        name, need, [](JsonReader& reader, C& object) { return json_read(reader, object.*Member); }, alias};
}

// Reads an object into `out` by the table: members in any order; a key of no field is skipped with its
// value; a field met a second time (under either of its keys) is "duplicate field `name`"; after the
// object, the first required field absent, in table order, is "missing field `name`". Fields that are
// absent keep the value `out` had. Another type than an object is the invalid-type error naming
// `expected` ("struct Name"). At most 64 fields.
template <class T>
[[nodiscard]] Status read_json_record(JsonReader& reader, std::string_view expected,
                                      std::span<const JsonField<T>> fields, T& out) {
    VARDOK_TRY(reader.begin_object(expected));
    std::uint64_t seen = 0;
    std::string key;
    while (true) {
        auto more = reader.next_key(key);
        if (!more) {
            return fail(std::move(more).error());
        }
        if (!*more) {
            break;
        }
        std::size_t index = fields.size();
        for (std::size_t i = 0; i < fields.size() && i < 64; ++i) {
            if (fields[i].name == key || (!fields[i].alias.empty() && fields[i].alias == key)) {
                index = i;
                break;
            }
        }
        if (index == fields.size()) {
            VARDOK_TRY(reader.skip_value());
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if ((seen & bit) != 0) {
            return fail(json_detail::field_error(reader, "duplicate field", fields[index].name));
        }
        seen |= bit;
        VARDOK_TRY(fields[index].read(reader, out));
    }
    for (std::size_t i = 0; i < fields.size() && i < 64; ++i) {
        if (fields[i].need == JsonNeed::required && (seen & (std::uint64_t{1} << i)) == 0) {
            return fail(json_detail::field_error(reader, "missing field", fields[i].name));
        }
    }
    return ok();
}

template <class T, std::size_t N>
[[nodiscard]] Status read_json_record(JsonReader& reader, std::string_view expected,
                                      const JsonField<T> (&fields)[N], T& out) {
    static_assert(N <= 64, "a record table holds at most 64 fields");
    return read_json_record(reader, expected, std::span<const JsonField<T>>(fields, N), out);
}

// Reads a whole document into `out` by its json_read; only white space may follow.
template <class T>
[[nodiscard]] Status read_json_document(std::string_view text, T& out, JsonReaderOptions options = {}) {
    JsonReader reader(text, options);
    VARDOK_TRY(json_read(reader, out));
    return reader.finish();
}

// Reads a generic value into `out` by its json_read (errors without position).
template <class T>
[[nodiscard]] Status read_json_value(const JsonValue& value, T& out) {
    JsonReader reader(value);
    return json_read(reader, out);
}

}  // namespace vardok::util
