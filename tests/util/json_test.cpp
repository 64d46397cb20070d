/*
 * Pins down the JSON reader and writer by exact output: error texts with their positions, number
 * kinds, golden strings and round trips. Most tests run a table of inputs through one entry point.
 * Kind, Entry and Doc are sample records whose json_read overloads call each other through the
 * field tables, so one Doc reaches nested records, lists, words and numbers. The same records are
 * read from text, where errors end in a line and column, and from a parsed tree, where they do
 * not.
 */
#include "core/util/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vardok::util {
namespace {

// --- a record family shaped like the system's own documents ------------------------------------------

enum class Kind { full, diff, dedup };

// The order of k_words is the order in the "expected one of" message, and "enum Kind" is what a
// type error says was expected. Besides the bare word, the form {"dedup": null} is accepted: an
// object with a single key whose value is null.
Status json_read(JsonReader& r, Kind& out) {
    static constexpr JsonVariant<Kind> k_words[] = {
        {"full", Kind::full}, {"diff", Kind::diff}, {"dedup", Kind::dedup}};
    return read_json_variant(r, k_words, "enum Kind", out);
}

struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    bool changed = false;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// Keys may come in any order. Fields not marked required keep the value already in out when
// absent, so the caller should pass a fresh Entry.
Status json_read(JsonReader& r, Entry& out) {
    static constexpr JsonField<Entry> k_fields[] = {
        json_field<&Entry::path>("path", JsonNeed::required),
        json_field<&Entry::size>("size", JsonNeed::required),
        json_field<&Entry::mtime>("mtime"),
        json_field<&Entry::changed>("changed"),
    };
    return read_json_record(r, "struct Entry", k_fields, out);
}

// The members cover different reading paths: signed and unsigned ranges, optionals, a word, pairs,
// a fixed array and nested records. Defaulted equality lets a test compare a whole document at
// once.
struct Doc {
    std::uint32_t format = 0;
    std::string job;
    Kind kind = Kind::full;
    std::optional<std::string> base;
    bool encrypted = false;
    // Written in JSON as two-element arrays, [["0-a","C:\\a"]], not as an object, so order is kept
    // and first elements may repeat.
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<Entry> files;
    std::uint64_t total = 0;
    std::optional<double> limit;
    std::int32_t level = 0;
    // A default other than zero shows that an absent field is left alone rather than cleared.
    std::uint16_t port = 22;
    std::array<std::string, 2> pair;

    friend bool operator==(const Doc&, const Doc&) = default;
};

// "is" is a second key for job. Both keys fill the same field, so {"job":"a","is":"b"} is a
// duplicate, and messages say `job` whichever key was used. When several required fields are
// missing, the first in table order is reported: {} names `format`, not `job`.
Status json_read(JsonReader& r, Doc& out) {
    static constexpr JsonField<Doc> k_fields[] = {
        json_field<&Doc::format>("format", JsonNeed::required),
        json_field<&Doc::job>("job", JsonNeed::required, "is"),
        json_field<&Doc::kind>("kind"),
        json_field<&Doc::base>("base"),
        json_field<&Doc::encrypted>("encrypted"),
        json_field<&Doc::sources>("sources"),
        json_field<&Doc::files>("files"),
        json_field<&Doc::total>("total"),
        json_field<&Doc::limit>("limit"),
        json_field<&Doc::level>("level"),
        json_field<&Doc::port>("port"),
        json_field<&Doc::pair>("pair"),
    };
    return read_json_record(r, "struct Doc", k_fields, out);
}

struct TextCase {
    std::string text;
    std::string error;  // empty: reads without error
};

// --- syntax ------------------------------------------------------------------------------------------

TEST(JsonReader, SyntaxErrorsNameThePlace) {
    const std::vector<TextCase> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{}\n \t\r\n", ""},
        {"x", "expected value at line 1 column 1"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1,\n2,\n", "EOF while parsing a value at line 3 column 0"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"nulL", "expected ident at line 1 column 4"},
        // strings
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud83d\\ude00 \\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\\u0000\"", ""},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 4"},
        {"\"é✓\x7f\"", ""},
        // numbers
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-01", "invalid number at line 1 column 3"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"[1.5x]", "expected `,` or `]` at line 1 column 5"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.5e309", "number out of range at line 1 column 8"},
        {"100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000",
         "number out of range at line 1 column 344"},
        {"1e-400", ""},
        // Exponents at the edge of the integer range, with digits before or after the point.
        {"3E9223372036854775807", "number out of range at line 1 column 21"},
        {"0.001e-9223372036854775808", ""},
        {"12e99999999999999999999999", "number out of range at line 1 column 26"},
        {"0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000001",
         ""},
        {"-0", ""},
        {"123456789012345678901234567890", ""},
        {"[0,-0.0,1E5,1e+5,1.25e-3]", ""},
    };
    for (const auto& c : cases) {
        auto value = parse_json(c.text);
        if (c.error.empty()) {
            // The streamed part runs only when the check fails, so error() is not called on a
            // successful result.
            EXPECT_TRUE(value) << c.text << ": " << value.error();
        } else {
            ASSERT_FALSE(value) << c.text;
            EXPECT_EQ(value.error(), c.error) << c.text;
        }
    }
}

