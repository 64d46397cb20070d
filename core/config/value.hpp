#pragma once
// The settings value tree: what every settings source is turned into before the records are read.
//
// A TOML document (toml_document.hpp) and, later, a JSON object from the console's page are both
// converted into this one tree, so that the record readers (config.hpp) know nothing of either
// parser. Unlike the parsers' own trees it keeps what the readers need:
//
//   - the members of a table in source order (the readers walk keys in file order, and the first
//     of two names for one field decides which one is the duplicate);
//   - the source place of every key and value, so that a reading error can point at it.
//
// Positions are 1-based lines and columns, columns counted in code points; a span ends just after
// its last character. A value made in code (not read from a text) has an unknown span (line 0).
//
// Values own their children; the tree is a plain value, copied and moved like any other. Its depth
// is bounded by whoever builds it (the TOML adapter refuses deep nesting before parsing).

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vardok::config {

struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

struct Span {
    Position begin;
    Position end;

    [[nodiscard]] bool known() const { return begin.line > 0 && begin.column > 0; }
    friend bool operator==(const Span&, const Span&) = default;
};

struct Member;

struct Value {
    enum class Kind : std::uint8_t {
        null,  // only a JSON source has it; it means "not set" for an optional field
        boolean,
        integer,
        floating,
        string,
        datetime,  // a TOML date, time or date-time; no field takes one, so only its kind is kept
        array,
        table,
    };

    Kind kind = Kind::null;
    bool boolean = false;
    // An integer as sign and magnitude, so that both a TOML i64 and a JSON u64 fit.
    bool negative = false;
    std::uint64_t magnitude = 0;
    double floating = 0.0;
    std::string text;             // Kind::string
    std::vector<Value> items;     // Kind::array
    std::vector<Member> members;  // Kind::table, in source order
    Span span;
};

struct Member {
    std::string key;
    Span key_span;
    Value value;
};

// The source a value tree was made from, for the few places where the two are read differently
// (a snapshot map pair holds exactly two paths in JSON, at least two in TOML; an enumeration of
// another type is a type error in JSON, the TOML reader's own message in TOML).
enum class Dialect : std::uint8_t { toml, json };

// A failure to read a record from a value tree: the message (for example "missing field `name`"),
// where it lies, and the keys leading to it from the top (outermost first; array positions are
// not part of it). Each source renders it its own way (toml_document.hpp for settings files).
struct ReadError {
    std::string message;
    Span span;
    std::vector<std::string> key_path;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

}  // namespace vardok::config
