#pragma once
// The one reader behind every settings record: a table of field descriptors per record, and the
// value readers that the descriptors name. Used by config.cpp (the records' tables) and its tests;
// not part of the settings model's interface.
//
// A record is read from a value tree (value.hpp):
//
//   table form   members in source order; a key matching a field's English key or alias (exactly)
//                is read by that field's reader, a key matching none is skipped unseen, a field
//                met twice is "duplicate field `<key>`"; afterwards the first required field not
//                met, in declaration order, is "missing field `<key>`"
//   array form   the values in declaration order; the array must reach the last required field
//                ("invalid length N, expected struct R with F elements"); values after the last
//                field are ignored
//   other        "invalid type: <found>, expected struct R"
//
// Every reader takes the Dialect of the tree's source and passes it down; only the few readers
// whose rule differs between a settings file and the console's JSON form look at it.
//
// Fields not met keep the record's default member values, so a record's defaults are its
// default constructor's. Every failure carries the place of the value concerned and the keys that
// lead to it, for the source to render.
//
// Message texts (F describes the value found, see describe_found):
//   "invalid type: " F ", expected " X      wrong kind of value
//   "invalid value: " F ", expected " X     integer outside the field's width
//   "invalid length " N ", expected " X     array too short
//   "unknown variant `w`, expected " W      word outside an enumeration's list
//   "wanted string or table"                 enumeration given another kind of value in a
//                                            settings file (from JSON: the invalid-type error,
//                                            expecting "string or map")

#include <algorithm>
#include <array>
#include <bitset>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/config/value.hpp"

namespace vardok::config::detail {

using ReadStatus = std::expected<void, ReadError>;

// --- messages --------------------------------------------------------------------------------

// F: "boolean `true`", "integer `-1`", "floating point `2.5`", "string \"x\"" (escaped as a
// debugging view shows it), "sequence", "map" (tables, and dates and times), "null".
[[nodiscard]] std::string describe_found(const Value& value);

// A float as its shortest text that reads back the same, always with a fraction part when finite
// ("7.0", "0.0000001"); "NaN", "inf", "-inf" otherwise.
[[nodiscard]] std::string float_text(double value);

// A text between double quotes with `"`, `\`, controls and other unprintable characters escaped.
[[nodiscard]] std::string quoted_text(std::string_view text);

[[nodiscard]] ReadError invalid_type(const Value& found, std::string_view expected);
[[nodiscard]] ReadError invalid_value(const Value& found, std::string_view expected);
[[nodiscard]] ReadError invalid_length(const Value& array, std::string_view expected);
[[nodiscard]] ReadError duplicate_field(const Member& member, std::string_view key);
[[nodiscard]] ReadError missing_field(const Value& table, std::string_view key);

// W: the words each in backticks; one alone, two joined by " or ", more after "one of " joined
// by ", ".
[[nodiscard]] std::string expected_words(std::span<const std::string_view> words);
[[nodiscard]] std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

// --- value readers ---------------------------------------------------------------------------

// The reader of one field type. Specialised below for every type a record member has.
template <class T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
    static ReadResult<std::string> read(const Value& value, Dialect /*dialect*/) {
        if (value.kind != Value::Kind::string) {
            return std::unexpected(invalid_type(value, "a string"));
        }
        return value.text;
    }
};

// A path is the text verbatim: not resolved, not tested.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);

template <>
struct ValueReader<std::filesystem::path> {
    static ReadResult<std::filesystem::path> read(const Value& value, Dialect /*dialect*/) {
        if (value.kind != Value::Kind::string) {
            return std::unexpected(invalid_type(value, "path string"));
        }
        return path_from_utf8(value.text);
    }
};

template <>
struct ValueReader<bool> {
    static ReadResult<bool> read(const Value& value, Dialect /*dialect*/) {
        if (value.kind != Value::Kind::boolean) {
            return std::unexpected(invalid_type(value, "a boolean"));
        }
        return value.boolean;
    }
};

template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        return "u16";
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return "u32";
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return "u64";
    } else {
        static_assert(std::is_same_v<T, std::int32_t>);
        return "i32";
    }
}