TEST(JsonReader, ReadsValuesExactly) {
    auto value = parse_json("\"\\ud83d\\ude00 \\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\\u0000\"");
    ASSERT_TRUE(value);
    // The pair d83d, de00 joins into U+1F600, four bytes in UTF-8. The length 16 is given because
    // the text ends in a zero byte, which a constructor taking just the literal would drop.
    EXPECT_EQ(value->as_string(), std::string("😀 é/\b\f\n\r\t\"\\\0", 16));

    // A whole number is kept as u64 if it is not negative and fits, as i64 if it is negative and
    // fits, and otherwise becomes a double: 18446744073709551615 is still u64, one more is
    // floating. A fraction or exponent makes it floating even when the value is whole, as with
    // 2E2.
    auto numbers = parse_json(
        "[0,-0,-7,18446744073709551615,18446744073709551616,-9223372036854775808,"
        "-9223372036854775809,1.5,1e-400,2E2]");
    ASSERT_TRUE(numbers);
    const auto& n = numbers->elements();
    ASSERT_EQ(n.size(), 10u);
    EXPECT_EQ(n[0].as_number(), JsonNumber::of_u64(0));
    // An integer has no negative zero, so -0 becomes floating to keep its sign. The sign bit is
    // checked because -0.0 == 0.0 is true.
    EXPECT_EQ(n[1].as_number().kind, JsonNumber::Kind::floating);
    EXPECT_TRUE(std::signbit(n[1].as_number().f));
    EXPECT_EQ(n[2].as_number(), JsonNumber::of_i64(-7));
    EXPECT_EQ(n[3].as_number(), JsonNumber::of_u64(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_EQ(n[4].as_number(), JsonNumber::of_f64(18446744073709551616.0));
    EXPECT_EQ(n[5].as_number(), JsonNumber::of_i64(std::numeric_limits<std::int64_t>::min()));
    // One below the i64 minimum. The nearest double is -2^63, the minimum itself, so the kind is
    // what tells this value from the previous one.
    EXPECT_EQ(n[6].as_number(), JsonNumber::of_f64(-9223372036854775809.0));
    EXPECT_EQ(n[7].as_number(), JsonNumber::of_f64(1.5));
    // Underflow gives zero rather than an error.
    EXPECT_EQ(n[8].as_number(), JsonNumber::of_f64(0.0));
    EXPECT_EQ(n[9].as_number(), JsonNumber::of_f64(200.0));
}

// The default limit is 128 open containers. The reported column is one past the bracket that
// exceeds it: bracket 129 gives column 130, and with max_depth 4 the fifth bracket gives column 6.
TEST(JsonReader, NestingIsLimited) {
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json(nested(128)));
    auto too_deep = parse_json(nested(129));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 130");
    EXPECT_FALSE(parse_json(nested(100000)));  // no stack overflow

    // Skipped members are held to the same limit.
    Doc doc;
    // Doc has no field "x", so its value goes down the skipping path. The brackets are never
    // closed, but the limit is hit before the end of the text matters.
    const std::string deep_unknown = "{\"x\":" + std::string(200, '[') + "}";
    auto skipped = read_json_document(deep_unknown, doc);
    ASSERT_FALSE(skipped);
    // rfind with start 0 tests for a prefix, which leaves the exact column open.
    EXPECT_EQ(skipped.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << skipped.error();

    auto shallow = parse_json(nested(5), {.max_depth = 4});
    ASSERT_FALSE(shallow);
    EXPECT_EQ(shallow.error(), "recursion limit exceeded at line 1 column 6");
}

TEST(JsonReader, ValuesKeepOrderDuplicatesAndPositions) {
    auto value = parse_json("{\n  \"b\": [1, \"x\"],\n  \"a\": null,\n  \"b\": {}\n}");
    ASSERT_TRUE(value);
    const auto& members = value->members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_EQ(value->position().line, 1u);
    EXPECT_EQ(value->position().column, 1u);
    EXPECT_EQ(members[0].value.position().line, 2u);
    EXPECT_EQ(members[0].value.position().column, 8u);
    EXPECT_EQ(members[0].value.elements()[1].position().column, 12u);
    EXPECT_EQ(members[2].value.position().line, 4u);
    // With a repeated key, find returns the first member, as a pointer into the tree and not a
    // copy.
    EXPECT_EQ(value->find("b"), &members[0].value);
    EXPECT_EQ(value->find("c"), nullptr);

    // Members are fetched again below, since sorting moves them within the tree.
    value->sort_members();
    EXPECT_EQ(value->members()[0].key, "a");
    EXPECT_EQ(value->members()[1].value.type(), JsonType::array);  // equal keys keep their order
    EXPECT_EQ(value->members()[2].value.type(), JsonType::object);
}

// --- records -----------------------------------------------------------------------------------------

TEST(JsonReader, RecordsThroughFieldTables) {
    // A wrong scalar is reported after it has been read, a wrong container before it is entered:
    // {"format":"2"} gives column 13, {"format":[1]} column 10. A duplicate is reported right
    // after its second key, a missing field at the closing brace. "Invalid type" means the wrong
    // kind of value, "invalid value" an integer of the right kind but out of range. Floating
    // numbers are not turned into integers, so 2.0, 1e3 and even -0 are refused for integer
    // fields. The first error ends the read, so many cases can leave out the required fields.
    const std::vector<TextCase> cases = {
        {"{}", "missing field `format` at line 1 column 2"},
        {"{\"format\":2}", "missing field `job` at line 1 column 12"},
        {"{\"job\":\"a\"}", "missing field `format` at line 1 column 11"},
        {"{\"format\":2,\"format\":3}", "duplicate field `format` at line 1 column 20"},
        {"{\"job\":\"a\",\"is\":\"b\"}", "duplicate field `job` at line 1 column 15"},
        {"{\"x\":1,\"x\":2,\"format\":2,\"is\":\"a\"}", ""},  // unknown keys may repeat
        {"{\n  \"format\": 2,\n  \"format\": 3\n}", "duplicate field `format` at line 3 column 10"},
        {"{\"format\":\"2\"}", "invalid type: string \"2\", expected u32 at line 1 column 13"},
        {"{\"format\":\"a\\\"b\\\\\\n\"}",
         "invalid type: string \"a\\\"b\\\\\\n\", expected u32 at line 1 column 20"},
        {"{\"format\":-1}", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {"{\"format\":4294967296}", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {"{\"format\":2.0}", "invalid type: floating point `2.0`, expected u32 at line 1 column 13"},
        {"{\"format\":1e3}", "invalid type: floating point `1000.0`, expected u32 at line 1 column 13"},
        {"{\"format\":null}", "invalid type: null, expected u32 at line 1 column 14"},
        {"{\"format\":true}", "invalid type: boolean `true`, expected u32 at line 1 column 14"},
        {"{\"format\":[1]}", "invalid type: sequence, expected u32 at line 1 column 10"},
        {"{\"format\":{}}", "invalid type: map, expected u32 at line 1 column 10"},
        {"{\"format\"}", "expected `:` at line 1 column 10"},
        {"{\"total\":18446744073709551616}",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 29"},
        {"{\"total\":18446744073709551615}", "missing field `format` at line 1 column 30"},
        {"{\"total\":-0}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
        {"{\"level\":-2147483649}", "invalid value: integer `-2147483649`, expected i32 at line 1 column 20"},
        {"{\"level\":2147483648}", "invalid value: integer `2147483648`, expected i32 at line 1 column 19"},
        {"{\"port\":65536}", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
        {"{\"limit\":\"5\"}", "invalid type: string \"5\", expected f64 at line 1 column 12"},
        {"{\"encrypted\":\"yes\"}", "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
        {"{\"job\":7}", "invalid type: integer `7`, expected a string at line 1 column 8"},
        {"{\"base\":1}", "invalid type: integer `1`, expected a string at line 1 column 9"},
        {"[]", "invalid type: sequence, expected struct Doc at line 1 column 0"},
        {"\"x\"", "invalid type: string \"x\", expected struct Doc at line 1 column 3"},
        {"null", "invalid type: null, expected struct Doc at line 1 column 4"},
        // words
        {"{\"kind\":\"Full\"}",
         "unknown variant `Full`, expected one of `full`, `diff`, `dedup` at line 1 column 14"},
        {"{\"kind\":5}", "invalid type: integer `5`, expected enum Kind at line 1 column 9"},
        {"{\"kind\":[]}", "invalid type: sequence, expected enum Kind at line 1 column 8"},
        {"{\"kind\":{\"full\":1}}", "invalid type: integer `1`, expected unit at line 1 column 17"},
        {"{\"kind\":{}}", "invalid value: map, expected map with a single key at line 1 column 10"},
        {"{\"kind\":{\"full\":null,\"diff\":null}}",
         "invalid value: map, expected map with a single key at line 1 column 27"},
        {"{\"kind\":{\"xx\":null}}",
         "unknown variant `xx`, expected one of `full`, `diff`, `dedup` at line 1 column 13"},
        // lists, pairs and nested records
        {"{\"sources\":{}}", "invalid type: map, expected a sequence at line 1 column 11"},
        {"{\"sources\":[[\"a\"]]}", "invalid length 1, expected a tuple of size 2 at line 1 column 17"},
        {"{\"sources\":[[]]}", "invalid length 0, expected a tuple of size 2 at line 1 column 14"},
        {"{\"sources\":[[\"a\",\"b\",\"c\"]]}",
         "invalid length 3, expected fewer elements in array at line 1 column 25"},
        {"{\"sources\":[[\"a\",1]]}", "invalid type: integer `1`, expected a string at line 1 column 18"},
        {"{\"sources\":[\"a\"]}",
         "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 15"},
        {"{\"pair\":[\"a\"]}", "invalid length 1, expected an array of length 2 at line 1 column 13"},
        {"{\"files\":[{\"size\":1}]}", "missing field `path` at line 1 column 20"},
        {"{\"files\":[{\"path\":\"p\",\"size\":1,\"path\":\"q\"}]}",
         "duplicate field `path` at line 1 column 37"},
        {"{\"files\":[{\"path\":\"p\",\"size\":-5}]}",
         "invalid value: integer `-5`, expected u64 at line 1 column 31"},
        {"{\"files\":[7]}", "invalid type: integer `7`, expected struct Entry at line 1 column 11"},
        {"{\"files\":[{\"path\":\"p\",\"size\":1}] ,\"format\":1,\"job\":\"j\"} x",
         "trailing characters at line 1 column 57"},
    };
    for (const auto& c : cases) {
        // A fresh Doc per case, so that values from one case cannot leak into the next.
        Doc doc;
        auto read = read_json_document(c.text, doc);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.text << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error(), c.error) << c.text;
        }
    }
}

TEST(JsonReader, RecordValuesAndDefaults) {
    // Covers what a reader has to tolerate: an unknown "comment" with nested content, fields out
    // of table order, the second key "is", a whole number for the double limit, and spaces after
    // the closing brace. The raw literal holds \\a, which JSON reads as one backslash and an a.
    const std::string text = R"({
        "comment": {"a": [1, 2, {"b": null}], "c": "\u00e9"},
        "files": [{"path": "0-a/x", "size": 10, "changed": false}, {"mtime": -3, "size": 0, "path": "y"}],
        "kind": {"dedup": null},
        "base": "",
        "is": "web",
        "format": 7,
        "sources": [["0-a", "C:\\a"]],
        "total": 18446744073709551615,
        "limit": 5,
        "level": -2147483648,
        "pair": ["x", "y"]
    }  )";
    Doc doc;
    ASSERT_TRUE(read_json_document(text, doc));
    Doc expected;
    expected.format = 7;
    expected.job = "web";
    expected.kind = Kind::dedup;
    // An empty string is a value: base is set and empty, unlike the null case below, which leaves
    // it unset.
    expected.base = "";
    expected.sources = {{"0-a", "C:\\a"}};
    // Members in the order path, size, mtime, changed. The first file has no mtime and the second
    // no changed, so those stay 0 and false.
    expected.files = {{"0-a/x", 10, 0, false}, {"y", 0, -3, false}};
    expected.total = std::numeric_limits<std::uint64_t>::max();
    expected.limit = 5.0;
    expected.level = std::numeric_limits<std::int32_t>::min();
    expected.pair = {"x", "y"};
    EXPECT_EQ(doc, expected);

    Doc nulls;
    ASSERT_TRUE(read_json_document(R"({"format":1,"job":"j","base":null,"limit":null})", nulls));
    EXPECT_FALSE(nulls.base.has_value());
    EXPECT_FALSE(nulls.limit.has_value());
    EXPECT_EQ(nulls.port, 22);  // absent fields keep their defaults
    EXPECT_EQ(nulls.kind, Kind::full);
}

TEST(JsonReader, ValueTreesReadWithoutPositions) {
    // Duplicate keys are legal in a tree, so parse_json accepts every text here; refusing them is
    // up to the record reader. The messages match those for text, without the line and column.
    const std::vector<TextCase> cases = {
        {R"({"format":2,"job":"a","sources":[["x","y"]],"kind":{"diff":null}})", ""},
        {R"({"format":2,"format":3})", "duplicate field `format`"},
        {R"({"job":"a","is":"b"})", "duplicate field `job`"},
        {R"({"format":2})", "missing field `job`"},
        {R"({"format":"2"})", "invalid type: string \"2\", expected u32"},
        {R"({"format":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"kind":"Full"})", "unknown variant `Full`, expected one of `full`, `diff`, `dedup`"},
        {R"({"kind":{}})", "invalid value: map, expected map with a single key"},
        {R"({"sources":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"sources":[["a"]]})", "invalid length 1, expected a tuple of size 2"},
        {R"([])", "invalid type: sequence, expected struct Doc"},
    };
    for (const auto& c : cases) {
        auto tree = parse_json(c.text);
        ASSERT_TRUE(tree) << c.text;
        // Sorting shows that records do not depend on member order. Equal keys survive it, so
        // duplicates are still found; "is" now comes before "job", yet the error still names
        // `job`.
        tree->sort_members();
        Doc doc;
        auto read = read_json_value(*tree, doc);
        if (c.error.empty()) {
            EXPECT_TRUE(read) << c.text << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error(), c.error) << c.text;
        }
    }
}

TEST(JsonReader, UnknownVariantLists) {
    // C++ has no zero-length arrays, so the empty list is a span of length 0 over a one-element
    // array. The wording depends on the count: none, one, two joined by "or", and "one of" from
    // three on, as with Kind.
    const std::string_view none[] = {"x"};
    EXPECT_EQ(unknown_variant_message("y", std::span(none, 0)), "unknown variant `y`, there are no variants");
    EXPECT_EQ(unknown_variant_message("y", std::span(none, 1)), "unknown variant `y`, expected `x`");
    const std::string_view two[] = {"problems", "all"};
    EXPECT_EQ(unknown_variant_message("", two), "unknown variant ``, expected `problems` or `all`");
}

// --- writer ------------------------------------------------------------------------------------------

TEST(JsonWriter, StringEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"\"\\/", "\"\\\"\\\\/\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0\x01\x1f\x0b\x7f", 5), "\"\\u0000\\u0001\\u001f\\u000b\x7f\""},
        {"C:\\Data", "\"C:\\\\Data\""},
        {"é ✓ 😀", "\"é ✓ 😀\""},
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xc3", "\"\xEF\xBF\xBD\""},
        {"", "\"\""},
    };
    for (const auto& [text, golden] : cases) {
        std::string out;
        JsonWriter w(out);
        w.string(text);
        EXPECT_EQ(out, golden);
    }
}

