// Every family of reading error, with the exact text the loader gives for it.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

using testing::error_of;
using testing::k_job;
using testing::placed;

// Feeds settings texts that must fail to error_of and compares each result, character for
// character, with the layout that placed builds from the same text and the row's position and
// message. check runs a table of rows, and each kind of error has its own table. Positions count
// from the start of the whole text, so rows built with job begin after the lines of k_job. The
// last test spells the layout out by hand and does not depend on placed.
struct Case {
    const char* name;
    std::string text;
    // Lines and columns count from 1; carets is the width of the marked stretch.
    unsigned line;
    unsigned column;
    unsigned carets;
    std::string message;
};

std::string job(std::string_view extra) {
    return std::string(k_job) + std::string(extra);
}

void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed EXPECT does not end the loop, so the remaining rows are still checked.
        EXPECT_EQ(error_of(c.text), placed(c.text, c.line, c.column, c.carets, c.message));
    }
}

// The mark covers the value found, quotes included: "yes" after low_priority starts at column 16
// and gets 5 carets. Where a table header stands in place of a list, as with [job], the header is
// marked. A wrong element is marked itself, not the list around it: in sources = ["/a", 1] the
// caret is at column 18, under the 1.
TEST(ReadErrors, InvalidType) {
    // A date is described as a map, just as a table is. The row with genel and dil shows that
    // alias keys get the same type check as general and language.
    check({
        {"boolean as text", "[general]\nlow_priority = \"yes\"\n", 2, 16, 5,
         "invalid type: string \"yes\", expected a boolean"},
        {"job as one table", "[job]\nname = \"x\"\n", 1, 1, 5, "invalid type: map, expected a sequence"},
        {"keep as text", job("keep = \"7\"\n"), 5, 8, 3, "invalid type: string \"7\", expected u64"},
        {"keep as float", job("keep = 7.0\n"), 5, 8, 3, "invalid type: floating point `7.0`, expected u64"},
        {"keep as list", job("keep = []\n"), 5, 8, 2, "invalid type: sequence, expected u64"},
        {"keep as date", job("keep = 1979-05-27\n"), 5, 8, 10, "invalid type: map, expected u64"},
        {"level as float", job("level = 1.5\n"), 5, 9, 3, "invalid type: floating point `1.5`, expected i32"},
        {"sources as text", "[[job]]\nname = \"web\"\nsources = \"/srv\"\n", 3, 11, 6,
         "invalid type: string \"/srv\", expected a sequence"},
        {"source not a string", "[[job]]\nname = \"web\"\nsources = [\"/a\", 1]\n", 3, 18, 1,
         "invalid type: integer `1`, expected path string"},
        {"destination as number", "[[job]]\nname = \"web\"\nsources = []\ndestination = 5\n", 4, 15, 1,
         "invalid type: integer `5`, expected path string"},
        {"exclude element", job("exclude = [\"*.log\", true]\n"), 5, 21, 4,
         "invalid type: boolean `true`, expected a string"},
        {"verify as table", job("verify = {}\n"), 5, 10, 2, "invalid type: map, expected a boolean"},
        {"read limit as text", job("read_limit_mb = \"5\"\n"), 5, 17, 3,
         "invalid type: string \"5\", expected f64"},
        {"one remote table", job("[job.remote]\nkind = \"s3\"\n"), 5, 1, 12,
         "invalid type: map, expected a sequence"},
        {"remote element", job("remote = [\"s3\"]\n"), 5, 11, 4,
         "invalid type: string \"s3\", expected struct Remote"},
        {"snapshot as text", job("snapshot = \"lvcreate\"\n"), 5, 12, 10,
         "invalid type: string \"lvcreate\", expected struct SnapshotHook"},
        {"map element", job("snapshot = { create = \"c\", remove = \"r\", map = [\"/a\"] }\n"), 5, 49, 4,
         "invalid type: string \"/a\", expected an array of length 2"},
        {"map path", job("snapshot = { create = \"c\", remove = \"r\", map = [[\"/a\", 2]] }\n"), 5, 56, 1,
         "invalid type: integer `2`, expected path string"},
        {"job element", "job = [1]\n", 1, 8, 1, "invalid type: integer `1`, expected struct Job"},
        {"general as number", "general = 5\n", 1, 11, 1,
         "invalid type: integer `5`, expected struct General"},
        {"notify as text", "[general]\nnotify = \"x\"\n", 2, 10, 3,
         "invalid type: string \"x\", expected struct Notify"},
        {"email as boolean", "[general.notify]\nemail = true\n", 2, 9, 4,
         "invalid type: boolean `true`, expected struct Email"},
        {"api as float", "[general]\napi = 1.5\n", 2, 7, 3,
         "invalid type: floating point `1.5`, expected struct Api"},
        {"telegram chat as number", "[general.notify]\ntelegram_chat = 123456789\n", 2, 17, 9,
         "invalid type: integer `123456789`, expected a string"},
        {"recipients as text", "[general.notify.email]\nserver = \"s\"\nfrom = \"f\"\nto = \"a@b\"\n", 4, 6,
         5, "invalid type: string \"a@b\", expected a sequence"},
        {"mail port as text", "[general.notify.email]\nport = \"587\"\n", 2, 8, 5,
         "invalid type: string \"587\", expected u16"},
        {"language as boolean", "[genel]\ndil = false\n", 2, 7, 5,
         "invalid type: boolean `false`, expected a string"},
        {"token file as number", "[general.api]\ntoken_file = 1\n", 2, 14, 1,
         "invalid type: integer `1`, expected path string"},
    });
}

