/*
 * Checks the tar reader and the cleaning of entry names. Streams come from GNU tar, from Python's
 * tarfile and from TarMaker, which also builds damaged ones. Most tests drain a stream through
 * read_all, which gathers the names in order, the fields per name and the first error, and compare
 * that with literal values. The crafted streams sit in one table that checks names and errors at
 * several buffer sizes, and a separate test checks the fields of those that read to their end. The
 * last tests step over unread data and compare cleaned names.
 */
#include "core/archive/tar_reader.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/entry_path.hpp"
#include "core/archive/source_walk.hpp"
#include "core/crypto/digest.hpp"
#include "tests/archive/reader_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::archive {
namespace {

using test::Bytes;
using test::TarMaker;
namespace fs = std::filesystem;

// One entry as the reader gave it. The tests fill it by position, as in Seen{'0', 5, "hello", "",
// 0644, t}, so the order of the fields matters.
struct Seen {
    char type = 0;
    std::uint64_t size = 0;
    std::string content;
    std::string link;
    std::uint32_t mode = 0;
    std::int64_t mtime = 0;

    // Compares every field, so one EXPECT_EQ also catches a wrong mode, time or link that a test
    // did not single out.
    friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison. Content
// is cut to 40 bytes since one entry holds 300,000, and a zero type is shown as '0' to keep a NUL
// out of the output. The stream goes back to decimal after the octal mode, or the time would print
// in octal too.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{type " << (s.type ? s.type : '0') << ", size " << s.size << ", content \""
        << s.content.substr(0, 40) << "\", link \"" << s.link << "\", mode " << std::oct << s.mode << std::dec
        << ", mtime " << s.mtime << "}";
}

struct ReadOut {
    // Keeps repeated names, which the map below folds into the last one read.
    std::vector<std::string> order;
    std::map<std::string, Seen> entries;  // by raw name
    // Empty when the stream was read to its end. Entries completed before an error stay in the
    // other two fields.
    std::string error;
};

// Reads every entry and its data (in pieces of `piece` bytes).
ReadOut read_all(const Bytes& stream, std::size_t piece = 1 << 20) {
    ReadOut out;
    TarReader reader(std::make_unique<util::SpanReader>(stream));
    std::vector<std::uint8_t> buffer(piece);
    while (true) {
        // Three outcomes: an error, a null pointer at the end of the entries, or a member.
        auto next = reader.next();
        if (!next) {
            out.error = next.error();
            return out;
        }
        if (*next == nullptr) {
            return out;
        }
        // Used again after the reads below, so the member must stay valid until next() is called
        // once more.
        const TarMember& e = **next;
        Seen seen{e.type, e.size, "", e.link_name, e.mode, e.mtime};
        while (true) {
            auto got = reader.read(buffer);
            if (!got) {
                out.error = got.error();
                return out;
            }
            if (*got == 0) {
                break;
            }
            seen.content.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
        // An entry is recorded only once its data has been read to the end. Data cut short
        // therefore leaves the entry out, while cut zero filling shows up in the following next(),
        // when the entry is already listed.
        out.order.push_back(e.name);
        out.entries[e.name] = seen;
    }
}

// Repeatable filler: the same size and seed give the same bytes, so a test can rebuild the
// expected content instead of keeping it. The unsigned arithmetic wraps by definition, and the top
// byte is taken because the low bits of such a generator repeat after short periods.
std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    std::uint32_t x = seed;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// --- GNU tar as the maker of archives -------------------------------------------------------------

class GnuTarArchives : public ::testing::TestWithParam<const char*> {};

// Packs one tree in each format and compares the entries field by field. The tree holds what the
// formats store in different ways: long names and targets, non-ASCII names, a time too large for
// octal, an empty file, links, and two names of one file.
TEST_P(GnuTarArchives, EveryEntryReadsAsGnuTarWroteIt) {
    const vardok::test::TempDir temp;
    const fs::path src = temp.path() / "src";
    const fs::path top = src / "0-data";
    // 154 bytes here, 182 for the nested folders and 180 for the link target: all are over the 100
    // bytes of a header's name and link fields, yet each path component stays under the usual
    // limit of 255.
    const std::string long_name = std::string(150, 'n') + ".txt";
    const std::string deep = std::string(60, 'a') + "/" + std::string(60, 'b') + "/" + std::string(60, 'c');
    const std::string long_target = std::string(180, 't');
    fs::create_directories(top / deep);
    fs::create_directories(top / "Données");
    test::write_file(top / "plain.txt", "hello");
    test::write_file(top / "empty", "");
    test::write_file(top / long_name, "long");
    test::write_file(top / deep / "deep.txt", "deep");
    test::write_file(top / "Données" / "日本.txt", "unicode");
    test::write_file(top / "big.bin", pattern(300'000, 7));
    test::write_file(top / "ro.txt", "read only");
    fs::permissions(top / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    test::write_file(top / "future.txt", "future");
    test::write_file(top / "epoch.txt", "epoch");
    fs::create_symlink("plain.txt", top / "link");
    fs::create_symlink(long_target, top / "longlink");
    fs::create_hard_link(top / "plain.txt", top / "hard");
    // -h sets the time of the links themselves; without it touch would follow the dangling
    // longlink and create its target. The globs stay outside the quotes so that the shell expands
    // them. They do not match 0-data itself or the innermost nested folder, which is why those two
    // are checked by type only.
    ASSERT_EQ(test::run("touch -h -d @1700000000 " + test::quoted(top) + "/* " + test::quoted(top / deep) +
                        "/* " + test::quoted(top / "Données") + "/*"),
              0);
    // Has to follow the touch above, whose glob matches this file too. 9,000,000,000 is over
    // 8,589,934,591, the largest value of 11 octal digits, so tar must store it in another form.
    ASSERT_EQ(test::run("touch -d @9000000000 " + test::quoted(top / "future.txt")), 0);
    ASSERT_EQ(test::run("touch -d @0 " + test::quoted(top / "epoch.txt")), 0);

    const Bytes tar = test::gnu_tar(src, std::string("--format=") + GetParam(), {"0-data"});
    // Pieces of 4096 bytes make the 300,000 bytes of big.bin arrive in at least 74 reads.
    const ReadOut out = read_all(tar, 4096);
    ASSERT_EQ(out.error, "");

    // Raw names may carry a trailing slash, as folders do, so entries are looked up by their
    // cleaned text: "0-data/" is found as "0-data".
    std::map<std::string, std::string> texts;  // entry_name_text -> raw name
    for (const auto& name : out.order) {
        texts[entry_name_text(name)] = name;
    }
    const auto seen = [&](const std::string& text) -> Seen {
        const auto it = texts.find(text);
        EXPECT_NE(it, texts.end()) << text;
        // A missing entry gives a failure that names it and an empty Seen, where at() would throw
        // and end the test.
        return it == texts.end() ? Seen{} : out.entries.at(it->second);
    };
    const std::int64_t t = 1'700'000'000;
    EXPECT_EQ(seen("0-data/empty"), (Seen{'0', 0, "", "", 0644, t}));
    EXPECT_EQ(seen("0-data/" + long_name), (Seen{'0', 4, "long", "", 0644, t}));
    EXPECT_EQ(seen("0-data/" + deep + "/deep.txt"), (Seen{'0', 4, "deep", "", 0644, t}));
    EXPECT_EQ(seen("0-data/Données/日本.txt"), (Seen{'0', 7, "unicode", "", 0644, t}));
    EXPECT_EQ(seen("0-data/big.bin"), (Seen{'0', 300'000, pattern(300'000, 7), "", 0644, t}));
    EXPECT_EQ(seen("0-data/ro.txt"), (Seen{'0', 9, "read only", "", 0444, t}));
    EXPECT_EQ(seen("0-data/future.txt"), (Seen{'0', 6, "future", "", 0644, 9'000'000'000}));
    EXPECT_EQ(seen("0-data/epoch.txt"), (Seen{'0', 5, "epoch", "", 0644, 0}));
    EXPECT_EQ(seen("0-data/link"), (Seen{'2', 0, "", "plain.txt", 0777, t}));
    EXPECT_EQ(seen("0-data/longlink"), (Seen{'2', 0, "", long_target, 0777, t}));
    // Of two names of one file, the one that tar met first holds the data; the other links to it.
    const Seen plain = seen("0-data/plain.txt");
    const Seen hard = seen("0-data/hard");
    // Which name tar meets first depends on directory order, which varies between file systems, so
    // the expected roles are taken from the stream.
    const bool plain_first = plain.type == '0';
    EXPECT_EQ(plain_first ? plain : hard, (Seen{'0', 5, "hello", "", 0644, t}));
    EXPECT_EQ(plain_first ? hard : plain,
              (Seen{'1', 0, "", plain_first ? "0-data/plain.txt" : "0-data/hard", 0644, t}));
    EXPECT_EQ(seen("0-data").type, '5');
    EXPECT_EQ(seen("0-data/" + deep).type, '5');
}

// ustar is not in the list because it has no way to store a path component of 154 bytes; its
// prefix field has its own test below.
INSTANTIATE_TEST_SUITE_P(Formats, GnuTarArchives, ::testing::Values("gnu", "pax", "oldgnu"));

// Python's tarfile writes an entry's pax record with an empty value as it is given.
TEST(TarReader, EmptyPaxValuesOfPythonsTarfileTakeBackTheGlobalOnes) {
    const vardok::test::TempDir temp;
    const fs::path tar = temp.path() / "empty-values.tar";
    const std::string script = R"(
import io, sys, tarfile
with tarfile.open(sys.argv[1], "w", format=tarfile.PAX_FORMAT,
                  pax_headers={"path": "g", "linkpath": "gl", "mtime": "1234"}) as tar:
    def add(name, data, pax, kind=tarfile.REGTYPE, link=""):
        info = tarfile.TarInfo(name)
        info.size, info.mtime, info.type, info.linkname = len(data), 1700000000, kind, link
        info.pax_headers = pax
        tar.addfile(info, io.BytesIO(data))
    add("a", b"hello", {})
    add("b", b"xy", {"path": "", "mtime": ""})
    add("l", b"", {"path": "", "linkpath": ""}, tarfile.SYMTYPE, "t")
)";
    // With -c the first argument after the script is sys.argv[1], here the path of the archive.
    ASSERT_EQ(test::run("/usr/bin/python3 -c " + test::quoted(script) + " " + test::quoted(tar)), 0);
    const ReadOut out = read_all(test::read_bytes(tar));
    ASSERT_EQ(out.error, "");
    // Without its own record the first entry takes the global path; the others keep their own names.
    EXPECT_EQ(out.order, (std::vector<std::string>{"g", "b", "l"}));
    EXPECT_EQ(out.entries.at("g"), (Seen{'0', 5, "hello", "gl", 0644, 1234}));
    // Only path and mtime were taken back, so the global linkpath still shows, even on a regular
    // file.
    EXPECT_EQ(out.entries.at("b"), (Seen{'0', 2, "xy", "gl", 0644, 1'700'000'000}));
    // Path and linkpath fall back to the header's "l" and "t", while mtime, not taken back here,
    // stays at the global 1234.
    EXPECT_EQ(out.entries.at("l"), (Seen{'2', 0, "", "t", 0644, 1234}));
}

TEST(TarReader, JoinsTheUstarPrefixOfAPosixHeader) {
    const vardok::test::TempDir temp;
    const fs::path src = temp.path() / "src";
    // 90 + 1 + 40 bytes, and "/file.txt" makes 140: too long for the name field of 100, so tar
    // must put the leading folders into the prefix. A reader that skipped the prefix would return
    // a shortened name.
    const std::string folder = std::string(90, 'p') + "/" + std::string(40, 'q');
    fs::create_directories(src / folder);
    test::write_file(src / folder / "file.txt", "x");
    const ReadOut out = read_all(test::gnu_tar(src, "--format=ustar", {std::string(90, 'p')}));
    ASSERT_EQ(out.error, "");
    ASSERT_EQ(out.entries.count(folder + "/file.txt"), 1u);
    EXPECT_EQ(out.entries.at(folder + "/file.txt").content, "x");
}

// In a GNU header the bytes from 345 on are not a name prefix. A reader that joined them without
// looking at the magic would return "junk/name.txt".
TEST(TarReader, IgnoresThePrefixAreaOfAGnuHeader) {
    TarMaker maker;
    maker.header("name.txt", '0', 1, [](std::uint8_t* block) { std::memcpy(block + 345, "junk", 4); });
    maker.data("z").end();
    const ReadOut out = read_all(maker.bytes());
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.order, std::vector<std::string>{"name.txt"});
}

// --- crafted streams --------------------------------------------------------------------------

struct CraftCase {
    // Also the source of the test's name, so labels must still differ once punctuation has become
    // underscores.
    const char* label;
    Bytes (*make)();
    std::vector<std::string> names;  // entries read before the end or the error
    const char* error;               // empty: the stream reads to its end
};

// A reader that went on past the zero blocks would also list "after-end".
Bytes two_files_then_zero_block() {
    TarMaker m;
    m.file("a", "1").end().file("after-end", "2").end();
    return m.bytes();
}

// The stream stops after exactly 1024 bytes, a header and one data block, and this counts as a
// proper end.
Bytes no_end_blocks() {
    TarMaker m;
    m.file("a", "1");
    return m.bytes();
}

Bytes bad_checksum() {
    TarMaker m;
    m.file("a", "1").end();
    Bytes b = m.bytes();
    // The name is one byte long, so this turns a zero byte into 1 and the stored sum is off by
    // one.
    b[10] ^= 1;  // in the name, after the checksum was computed
    return b;
}

Bytes signed_checksum() {
    TarMaker m;
    // 0xe9 counts as 233 unsigned and -23 signed, so the two sums differ by 512 and only the
    // signed one matches the stored value.
    m.header("\xe9t\xe9", '0', 0);
    Bytes b = m.bytes();
    // Old writers summed the bytes as signed chars.
    std::memset(b.data() + 148, ' ', 8);
    int sum = 0;
    for (int i = 0; i < 512; ++i) {
        sum += static_cast<signed char>(b[i]);
    }
    // Writes six digits and a NUL; the eighth byte keeps its space from the memset.
    std::snprintf(reinterpret_cast<char*>(b.data() + 148), 8, "%06o", sum);
    // The two end blocks are added by hand because `b` was copied before any were made.
    b.resize(b.size() + 1024, 0);
    return b;
}

Bytes truncated_header() {
    TarMaker m;
    m.file("a", "1").file("b", "2");
    Bytes b = m.bytes();
    // File "a" takes 1024 bytes, so the cut falls 300 bytes into the header of "b".
    b.resize(1024 + 300);
    return b;
}

Bytes truncated_data() {
    TarMaker m;
    m.file("a", std::string(2000, 'x'));
    Bytes b = m.bytes();
    // Keeps the header and 1000 of the 2000 data bytes.
    b.resize(512 + 1000);
    return b;
}

Bytes truncated_padding() {
    TarMaker m;
    m.file("a", "12345");
    Bytes b = m.bytes();
    // All 5 data bytes are there, but only 95 of the 507 zeros that fill their block.
    b.resize(512 + 100);
    return b;
}

// The claimed size is 2^62 with a single data block behind it. The expected error is the plain
// early end, so the reader must not try to reserve memory for the claim.
Bytes giant_size() {
    TarMaker m;
    m.header("giant", '0', std::uint64_t{1} << 62).data("only a little");
    return m.bytes();
}

Bytes base256_size() {
    TarMaker m;
    // TarMaker would write 5 in octal, so the field is replaced by hand: the marker at byte 124
    // and the value in the last byte, 135.
    m.header("b256", '0', 5, [](std::uint8_t* block) {
        std::memset(block + 124, 0, 12);
        block[124] = 0x80;
        block[135] = 5;
    });
    m.data("hello").end();
    return m.bytes();
}

Bytes base256_negative_mtime() {
    TarMaker m;
    // Twelve bytes of 0xFF are -1 in base-256. The field test below expects it to be read as 0.
    m.header("old", '0', 0, [](std::uint8_t* block) { std::memset(block + 136, 0xFF, 12); });
    m.end();
    return m.bytes();
}

Bytes oversized_long_name() {
    TarMaker m;
    m.header("././@LongLink", 'L', std::uint64_t{2} << 20);
    return m.bytes();  // no data at all: the size alone must be refused
}

Bytes oversized_pax() {
    TarMaker m;
    m.header("PaxHeaders/x", 'x', std::uint64_t{1} << 40);
    return m.bytes();
}

Bytes bad_pax_length() {
    TarMaker m;
    // The record claims 99 bytes where the entry holds 12.
    m.header("PaxHeaders/x", 'x', 12).data("99 path=x\n\n\n");
    m.file("a", "1").end();
    return m.bytes();
}

Bytes bad_size_digits() {
    TarMaker m;
    // The checksum is computed after this change, so the error comes from parsing the number and
    // not from the sum.
    m.header("a", '0', 1, [](std::uint8_t* block) { std::memcpy(block + 124, "0000000001x", 11); });
    m.data("1").end();
    return m.bytes();
}

// The long name has no entry to belong to, so the zero blocks count as an early end here and not
// as a normal one.
Bytes long_name_then_end() {
    TarMaker m;
    m.gnu_long('L', std::string(200, 'l')).end();
    return m.bytes();
}

// The long texts must replace the short ones in the header, and each may apply to one entry only,
// which "plain" at the end shows. Here 'L' comes before 'K', the reverse of what TarMaker::header
// writes, so both orders must work.
Bytes long_names_and_links() {
    TarMaker m;
    m.gnu_long('L', std::string(200, 'l'))
        .gnu_long('K', std::string(150, 'k'))
        .symlink("short", "short-target");
    m.gnu_long('L', "second-" + std::string(120, 's')).file("cut", "2");
    m.file("plain", "3").end();
    return m.bytes();
}

Bytes pax_overrides() {
    TarMaker m;
    // The fraction is dropped: the tests expect 1234.
    m.pax('g', {{"mtime", "1234.5"}});
    m.pax('x', {{"path", "pax/" + std::string(120, 'p')}, {"size", "3"}, {"linkpath", "ignored-for-files"}});
    // The header claims 99 bytes and the pax record 3. Both fit in one block, so the next header
    // is found either way and only the content tells which size was used.
    m.header("short", '0', 99).data("abc");
    m.pax('x', {{"mtime", "-5"}}).file("negative", "");
    m.file("global", "g");
    m.end();
    return m.bytes();
}

// Empty pax values take back what was said before them: the entry's own header falls back to its
// tar header (or long name) instead of the global value; a global one drops the global value.
Bytes pax_empty_values() {
    TarMaker m;
    m.pax('g', {{"path", "g"}, {"linkpath", "gl"}, {"size", "3"}, {"mtime", "1234"}});
    m.file("a", "abc");
    m.pax('x', {{"path", ""}, {"size", ""}, {"mtime", ""}}).file("b", "xy");
    m.pax('x', {{"path", ""}, {"linkpath", ""}, {"size", ""}}).symlink("l", "t");
    // The later empty path cancels "own" within the same header, so the name comes from the
    // long-name entry. That entry stands between the pax header and the file, so the pax values
    // must survive it.
    m.pax('x', {{"path", "own"}, {"path", ""}, {"size", ""}}).file(std::string(120, 'n'), "long");
    // Path and size are dropped for good, while the global linkpath and mtime go on applying to
    // "c".
    m.pax('g', {{"path", ""}, {"size", ""}}).file("c", "cc");
    m.end();
    return m.bytes();
}

const CraftCase k_craft_cases[] = {
    {"zero block ends the entries", two_files_then_zero_block, {"a"}, ""},
    {"end of stream at a block boundary ends them", no_end_blocks, {"a"}, ""},
    {"bad checksum", bad_checksum, {}, "invalid header checksum"},
    {"signed checksum", signed_checksum, {"\xe9t\xe9"}, ""},
    {"header cut short", truncated_header, {"a"}, "unexpected end of archive"},
    {"data cut short", truncated_data, {}, "unexpected end of archive"},
    {"zero filling cut short", truncated_padding, {"a"}, "unexpected end of archive"},
    {"giant size", giant_size, {}, "unexpected end of archive"},
    {"base-256 size", base256_size, {"b256"}, ""},
    {"base-256 negative time", base256_negative_mtime, {"old"}, ""},
    {"long name over 1 MiB", oversized_long_name, {}, "the long name entry is too large"},
    {"pax header over 1 MiB", oversized_pax, {}, "the pax header entry is too large"},
    {"pax record length past its data", bad_pax_length, {}, "invalid pax extended header"},
    {"letters in a number", bad_size_digits, {}, "invalid number in the header field size"},
    {"long name without its entry", long_name_then_end, {}, "unexpected end of archive"},
    {"GNU long names and links",
     long_names_and_links,
     {std::string(200, 'l'), "second-" + std::string(120, 's'), "plain"},
     ""},
    {"pax path, size and times", pax_overrides, {"pax/" + std::string(120, 'p'), "negative", "global"}, ""},
    {"pax empty values", pax_empty_values, {"g", "b", "l", std::string(120, 'n'), "c"}, ""},
};

class CraftedStreams : public ::testing::TestWithParam<CraftCase> {};

TEST_P(CraftedStreams, ReadOrFailExactly) {
    const CraftCase& c = GetParam();
    // The result may not depend on the buffer: single bytes, 7 bytes, which do not divide a block
    // evenly, and 1 MiB, more than any entry here holds.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        const ReadOut out = read_all(c.make(), piece);
        EXPECT_EQ(out.order, c.names) << c.label;
        EXPECT_EQ(out.error, c.error) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedStreams, ::testing::ValuesIn(k_craft_cases),
                         [](const auto& param_info) {
                             std::string name;
                             for (const char* p = param_info.param.label; *p; ++p) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "base-256 size" becomes "base_256_size". The
                                 // cast is needed because isalnum is undefined for negative
                                 // values.
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             }
                             return name;
                         });

TEST(TarReader, EntryFieldsOfCraftedStreams) {
    const ReadOut links = read_all(long_names_and_links());
    ASSERT_EQ(links.error, "");
    // The link is the 150-byte 'K' text and not "short-target" from the header.
    EXPECT_EQ(links.entries.at(std::string(200, 'l')),
              (Seen{'2', 0, "", std::string(150, 'k'), 0644, 1'700'000'000}));
    EXPECT_EQ(links.entries.at("plain").link, "");

    const ReadOut pax = read_all(pax_overrides());
    ASSERT_EQ(pax.error, "");
    // pax size wins over the header's, and the global time over the header's until an entry's own.
    EXPECT_EQ(pax.entries.at("pax/" + std::string(120, 'p')),
              (Seen{'0', 3, "abc", "ignored-for-files", 0644, 1234}));
    // The entry's own -5 beats the global 1234 and is then raised to 0.
    EXPECT_EQ(pax.entries.at("negative").mtime, 0);
    // The -5 belonged to the entry before, so the global time applies again.
    EXPECT_EQ(pax.entries.at("global").mtime, 1234);

    const ReadOut empty = read_all(pax_empty_values());
    ASSERT_EQ(empty.error, "");
    EXPECT_EQ(empty.entries.at("g"), (Seen{'0', 3, "abc", "gl", 0644, 1234}));
    EXPECT_EQ(empty.entries.at("b"), (Seen{'0', 2, "xy", "gl", 0644, 1'700'000'000}));
    EXPECT_EQ(empty.entries.at("l"), (Seen{'2', 0, "", "t", 0644, 1234}));
    EXPECT_EQ(empty.entries.at(std::string(120, 'n')), (Seen{'0', 4, "long", "gl", 0644, 1234}));
    EXPECT_EQ(empty.entries.at("c"), (Seen{'0', 2, "cc", "gl", 0644, 1234}));

    const ReadOut b256 = read_all(base256_size());
    EXPECT_EQ(b256.entries.at("b256").content, "hello");
    EXPECT_EQ(read_all(base256_negative_mtime()).entries.at("old").mtime, 0);
}

TEST(TarReader, UnreadDataIsPassedOverAndTheRestIsRead) {
    TarMaker m;
    m.file("a", std::string(700'000, 'a')).file("b", "bee").end();
    Bytes stream = m.bytes();
    // 5000 is not a multiple of 512, so read_rest() also has to accept a partial block at the very
    // end.
    stream.resize(stream.size() + 5000, 0);  // record filling after the end, as GNU tar writes it
    TarReader reader(std::make_unique<util::SpanReader>(stream));
    auto first = reader.next();
    // Tests for both no error and not the end, since next() reports the end as a null pointer
    // inside a success.
    ASSERT_TRUE(first && *first);
    std::vector<std::uint8_t> some(10);
    ASSERT_EQ(reader.read(some).value_or(0), 10u);
    EXPECT_EQ(reader.remaining(), 700'000u - 10);
    // Has to pass over the 699,990 unread bytes and the 416 zeros after them before it can find
    // the next header.
    auto second = reader.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->name, "b");
    auto end = reader.next();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, nullptr);
    // Calling next() again after the end must not turn into an error.
    EXPECT_TRUE(reader.next().has_value());
    EXPECT_TRUE(reader.read_rest().has_value());
}

// --- entry names ------------------------------------------------------------------------------

struct NameCase {
    std::string name;
    std::string text;
    // Whether the raw name holds a ".." component. It is reported apart because the cleaned text
    // no longer shows it.
    bool parent_ref;
};

// Cleaning drops empty, "." and ".." components without resolving them: "/data/./a/../b.txt"
// becomes "data/a/b.txt", not "data/b.txt". Bytes that are not valid UTF-8 become U+FFFD, and a
// name with nothing left gives an empty text.
TEST(EntryNames, TextAndComponents) {
    const NameCase cases[] = {
        {"0-data/docs/a.txt", "0-data/docs/a.txt", false},
        {"0-Data/", "0-Data", false},
        {"./x", "x", false},
        {"/data/./a/../b.txt", "data/a/b.txt", true},
        {"../evil.txt", "evil.txt", true},
        {"//abs//olute/", "abs/olute", false},
        {"", "", false},
        {".", "", false},
        // On Linux a backslash is part of a name.
        {"a\\b/c", "a\\b/c", false},
        {"bad\xff/x", "bad\xef\xbf\xbd/x", false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(entry_name_text(c.name), c.text) << c.name;
        // A path on disk must give the same text as the raw entry name, or the two could not be
        // matched by text.
        EXPECT_EQ(entry_path_text(fs::path(c.name)), c.text) << c.name;
        EXPECT_EQ(entry_components(c.name).has_parent_ref, c.parent_ref) << c.name;
    }
}

}  // namespace
}  // namespace vardok::archive