TEST(JsonWriter, Numbers) {
    // Values from 1e-5 up to but not including 1e16 are written in plain decimals, others with an
    // exponent: 0.00001 stays, 0.000001 becomes 1e-6. Whole values get ".0" so that they read back
    // as floating, not as integers. The digits are just enough to recover the value, as in 0.1.
    // JSON has no infinity or NaN, so these become null.
    const std::vector<std::pair<double, std::string>> doubles = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {10.0, "10.0"},
        {5.0, "5.0"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456789.125, "123456789.125"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1e16"},
        {12345678901234568.0, "1.2345678901234568e16"},
        {1.5e300, "1.5e300"},
        {0.0001, "0.0001"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& [value, golden] : doubles) {
        std::string out;
        JsonWriter w(out);
        w.f64(value);
        EXPECT_EQ(out, golden) << golden;
    }
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    w.u64(0);
    w.u64(std::numeric_limits<std::uint64_t>::max());
    w.i64(-1);
    w.i64(std::numeric_limits<std::int64_t>::min());
    json_write(w, std::int32_t{-7});
    json_write(w, std::uint16_t{22});
    w.end_array();
    EXPECT_EQ(out, "[0,18446744073709551615,-1,-9223372036854775808,-7,22]");
}

TEST(JsonWriter, DoublesReadBackBitForBit) {
    // The fixed seed gives the same values on every run.
    std::mt19937_64 random(20240305);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach the whole exponent range, subnormals included. Patterns for
        // infinity and NaN are skipped because they are written as null.
        double value = std::bit_cast<double>(random());
        if (!std::isfinite(value)) {
            continue;
        }
        // Random patterns are rarely whole numbers of moderate size, so every fourth turn makes
        // one. The random shift of 0 to 63 varies the magnitude; with no shift the top bit may be
        // set and the value is negative.
        if (i % 4 == 0) {
            value = static_cast<double>(static_cast<std::int64_t>(random() >> (random() % 64)));
        }
        std::string out;
        JsonWriter w(out);
        w.f64(value);
        auto back = parse_json(out);
        ASSERT_TRUE(back) << out;
        // Guards the ".0" on whole values: without it, 7 would come back as an integer and f would
        // not be the member to compare.
        ASSERT_EQ(back->as_number().kind, JsonNumber::Kind::floating) << out;
        // Comparing bits also catches a lost sign on zero, which == would miss.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_number().f), std::bit_cast<std::uint64_t>(value))
            << out;
    }
}