template <class T>
requires(std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
         std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int32_t>) struct ValueReader<T> {
    static ReadResult<T> read(const Value& value, Dialect /*dialect*/) {
        if (value.kind != Value::Kind::integer) {
            return std::unexpected(invalid_type(value, integer_name<T>()));
        }
        if constexpr (std::is_unsigned_v<T>) {
            if ((value.negative && value.magnitude != 0) || value.magnitude > std::numeric_limits<T>::max()) {
                return std::unexpected(invalid_value(value, integer_name<T>()));
            }
            return static_cast<T>(value.magnitude);
        } else {
            constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
            if (value.magnitude > max + (value.negative ? 1 : 0)) {
                return std::unexpected(invalid_value(value, integer_name<T>()));
            }
            const auto magnitude = static_cast<std::int64_t>(value.magnitude);
            return static_cast<T>(value.negative ? -magnitude : magnitude);
        }
    }
};

// A float, or an integer taken as the nearest float.
template <>
struct ValueReader<double> {
    static ReadResult<double> read(const Value& value, Dialect /*dialect*/) {
        if (value.kind == Value::Kind::floating) {
            return value.floating;
        }
        if (value.kind == Value::Kind::integer) {
            const auto magnitude = static_cast<double>(value.magnitude);
            return value.negative ? -magnitude : magnitude;
        }
        return std::unexpected(invalid_type(value, "f64"));
    }
};

// Optional members: a JSON null leaves the member not set; anything else must suit the member.
template <class T>
struct ValueReader<std::optional<T>> {
    static ReadResult<std::optional<T>> read(const Value& value, Dialect dialect) {
        if (value.kind == Value::Kind::null) {
            return std::optional<T>();
        }
        auto inner = ValueReader<T>::read(value, dialect);
        if (!inner) {
            return std::unexpected(std::move(inner).error());
        }
        return std::optional<T>(std::move(*inner));
    }
};

// Lists: an array (or array of tables) whose elements all suit the element reader, in order.
template <class T>
struct ValueReader<std::vector<T>> {
    static ReadResult<std::vector<T>> read(const Value& value, Dialect dialect) {
        if (value.kind != Value::Kind::array) {
            return std::unexpected(invalid_type(value, "a sequence"));
        }
        std::vector<T> out;
        out.reserve(value.items.size());
        for (const Value& item : value.items) {
            auto element = ValueReader<T>::read(item, dialect);
            if (!element) {
                return std::unexpected(std::move(element).error());
            }
            out.push_back(std::move(*element));
        }
        return out;
    }
};

// --- enumerations ----------------------------------------------------------------------------

template <class E>
struct EnumWord {
    std::string_view word;
    E value;
};

// Specialised per enumeration with `words`: every accepted word with its value, values in
// declaration order and the words of one value in ascending byte order (the order in which the
// error for a word outside the list names them).
template <class E>
struct EnumTraits;

template <class E>
concept Enumeration = requires {
    EnumTraits<E>::words;
};

template <Enumeration E>
[[nodiscard]] std::span<const std::string_view> enum_word_list() {
    static const auto list = [] {
        std::array<std::string_view, EnumTraits<E>::words.size()> out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = EnumTraits<E>::words[i].word;
        }
        return out;
    }();
    return list;
}