TEST(ReadErrors, FoundValuesAreDescribedWithEscapes) {
    check({
        {"escapes", job("keep = \"a\\\"b\\\\c\\td\\n\\u0001\\u007f\"\n"), 5, 8, 26,
         R"(invalid type: string "a\"b\\c\td\n\u{1}\u{7f}", expected u64)"},
        {"unprintable and combining", job("keep = \"x\\u00ad\\u2028\\u00a0e\\u0301 ş\"\n"), 5, 8, 30,
         R"(invalid type: string "x\u{ad}\u{2028}\u{a0}e\u{301} ş", expected u64)"},
        {"single quote kept", job("keep = \"it's\"\n"), 5, 8, 6,
         R"(invalid type: string "it's", expected u64)"},
        {"negative zero", job("keep = -0.0\n"), 5, 8, 4, "invalid type: floating point `-0.0`, expected u64"},
        {"large float", job("keep = 1e20\n"), 5, 8, 4,
         "invalid type: floating point `100000000000000000000.0`, expected u64"},
        {"small float", job("keep = 1e-7\n"), 5, 8, 4,
         "invalid type: floating point `0.0000001`, expected u64"},
        {"not a number", job("keep = nan\n"), 5, 8, 3, "invalid type: floating point `NaN`, expected u64"},
        {"infinity", job("keep = -inf\n"), 5, 8, 4, "invalid type: floating point `-inf`, expected u64"},
        {"hexadecimal", job("keep = 0xff\nstale_hours = 0xffffffffff\n"), 6, 15, 12,
         "invalid value: integer `1099511627775`, expected u32"},
    });
}

// An integer outside the field's range gives "invalid value", not "invalid type". Several rows sit
// one step past a bound: 4294967296 is 2^32, 2147483648 is 2^31 and 65536 is 2^16. The range check
// must see the full 64-bit number; narrowing it first would turn 65536 into 0 and lose the error.
TEST(ReadErrors, InvalidValueOutsideTheWidth) {
    check({
        {"negative keep", job("keep = -1\n"), 5, 8, 2, "invalid value: integer `-1`, expected u64"},
        {"negative full_every", job("full_every = -9223372036854775808\n"), 5, 14, 20,
         "invalid value: integer `-9223372036854775808`, expected u64"},
        {"max_age_days above u32", job("max_age_days = 4294967296\n"), 5, 16, 10,
         "invalid value: integer `4294967296`, expected u32"},
        {"stale hours negative", job("stale_hours = -5\n"), 5, 15, 2,
         "invalid value: integer `-5`, expected u32"},
        {"level above i32", job("level = 2147483648\n"), 5, 9, 10,
         "invalid value: integer `2147483648`, expected i32"},
        {"level below i32", job("level = -2147483649\n"), 5, 9, 11,
         "invalid value: integer `-2147483649`, expected i32"},
        {"mail port", "[general.notify.email]\nport = 70000\n", 2, 8, 5,
         "invalid value: integer `70000`, expected u16"},
        {"remote port", job("[[job.remote]]\nkind = \"sftp\"\nport = 65536\n"), 7, 8, 5,
         "invalid value: integer `65536`, expected u16"},
        {"remote keep", job("[[job.remote]]\nkind = \"s3\"\nkeep = -3\n"), 7, 8, 2,
         "invalid value: integer `-3`, expected u64"},
        {"restore test", job("restore_test_every = -1\n"), 5, 22, 2,
         "invalid value: integer `-1`, expected u64"},
    });
}

// Words are matched exactly, so a capital or a leading space makes a word unknown. The message
// lists the accepted words with their aliases in a fixed order; a new word has to be added to
// these rows too.
TEST(ReadErrors, UnknownVariantListsEveryWord) {
    // From the row named number on, the shape is tested. Such a field takes a string, or a table
    // with one entry whose value is an empty table, as in { full = {} }. With no entry or two, the
    // whole table is marked; with one entry of the wrong kind only its value is, so mode = { full
    // = 1 } has its caret at column 17.
    check({
        {"compression in capitals", job("compression = \"ZSTD\"\n"), 5, 15, 6,
         "unknown variant `ZSTD`, expected one of `zstd`, `gz`, `gzip`, `none`, `yok`"},
        {"mode with capital", job("mode = \"Full\"\n"), 5, 8, 6,
         "unknown variant `Full`, expected one of `full`, `tam`, `diff`, `differential`, `fark`, `dedup`, "
         "`deduplicated`, `tekil`"},
        {"change detection", job("change_detection = \"mtime\"\n"), 5, 20, 7,
         "unknown variant `mtime`, expected one of `metadata`, `zaman`, `content`, `icerik`"},
        {"notify on", "[general.notify]\non = \"Always\"\n", 2, 6, 8,
         "unknown variant `Always`, expected one of `hata`, `problems`, `all`, `always`, `her_zaman`"},
        {"security", "[general.notify.email]\nsecurity = \"STARTTLS\"\n", 2, 12, 10,
         "unknown variant `STARTTLS`, expected one of `starttls`, `tls`, `none`, `yok`"},
        {"padded word", job("mode = \" full\"\n"), 5, 8, 7,
         "unknown variant ` full`, expected one of `full`, `tam`, `diff`, `differential`, `fark`, `dedup`, "
         "`deduplicated`, `tekil`"},
        {"table with wrong word", job("compression = { zst = {} }\n"), 5, 15, 12,
         "unknown variant `zst`, expected one of `zstd`, `gz`, `gzip`, `none`, `yok`"},
        {"number", job("mode = 1\n"), 5, 8, 1, "wanted string or table"},
        {"boolean", "[general.notify]\non = true\n", 2, 6, 4, "wanted string or table"},
        {"array", "[general.notify.email]\nsecurity = [\"tls\"]\n", 2, 12, 7, "wanted string or table"},
        {"empty table", job("mode = {}\n"), 5, 8, 2, "wanted exactly 1 element, found 0 elements"},
        {"two entries", job("mode = { full = {}, tam = {} }\n"), 5, 8, 23,
         "wanted exactly 1 element, more than 1 element"},
        {"entry with a value", job("mode = { full = 1 }\n"), 5, 17, 1, "expected table, found integer"},
        {"entry with a table", job("mode = { full = { a = 1 } }\n"), 5, 17, 9, "expected empty table"},
    });
}

// A record may also be written as an array. One that is too short is refused with the number of
// elements found and the number expected, and the mark covers that record's array.
TEST(ReadErrors, InvalidLengthOfArrayForms) {
    // In the row named job of two, the outer array is the list of jobs and the inner one a single
    // job, hence column 8 and 17 carets. Counts such as 27 for Job are part of the loader's text,
    // so these rows must follow when it changes.
    check({
        {"email of three", "[general.notify]\nemail = [\"smtp.example.org\", 25, \"tls\"]\n", 2, 9, 31,
         "invalid length 3, expected struct Email with 7 elements"},
        {"email of none", "[general.notify]\nemail = []\n", 2, 9, 2,
         "invalid length 0, expected struct Email with 7 elements"},
        {"snapshot of one", job("snapshot = [\"create\"]\n"), 5, 12, 10,
         "invalid length 1, expected struct SnapshotHook with 3 elements"},
        {"remote of none", job("remote = [[]]\n"), 5, 11, 2,
         "invalid length 0, expected struct Remote with 14 elements"},
        {"job of two", "job = [[\"web\", [\"/srv\"]]]\n", 1, 8, 17,
         "invalid length 2, expected struct Job with 27 elements"},
        {"map pair of one", job("snapshot = { create = \"c\", remove = \"r\", map = [[\"/a\"]] }\n"), 5, 49,
         6, "invalid length 1, expected an array of length 2"},
        {"map pair of none", job("[job.snapshot]\ncreate = \"c\"\nremove = \"r\"\nmap = [[]]\n"), 8, 8, 2,
         "invalid length 0, expected an array of length 2"},
    });
}

// To TOML a key and its alias are two different keys, so this clash is separate from the reader's
// own redefinition error. The later one in the text is marked, whichever name it bears, and the
// message gives the English name: keep = 3 followed by sakla = 4 puts five carets under sakla and
// reports keep.
TEST(ReadErrors, DuplicateFieldNamesTheEnglishKey) {
    // In a header only the clashing part is marked, without brackets: [genel] gives column 2 and
    // five carets, and [general.notify] gives seven, under general.
    check({
        {"general and genel", "[general]\n[genel]\n", 2, 2, 5, "duplicate field `general`"},
        {"genel first", "[genel]\nlow_priority = true\n[general]\n", 3, 2, 7, "duplicate field `general`"},
        {"genel with an English sub-table", "[genel]\ndil = \"tr\"\n[general.notify]\n", 3, 2, 7,
         "duplicate field `general`"},
        {"job and is", job("[[is]]\nad = \"x\"\n"), 5, 3, 2, "duplicate field `job`"},
        {"keep and sakla", job("keep = 3\nsakla = 4\n"), 6, 1, 5, "duplicate field `keep`"},
        {"sakla before keep", job("sakla = 4\nkeep = 3\n"), 6, 1, 4, "duplicate field `keep`"},
        {"mode and tur", job("tur = \"full\"\nmode = \"diff\"\n"), 6, 1, 4, "duplicate field `mode`"},
        {"language and dil", "[genel]\ndil = \"tr\"\nlanguage = \"en\"\n", 3, 1, 8,
         "duplicate field `language`"},
        {"kind and tur", job("[[job.remote]]\nkind = \"s3\"\ntur = \"sftp\"\n"), 7, 1, 3,
         "duplicate field `kind`"},
        {"server and sunucu", "[general.notify.email]\nsunucu = \"a\"\nserver = \"b\"\n", 3, 1, 6,
         "duplicate field `server`"},
        {"create and olustur", job("[job.snapshot]\ncreate = \"a\"\nolustur = \"b\"\n"), 7, 1, 7,
         "duplicate field `create`"},
        {"inline api twice", "general = { api = {}, yonetim = {} }\n", 1, 23, 7, "duplicate field `api`"},
        {"notify by dotted keys", "[general]\nnotify.on = \"all\"\nbildirim.ne_zaman = \"hata\"\n", 3, 1, 8,
         "duplicate field `notify`"},
    });
}

// A missing key has no place of its own, so the table that lacks it is marked: the whole header
// with its brackets, or an inline table from brace to brace. When several keys are missing, the
// first is reported, in the order name, sources, destination for a job and server, from, to for
// email.
TEST(ReadErrors, MissingFieldInDeclarationOrder) {
    check({
        {"no name", "[[job]]\nsources = []\ndestination = \"/b\"\n", 1, 1, 7, "missing field `name`"},
        {"no name, no sources", "[[job]]\ndestination = \"/b\"\n", 1, 1, 7, "missing field `name`"},
        {"no sources", "[[job]]\nname = \"web\"\ndestination = \"/b\"\n", 1, 1, 7, "missing field `sources`"},
        {"no destination", "[[job]]\nname = \"web\"\nsources = []\n", 1, 1, 7, "missing field `destination`"},
        {"name in capitals", "[[job]]\nName = \"web\"\nsources = []\ndestination = \"/b\"\n", 1, 1, 7,
         "missing field `name`"},
        {"second job", job("[[job]]\nname = \"db\"\n"), 5, 1, 7, "missing field `sources`"},
        {"inline job", "job = [{ name = \"web\" }]\n", 1, 8, 16, "missing field `sources`"},
        {"empty email", "[general.notify.email]\n", 1, 1, 22, "missing field `server`"},
        {"email without from and to", "[general.notify.email]\nserver = \"s\"\n", 1, 1, 22,
         "missing field `from`"},
        {"email without to", "[general.notify.email]\nserver = \"s\"\nfrom = \"f\"\n", 1, 1, 22,
         "missing field `to`"},
        {"empty snapshot", job("[job.snapshot]\n"), 5, 1, 14, "missing field `create`"},
        {"snapshot without remove", job("[job.snapshot]\nolustur = \"c\"\n"), 5, 1, 14,
         "missing field `remove`"},
        {"empty remote", job("[[job.remote]]\n"), 5, 1, 14, "missing field `kind`"},
        {"remote by alias without kind", job("[[job.uzak]]\nsakla = 2\n"), 5, 1, 12, "missing field `kind`"},
    });
}

// Apart from the nesting limit, the wording after the position is the TOML reader's own, so
// changing that library can change these texts. Each mark here is a single caret, a point and not
// a stretch.
TEST(ReadErrors, SyntaxErrorsArePlacedWithTheReadersMessage) {
    // The 20 digits of the oversized integer fill columns 8 to 27, and the mark stands just behind
    // them, at 28. In the nesting row four characters precede the brackets, so column 132 is the
    // 128th bracket; the key x in front makes it level 129.
    check({
        {"value missing", "a = \n", 1, 5, 1, "Error while parsing key-value pair: expected value, saw '\\n'"},
        {"open string", job("name2 = \"web\n"), 5, 13, 1,
         "Error while parsing string: unescaped control characters other than TAB (U+0009) are explicitly "
         "prohibited"},
        {"key twice", job("keep = 1\nkeep = 2\n"), 6, 8, 1,
         "Error while parsing key-value pair: cannot redefine existing integer 'keep'"},
        {"table twice", "[general]\n[general]\n", 2, 1, 1,
         "Error while parsing table header: cannot redefine existing table 'general'"},
        {"integer beyond 64 bits", "keep = 99999999999999999999\n", 1, 28, 1,
         "Error while parsing decimal integer: '99999999999999999999' is not representable in 64 bits"},
        {"too deep", "x = " + std::string(200, '[') + std::string(200, ']') + "\n", 1, 132, 1,
         "keys and values are nested more than 128 levels deep"},
    });
}

// The example of a job whose keep is the string 7 on line 12, byte for byte.
TEST(ReadErrors, GoldenPlacedLayout) {
    const std::string text =
        "# settings\n\n[general]\nlanguage = \"en\"\n\n[[job]]\nname = \"web\"\nsources = [\"/srv\"]\n"
        "destination = \"/b\"\n# keep a week\n\nkeep = \"7\"\n";
    // Written out literally, so a mistake that placed had in common with the loader would still
    // show here.
    EXPECT_EQ(error_of(text),
              "the settings file could not be read: TOML parse error at line 12, column 8\n"
              "   |\n"
              "12 | keep = \"7\"\n"
              "   |        ^^^\n"
              "invalid type: string \"7\", expected u64\n");
}

}  // namespace
}  // namespace vardok::config