// Has an empty array, an empty object, a null and nested containers, the places where layout can
// go wrong. Inner values are finished first and then moved into their parent, so pair, sources,
// file and files are not used afterwards.
JsonValue sample_tree() {
    JsonValue root = JsonValue::object();
    root.set("format", JsonValue::u64(2));
    root.set("sources", JsonValue::array());
    JsonValue pair = JsonValue::array();
    pair.push(JsonValue::string("0-Data"));
    pair.push(JsonValue::string("C:\\Data"));
    JsonValue sources = JsonValue::array();
    sources.push(std::move(pair));
    root.set("pairs", std::move(sources));
    JsonValue file = JsonValue::object();
    file.set("path", JsonValue::string("a"));
    file.set("in_base", JsonValue::boolean(true));
    JsonValue files = JsonValue::array();
    files.push(std::move(file));
    root.set("files", std::move(files));
    root.set("base", JsonValue::null());
    root.set("empty", JsonValue::object());
    root.set("limit", JsonValue::f64(10));
    return root;
}

TEST(JsonWriter, PrettyAndCompactForms) {
    const JsonValue root = sample_tree();
    EXPECT_EQ(
        to_json(root),
        R"({"format":2,"sources":[],"pairs":[["0-Data","C:\\Data"]],"files":[{"path":"a","in_base":true}],)"
        R"("base":null,"empty":{},"limit":10.0})");
    // Two spaces per level and no newline at the end. Empty containers stay on one line as [] and
    // {}.
    EXPECT_EQ(to_json(root, JsonStyle::pretty), R"({
  "format": 2,
  "sources": [],
  "pairs": [
    [
      "0-Data",
      "C:\\Data"
    ]
  ],
  "files": [
    {
      "path": "a",
      "in_base": true
    }
  ],
  "base": null,
  "empty": {},
  "limit": 10.0
})");
    EXPECT_EQ(to_json(JsonValue::array(), JsonStyle::pretty), "[]");
    EXPECT_EQ(to_json(JsonValue::string("x"), JsonStyle::pretty), "\"x\"");

    // What is written reads back as the same tree.
    auto back = parse_json(to_json(root, JsonStyle::pretty));
    ASSERT_TRUE(back);
    // Holds although the parsed nodes come from a text with positions and the built ones do not,
    // so equality must not compare positions. The limit matches because 10.0 reads back as
    // floating.
    EXPECT_EQ(*back, root);
}