template <Enumeration E>
[[nodiscard]] std::optional<E> find_word(std::string_view word) {
    for (const auto& entry : EnumTraits<E>::words) {
        if (entry.word == word) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// The entry of an enumeration written as a one-entry table must hold nothing (an empty table or
// array), as the word alone carries the value.
[[nodiscard]] ReadStatus check_unit_entry(const Value& entry);

// An enumeration: a string holding one word, or a table whose only key is the word.
template <Enumeration E>
struct ValueReader<E> {
    static ReadResult<E> read(const Value& value, Dialect dialect) {
        if (value.kind == Value::Kind::string) {
            return lookup(value.text, value);
        }
        if (value.kind == Value::Kind::table) {
            if (value.members.empty()) {
                return std::unexpected(
                    ReadError{"wanted exactly 1 element, found 0 elements", value.span, {}});
            }
            if (value.members.size() > 1) {
                return std::unexpected(
                    ReadError{"wanted exactly 1 element, more than 1 element", value.span, {}});
            }
            const Member& entry = value.members.front();
            auto result = lookup(entry.key, value);
            if (!result) {
                return result;
            }
            if (auto unit = check_unit_entry(entry.value); !unit) {
                return std::unexpected(std::move(unit).error());
            }
            return result;
        }
        // The page's JSON form reports a value of another type like any other type error.
        if (dialect == Dialect::json) {
            return std::unexpected(invalid_type(value, "string or map"));
        }
        return std::unexpected(ReadError{"wanted string or table", value.span, {}});
    }

  private:
    static ReadResult<E> lookup(std::string_view word, const Value& value) {
        if (const auto found = find_word<E>(word)) {
            return *found;
        }
        return std::unexpected(ReadError{unknown_variant(word, enum_word_list<E>()), value.span, {}});
    }
};

// --- records ---------------------------------------------------------------------------------

template <class R>
struct FieldSpec {
    std::string_view key;
    std::string_view alias;  // empty when the field has none
    bool required;
    ReadStatus (*read)(const Value& value, Dialect dialect, R& record);
};

// Specialised per record with `name` ("Job") and `fields` (std::array of FieldSpec<R> in
// declaration order, made with field<&R::member>(...)).
template <class R>
struct RecordTraits;

template <class R>
concept Record = requires {
    RecordTraits<R>::fields;
};

template <class P>
struct MemberPointer;

template <class R, class T>
struct MemberPointer<T R::*> {
    using record = R;
    using type = T;
};

template <auto M>
ReadStatus read_member(const Value& value, Dialect dialect,
                       typename MemberPointer<decltype(M)>::record& record) {
    auto result = ValueReader<typename MemberPointer<decltype(M)>::type>::read(value, dialect);
    if (!result) {
        return std::unexpected(std::move(result).error());
    }
    record.*M = std::move(*result);
    return {};
}

enum class Need : std::uint8_t { optional, required };

template <auto M>
constexpr FieldSpec<typename MemberPointer<decltype(M)>::record> field(std::string_view key,
                                                                       std::string_view alias,
                                                                       Need need = Need::optional) {
    return {key, alias, need == Need::required, &read_member<M>};
}

template <Record R>
constexpr std::size_t required_prefix() {
    std::size_t prefix = 0;
    for (std::size_t i = 0; i < RecordTraits<R>::fields.size(); ++i) {
        if (RecordTraits<R>::fields[i].required) {
            prefix = i + 1;
        }
    }
    return prefix;
}

[[nodiscard]] std::string struct_name(std::string_view name);
[[nodiscard]] std::string struct_length_name(std::string_view name, std::size_t fields);

template <Record R>
ReadResult<R> read_record(const Value& value, Dialect dialect = Dialect::toml) {
    constexpr const auto& fields = RecordTraits<R>::fields;
    static_assert(fields.size() <= 64);
    R record{};
    if (value.kind == Value::Kind::table) {
        std::bitset<64> seen;
        for (const Member& member : value.members) {
            std::size_t index = 0;
            while (index < fields.size() && member.key != fields[index].key &&
                   (fields[index].alias.empty() || member.key != fields[index].alias)) {
                ++index;
            }
            if (index == fields.size()) {
                continue;
            }
            if (seen[index]) {
                return std::unexpected(duplicate_field(member, fields[index].key));
            }
            seen[index] = true;
            if (auto status = fields[index].read(member.value, dialect, record); !status) {
                ReadError error = std::move(status).error();
                error.key_path.insert(error.key_path.begin(), member.key);
                return std::unexpected(std::move(error));
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !seen[i]) {
                return std::unexpected(missing_field(value, fields[i].key));
            }
        }
        return record;
    }
    if (value.kind == Value::Kind::array) {
        if (value.items.size() < required_prefix<R>()) {
            return std::unexpected(
                invalid_length(value, struct_length_name(RecordTraits<R>::name, fields.size())));
        }
        const std::size_t count = std::min(value.items.size(), fields.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (auto status = fields[i].read(value.items[i], dialect, record); !status) {
                return std::unexpected(std::move(status).error());
            }
        }
        return record;
    }
    return std::unexpected(invalid_type(value, struct_name(RecordTraits<R>::name)));
}

template <Record R>
struct ValueReader<R> {
    static ReadResult<R> read(const Value& value, Dialect dialect) { return read_record<R>(value, dialect); }
};

}  // namespace vardok::config::detail