TEST(JsonWriter, SortedMembersInByteOrder) {
    JsonValue root = JsonValue::object();
    // Sorting goes by UTF-8 bytes, not by alphabet: B is 0x42, _ is 0x5F, a is 0x61, and é starts
    // with 0xC3, so it comes last. The object inside the list is sorted too.
    for (const char* key : {"b", "é", "a2", "B", "a", "_"}) {
        root.set(key, JsonValue::u64(1));
    }
    JsonValue inner = JsonValue::object();
    inner.set("z", JsonValue::null());
    inner.set("y", JsonValue::null());
    JsonValue list = JsonValue::array();
    list.push(std::move(inner));
    root.set("list", std::move(list));
    EXPECT_EQ(to_json(root, JsonStyle::compact, JsonMemberOrder::sorted),
              R"({"B":1,"_":1,"a":1,"a2":1,"b":1,"list":[{"y":null,"z":null}],"é":1})");
    // Run after the sorted call to show that sorting affects the output and leaves the tree in
    // insertion order.
    EXPECT_EQ(to_json(root), R"({"b":1,"é":1,"a2":1,"B":1,"a":1,"_":1,"list":[{"z":null,"y":null}]})");
}

TEST(JsonWriter, RecordsMembersAndRawValues) {
    // The writer appends to the string it is given, so text already there stays in front.
    std::string out = "prefix:";
    JsonWriter w(out);
    w.begin_object();
    json_member(w, "job", "web");
    // An empty optional is written as null and not left out, and the reader maps that null back to
    // an unset value.
    json_member(w, "schedule", std::optional<std::string>());
    json_member(w, "level", std::optional<std::int32_t>(-1));
    json_member(w, "read_limit_mb", std::optional<double>(2.5));
    json_member(w, "sources", std::vector<std::string>{"a", "b"});
    json_member(w, "map", std::vector<std::pair<std::string, std::string>>{{"C:\\", "D:\\"}});
    json_member(w, "flags", std::vector<bool>{});
    // raw copies its text as it stands. It counts as the value of the preceding key, so the comma
    // before "enabled" is still placed correctly.
    w.key("manifest");
    w.raw(R"({"format":2})");
    json_member(w, "enabled", true);
    w.end_object();
    EXPECT_TRUE(w.status());
    EXPECT_EQ(out,
              R"(prefix:{"job":"web","schedule":null,"level":-1,"read_limit_mb":2.5,"sources":["a","b"],)"
              R"("map":[["C:\\","D:\\"]],"flags":[],"manifest":{"format":2},"enabled":true})");
}

TEST(JsonWriter, PathsMustBeUnicode) {
    std::string out;
    // Unlike ordinary strings, a path with invalid UTF-8 is an error: putting U+FFFD in place of a
    // byte would name a different file.
    JsonWriter w(out);
    w.begin_array();
    EXPECT_TRUE(w.path(std::filesystem::path("C:\\Data\\é")));
    EXPECT_TRUE(w.status());
    auto bad = w.path(std::filesystem::path("bad\xff"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
    // The byte 0xC3 needs a continuation byte and "(" is not one. No result is checked here:
    // status() keeps the failure past end_array, so a caller can write everything and check once
    // at the end.
    json_write(w, std::filesystem::path("\xc3("));
    w.end_array();
    ASSERT_FALSE(w.status());
    EXPECT_EQ(w.status().error(), "path contains invalid UTF-8 characters");
    // Nothing of the refused path may reach the output, not even its valid first letters.
    EXPECT_EQ(out.find("bad"), std::string::npos);

    std::filesystem::path read;
    // Calls json_read directly on a reader, without the document wrapper. The reader views the
    // text, here a literal that outlives it.
    JsonReader reader(std::string_view("\"a/\\u00e9\""));
    ASSERT_TRUE(json_read(reader, read));
    EXPECT_EQ(read, std::filesystem::path("a/é"));
}

}  // namespace
}  // namespace vardok::util
