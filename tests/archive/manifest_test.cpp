/*
 * Checks how a backup manifest turns into JSON and back, and how its copies on disk are named,
 * reduced, read, deleted and pruned. golden_manifest is the shared record: the writers must turn
 * it into the two fixture files byte for byte, and the reader must get an equal record from either
 * fixture or from the same members in another order. manifest_text supplies a small valid document
 * that a test bends in a few places to reach a default or an exact error. The tests that touch the
 * disk each work in a temporary folder of their own, so none depends on another having run.
 */
#include "core/archive/manifest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/util/time_format.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::archive {
namespace {

namespace fs = std::filesystem;

// A missing fixture is reported with EXPECT because the ASSERT macros of GoogleTest need a
// function that returns void. The caller then goes on with an empty string, so its own comparison
// fails as well.
std::string read_fixture(const std::string& name) {
    // Binary mode hands over the bytes as stored. Line-end translation, which text mode does on
    // Windows, could hide a difference in the indented form.
    std::ifstream in(fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "archive" / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An existing file is emptied first, which ReadBackFromDisk relies on when it replaces a full
// sidecar with a shorter text. The stream closes on return, so a later call can read what was
// written. The parent folder has to exist already.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The record held by the golden files: a differential with a stored, an unchanged and an empty
// unchanged-and-changed file, Windows paths, non-ASCII names and control characters.
Manifest golden_manifest() {
    // Members not set here, such as format, app_version, encrypted and files_omitted, keep the
    // defaults of Manifest. KeysInAnyOrderReadTheSameRecord spells them out as 2, 0.1.0, false and
    // false and still expects an equal record, so a changed default shows up there and in the
    // fixtures.
    Manifest m;
    m.job = "web";
    m.host = "SRV-01";
    m.created = "2024-03-05T02:15:00.123+01:00";
    m.kind = BackupKind::diff;
    m.base = "web-20240301-021500.tar.zst";
    m.codec = Codec::zstd;
    // Each pair holds the name used inside the archive and the path it came from. The file paths
    // below start with the first half: 0-Data/a.txt belongs to the source C:\Data.
    m.sources = {{"0-Data", "C:\\Data"}, {"1-notes.txt", "D:\\Docs/notes.txt"}};
    // The second entry joins the awkward values: quotes, a tab and non-ASCII letters in the path,
    // and an mtime of -5, which would be lost if the field were read as unsigned.
    m.files = {
        {.path = "0-Data/a.txt",
         .size = 10,
         .sha256 = std::string(64, 'a'),
         .mtime = 1709600000,
         .in_base = false,
         .changed = true},
        {.path = "0-Data/\u00fcn\u00ef \"q\"\t/\u65e5\u672c.bin",
         .size = 90,
         .sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         .mtime = -5,
         .in_base = true,
         .changed = false},
        {.path = "1-notes.txt/notes.txt",
         .size = 0,
         .sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         .mtime = 0,
         .in_base = true,
         .changed = true},
    };
    // The second entry has an empty path and a reason full of control characters. JSON demands an
    // escape for characters below 0x20, so \x01 and \x1f need one, while \x7f may stand in the
    // text as it is.
    m.skipped = {
        {.path = "C:\\Data\\locked.db", .reason = "The process cannot access the file (os error 32)"},
        {.path = "", .reason = "walk\x01\b\f failed\r\n\x1f\x7f"},
    };
    // The totals agree with the entries above: 10 + 90 + 0 bytes make 100, and the one file with
    // in_base false accounts for the 10 stored bytes.
    m.total_bytes = 100;
    m.stored_bytes = 10;
    return m;
}

// A complete compact manifest with `members` replacing or adding members: each pair is a key and
// its JSON value, or a key and "" to leave the member out.
std::string manifest_text(const std::vector<std::pair<std::string, std::string>>& members) {
    // The length and order of these defaults fix the columns expected in ReaderErrors. The whole
    // text is 177 characters long, so a change to any value here, even a longer host name, moves
    // most of those columns.
    std::vector<std::pair<std::string, std::string>> all = {
        {"format", "2"},
        {"app_version", "\"0.1.0\""},
        {"job", "\"web\""},
        {"host", "\"h\""},
        {"created", "\"2024-03-05T02:15:00+01:00\""},
        {"kind", "\"full\""},
        {"codec", "\"gzip\""},
        {"sources", "[]"},
        {"files", "[]"},
        {"skipped", "[]"},
        {"total_bytes", "0"},
    };
    // A key already in the table keeps its place and gets the new value; an unknown key goes to
    // the end, after total_bytes. No key can therefore occur twice in the result, and a test that
    // wants a duplicate has to insert it into the finished text.
    for (const auto& [key, value] : members) {
        bool replaced = false;
        for (auto& member : all) {
            if (member.first == key) {
                member.second = value;
                replaced = true;
            }
        }
        if (!replaced) {
            all.emplace_back(key, value);
        }
    }
    std::string text = "{";
    for (const auto& [key, value] : all) {
        if (value.empty()) {
            continue;
        }
        // The text holds just the opening brace until a member has been written, so the comma
        // depends on the length and not on the loop position. This stays right when the first
        // member is left out.
        if (text.size() > 1) {
            text += ',';
        }
        text += '"' + key + "\":" + value;
    }
    return text + "}";
}

TEST(ManifestJson, CompactFormMatchesTheGoldenFile) {
    // The text already in the string must survive, which pins that the compact writer appends to
    // its argument instead of replacing it.
    std::string out = "prefix:";
    manifest_to_json(golden_manifest(), out);
    EXPECT_EQ(out, "prefix:" + read_fixture("manifest_compact.json"));
}

TEST(ManifestJson, IndentedFormMatchesTheGoldenFile) {
    const auto pretty = manifest_to_pretty_json(golden_manifest());
    ASSERT_TRUE(pretty.has_value()) << pretty.error();
    EXPECT_EQ(*pretty, read_fixture("manifest_pretty.json"));
}

TEST(ManifestJson, BothGoldenFilesReadBackAsTheRecord) {
    // Both layouts are compared with the record and not with each other, so a loss common to both
    // would still be noticed.
    for (const char* name : {"manifest_compact.json", "manifest_pretty.json"}) {
        const auto read = manifest_from_json(read_fixture(name));
        ASSERT_TRUE(read.has_value()) << name << ": " << read.error();
        EXPECT_EQ(*read, golden_manifest()) << name;
    }
}

TEST(ManifestJson, EmptyListsAndAbsentBase) {
    // No format or app_version is set, yet both appear in the expected text. An absent base is
    // written as null and empty lists as [], also in the indented form, where they stay on one
    // line.
    Manifest m;
    m.job = "j";
    m.host = "h";
    m.created = "2024-01-01T00:00:00+00:00";
    m.kind = BackupKind::dedup;
    m.codec = Codec::none;
    m.encrypted = true;
    std::string compact;
    manifest_to_json(m, compact);
    EXPECT_EQ(
        compact,
        R"({"format":2,"app_version":"0.1.0","job":"j","host":"h","created":"2024-01-01T00:00:00+00:00",)"
        R"("kind":"dedup","base":null,"codec":"none","encrypted":true,"sources":[],"files":[],)"
        R"("skipped":[],"total_bytes":0,"stored_bytes":0,"files_omitted":false})");
    const auto pretty = manifest_to_pretty_json(m);
    ASSERT_TRUE(pretty.has_value()) << pretty.error();
    EXPECT_EQ(*pretty,
              "{\n"
              "  \"format\": 2,\n"
              "  \"app_version\": \"0.1.0\",\n"
              "  \"job\": \"j\",\n"
              "  \"host\": \"h\",\n"
              "  \"created\": \"2024-01-01T00:00:00+00:00\",\n"
              "  \"kind\": \"dedup\",\n"
              "  \"base\": null,\n"
              "  \"codec\": \"none\",\n"
              "  \"encrypted\": true,\n"
              "  \"sources\": [],\n"
              "  \"files\": [],\n"
              "  \"skipped\": [],\n"
              "  \"total_bytes\": 0,\n"
              "  \"stored_bytes\": 0,\n"
              "  \"files_omitted\": false\n"
              "}");
}

TEST(ManifestJson, ReaderFillsDefaultsAndAcceptsWhatWritersDoNotProduce) {
    {
        // The base document has no base, encrypted, stored_bytes or files_omitted, so these four
        // are the members a reader must fill in by itself.
        const auto m = manifest_from_json(manifest_text({}));
        ASSERT_TRUE(m.has_value()) << m.error();
        EXPECT_FALSE(m->base.has_value());
        EXPECT_FALSE(m->encrypted);
        EXPECT_EQ(m->stored_bytes, 0u);
        EXPECT_FALSE(m->files_omitted);
        EXPECT_EQ(m->kind, BackupKind::full);
        EXPECT_EQ(m->codec, Codec::gzip);
    }
    {
        const auto m = manifest_text({{"base", "null"}});
        const auto read = manifest_from_json(m);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_FALSE(read->base.has_value());
    }
    {
        // An empty string is a base that is present, unlike null or a missing member. Folding the
        // two together would lose this difference.
        const auto read = manifest_from_json(manifest_text({{"base", "\"\""}}));
        ASSERT_TRUE(read.has_value()) << read.error();
        ASSERT_TRUE(read->base.has_value());
        EXPECT_EQ(*read->base, "");
    }
    // The format number is not checked against the current 2: 0, 1 and 7 are read as well. The
    // last value is the largest that fits 32 bits; one more is refused in ReaderErrors.
    for (const char* format : {"1", "7", "0", "4294967295"}) {
        const auto read = manifest_from_json(manifest_text({{"format", format}}));
        ASSERT_TRUE(read.has_value()) << format << ": " << read.error();
    }
    {
        // An unknown member is skipped along with everything nested in it. The two enums may also
        // come as an object whose single key is the variant name and whose value is null.
        const auto read = manifest_from_json(manifest_text({{"comment", R"({"a":[1,{"b":null}],"c":"x"})"},
                                                            {"kind", R"({"dedup":null})"},
                                                            {"codec", R"({"zstd":null})"}}));
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->kind, BackupKind::dedup);
        EXPECT_EQ(read->codec, Codec::zstd);
    }
    {
        // Whitespace may stand on both sides of the document, whereas other text after it is an
        // error, as the two trailing-character cases of ReaderErrors show.
        const auto read = manifest_from_json(" \r\n\t" + manifest_text({}) + " \n\r\n\t ");
        ASSERT_TRUE(read.has_value()) << read.error();
    }
}

TEST(ManifestJson, KeysInAnyOrderReadTheSameRecord) {
    const std::string text =
        R"j({"files_omitted":false,"total_bytes":100,"skipped":[{"reason":"The process cannot access the file (os error 32)","path":"C:\\Data\\locked.db"},)j"
        R"j({"reason":"walk\u0001\b\f failed\r\n\u001f)j"
        "\x7f"
        R"j(","path":""}],"files":[{"changed":true,"mtime":1709600000,"sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":10,"path":"0-Data/a.txt"},)j"
        R"j({"in_base":true,"mtime":-5,"sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","size":90,"path":"0-Data/\u00fcn\u00ef \"q\"\t\/\u65E5\u672c.bin"},)j"
        R"j({"changed":true,"in_base":true,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","path":"1-notes.txt/notes.txt","size":0}],)j"
        R"j("sources":[["0-Data","C:\\Data"],["1-notes.txt","D:\\Docs/notes.txt"]],"encrypted":false,"codec":"zstd",)j"
        R"j("base":"web-20240301-021500.tar.zst","kind":"diff","created":"2024-03-05T02:15:00.123+01:00","host":"SRV-01",)j"
        R"j("job":"web","app_version":"0.1.0","format":2,"stored_bytes":10})j";
    const auto read = manifest_from_json(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, golden_manifest());
}

TEST(ManifestJson, FalseFlagsAreAcceptedAndLeaveNoTrace) {
    // The entry spells out both flags as false and has no mtime. Written again, the flags are gone
    // and mtime appears as 0, so reading and writing need not give back the same text. The
    // two-character digest also shows that the reader does not check its length.
    const auto read = manifest_from_json(manifest_text(
        {{"files", R"([{"path":"0-a/x","size":1,"sha256":"00","in_base":false,"changed":false}])"}}));
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->files.size(), 1u);
    EXPECT_EQ(read->files[0].mtime, 0);
    EXPECT_FALSE(read->files[0].in_base);
    EXPECT_FALSE(read->files[0].changed);
    std::string out;
    manifest_to_json(*read, out);
    EXPECT_NE(out.find(R"("files":[{"path":"0-a/x","size":1,"sha256":"00","mtime":0}])"), std::string::npos)
        << out;
}

// The text is owned by the case because it is built at run time, while the label is a literal used
// in the trace.
struct ErrorCase {
    const char* what;
    std::string text;
    std::string error;
};

TEST(ManifestJson, ReaderErrors) {
    const std::string base_doc = manifest_text({});
    const std::string bom = "\xEF\xBB\xBF";
    // A column counts the characters consumed when the error is noticed. Leaving out host with its
    // comma takes 11 characters from 177, so the missing field is reported at 166, the closing
    // brace. A wrong kind is reported at 108, the closing quote of its value. Cutting at 100 ends
    // inside the key kind, hence the unfinished string. When several members are missing, the one
    // named is the first in the order of the record: job before skipped.
    const std::vector<ErrorCase> cases = {
        {"missing host", manifest_text({{"host", ""}}), "missing field `host` at line 1 column 166"},
        {"first missing in table order", manifest_text({{"skipped", ""}, {"job", ""}}),
         "missing field `job` at line 1 column 152"},
        {"missing total", manifest_text({{"total_bytes", ""}}),
         "missing field `total_bytes` at line 1 column 161"},
        {"duplicate", manifest_text({{"format", "2"}}).insert(1, "\"format\":2,"),
         "duplicate field `format` at line 1 column 20"},
        {"kind of the wrong case", manifest_text({{"kind", "\"Full\""}}),
         "unknown variant `Full`, expected one of `full`, `diff`, `dedup` at line 1 column 108"},
        {"unknown codec", manifest_text({{"codec", "\"xz\""}}),
         "unknown variant `xz`, expected one of `zstd`, `gzip`, `none` at line 1 column 121"},
        {"kind of another type", manifest_text({{"kind", "3"}}),
         "invalid type: integer `3`, expected enum BackupKind at line 1 column 103"},
        {"second value after the document", base_doc + " {}", "trailing characters at line 1 column 179"},
        {"character after the document", base_doc + "\nx", "trailing characters at line 2 column 1"},
        {"byte-order mark", bom + base_doc, "expected value at line 1 column 1"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"cut short", base_doc.substr(0, 100), "EOF while parsing a string at line 1 column 100"},
        {"not an object", "[2,\"0.1.0\"]",
         "invalid type: sequence, expected struct Manifest at line 1 column 0"},
        {"source of one string", manifest_text({{"sources", R"([["0-a"]])"}}),
         "invalid length 1, expected a tuple of size 2 at line 1 column 142"},
        {"source of three strings", manifest_text({{"sources", R"([["0-a","a","b"]])"}}),
         "invalid length 3, expected fewer elements in array at line 1 column 150"},
        {"source that is no array", manifest_text({{"sources", R"(["0-a"])"}}),
         "invalid type: string \"0-a\", expected a tuple of size 2 at line 1 column 140"},
        {"format beyond u32", manifest_text({{"format", "4294967296"}}),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {"format as text", manifest_text({{"format", "\"2\""}}),
         "invalid type: string \"2\", expected u32 at line 1 column 13"},
        {"negative total", manifest_text({{"total_bytes", "-1"}}),
         "invalid value: integer `-1`, expected u64 at line 1 column 177"},
        {"base of another type", manifest_text({{"base", "5"}}),
         "invalid type: integer `5`, expected a string at line 1 column 185"},
        {"encrypted as text", manifest_text({{"encrypted", "\"yes\""}}),
         "invalid type: string \"yes\", expected a boolean at line 1 column 194"},
        {"file entry of another type", manifest_text({{"files", "[1]"}}),
         "invalid type: integer `1`, expected struct FileEntry at line 1 column 147"},
        {"file entry without digest", manifest_text({{"files", R"([{"path":"p","size":1}])"}}),
         "missing field `sha256` at line 1 column 167"},
        {"file entry without size, digest named later",
         manifest_text({{"files", R"([{"sha256":"00","path":"p"}])"}}),
         "missing field `size` at line 1 column 172"},
        {"fractional mtime",
         manifest_text({{"files", R"([{"path":"p","size":1,"sha256":"00","mtime":-1.5}])"}}),
         "invalid type: floating point `-1.5`, expected i64 at line 1 column 193"},
        {"duplicate in a file entry",
         manifest_text({{"files", R"([{"path":"p","size":1,"sha256":"00","size":2}])"}}),
         "duplicate field `size` at line 1 column 187"},
        {"skipped without reason", manifest_text({{"skipped", R"([{"path":"p"}])"}}),
         "missing field `reason` at line 1 column 171"},
        {"skipped of another type", manifest_text({{"skipped", R"(["p"])"}}),
         "invalid type: string \"p\", expected struct Skipped at line 1 column 162"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = manifest_from_json(c.text);
        // A text that is accepted by mistake ends the test here, since there is no error to
        // compare. A wrong message only marks the failure and lets the remaining cases run.
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

TEST(BackupKindJson, ReadAndWritten) {
    const struct {
        const char* text;
        BackupKind kind;
    } good[] = {
        {"\"full\"", BackupKind::full},
        {" \n\t\"diff\"", BackupKind::diff},
        {"\"dedup\"", BackupKind::dedup},
        {"{\"diff\":null}", BackupKind::diff},
    };
    for (const auto& c : good) {
        // The function is called on a reader of its own, outside any manifest, so the columns
        // count from the start of the short text: "Full" with its quotes ends at column 6.
        util::JsonReader reader(c.text);
        const auto kind = read_backup_kind(reader);
        ASSERT_TRUE(kind.has_value()) << c.text << ": " << kind.error();
        EXPECT_EQ(*kind, c.kind) << c.text;
    }
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"\"Full\"", "unknown variant `Full`, expected one of `full`, `diff`, `dedup` at line 1 column 6"},
        {"\"incremental\"",
         "unknown variant `incremental`, expected one of `full`, `diff`, `dedup` at line 1 column 13"},
        {"true", "invalid type: boolean `true`, expected enum BackupKind at line 1 column 4"},
        {"null", "invalid type: null, expected enum BackupKind at line 1 column 4"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
    };
    for (const auto& c : bad) {
        util::JsonReader reader(c.text);
        const auto kind = read_backup_kind(reader);
        ASSERT_FALSE(kind.has_value()) << c.text;
        EXPECT_EQ(kind.error(), c.error) << c.text;
    }

    // The writer appends the quoted name and nothing else; key, colon and commas are left to the
    // caller.
    std::string out = "{\"kind\":";
    write_kind_json(BackupKind::full, out);
    out += ',';
    write_kind_json(BackupKind::diff, out);
    out += ',';
    write_kind_json(BackupKind::dedup, out);
    EXPECT_EQ(out, "{\"kind\":\"full\",\"diff\",\"dedup\"");
}

// The writers fill `created` from the run's instant in its local offset.
TEST(ManifestJson, CreatedTextOfTheRunsInstant) {
    // All four cases share one instant, 01:15:00 UTC on 5 March 2024, and differ in offset and
    // fraction. The offset is in seconds: 19'800 is five and a half hours and gives 06:45, while
    // minus five hours falls on the day before. The fraction takes 0, 3, 6 or 9 digits, the
    // shortest of these that loses nothing, so 123'456'700 needs all nine.
    const struct {
        std::uint32_t nanoseconds;
        std::int32_t offset;
        const char* text;
    } cases[] = {
        {0, 0, "2024-03-05T01:15:00+00:00"},
        {123'000'000, 3600, "2024-03-05T02:15:00.123+01:00"},
        {123'456'000, -5 * 3600, "2024-03-04T20:15:00.123456-05:00"},
        {123'456'700, 19'800, "2024-03-05T06:45:00.123456700+05:30"},
    };
    for (const auto& c : cases) {
        const util::DateTime time{
            .utc_seconds = 1'709'601'300, .nanoseconds = c.nanoseconds, .utc_offset = c.offset};
        // With ZeroOffset::numeric an offset of zero is written as +00:00, as in the first case.
        EXPECT_EQ(util::format_rfc3339(time, util::ZeroOffset::numeric), c.text);
    }
}

// Fills in the path and name by hand and creates nothing on disk; the other members keep their
// defaults. Tests that need the file write it themselves.
SnapshotFile snapshot_in(const fs::path& folder, const std::string& name) {
    SnapshotFile file;
    file.path = folder / name;
    file.name = name;
    return file;
}

TEST(SidecarManifest, PathIsTheStemBesideTheSnapshot) {
    // The archive, compression and encryption endings all go, but .diff belongs to the stem and
    // stays. A full and a differential snapshot of the same second thus get different sidecars.
    EXPECT_EQ(sidecar_manifest_path(snapshot_in("/b/web", "web-20240305-021500.diff.tar.gz.enc")),
              fs::path("/b/web/web-20240305-021500.diff.manifest.json"));
    EXPECT_EQ(sidecar_manifest_path(snapshot_in("/b/web", "web-20240305-021500.snap.enc")),
              fs::path("/b/web/web-20240305-021500.manifest.json"));
    EXPECT_EQ(sidecar_manifest_path(snapshot_in("/b/web", "web-20240305-021500.tar")),
              fs::path("/b/web/web-20240305-021500.manifest.json"));
}

TEST(SidecarManifest, EncryptedSnapshotsGetTheReducedCopy) {
    Manifest complete = golden_manifest();
    // The flag in the record decides about the reduction: the same record without it comes back
    // unchanged at the end of this test.
    complete.encrypted = true;
    const Manifest reduced = sidecar_manifest(complete);
    EXPECT_TRUE(reduced.sources.empty());
    EXPECT_TRUE(reduced.files.empty());
    EXPECT_TRUE(reduced.skipped.empty());
    // This flag lets a reader tell lists that were emptied from a backup that had no files. The
    // totals below stay filled in even though no entries are left to add up.
    EXPECT_TRUE(reduced.files_omitted);
    EXPECT_TRUE(reduced.encrypted);
    EXPECT_EQ(reduced.total_bytes, 100u);
    EXPECT_EQ(reduced.stored_bytes, 10u);
    EXPECT_EQ(reduced.kind, BackupKind::diff);
    EXPECT_EQ(reduced.base, complete.base);
    EXPECT_EQ(reduced.codec, Codec::zstd);
    EXPECT_EQ(reduced.created, complete.created);
    // the state copy is written from the complete record, which reducing did not touch
    EXPECT_EQ(complete.files.size(), 3u);
    EXPECT_FALSE(complete.files_omitted);

    const Manifest plain = sidecar_manifest(golden_manifest());
    EXPECT_EQ(plain, golden_manifest());
}

TEST(SidecarManifest, CloneIsIndependent) {
    const Manifest original = golden_manifest();
    Manifest copy = clone_manifest(original);
    EXPECT_EQ(copy, original);
    // The changes reach into a file entry, a source pair and the optional base, so a copy that
    // shared any of these with the original would alter it.
    copy.files[0].path = "changed";
    copy.sources[0].second = "E:\\";
    copy.base.reset();
    EXPECT_EQ(original, golden_manifest());
}

TEST(SidecarManifest, ReadBackFromDisk) {
    test::TempDir dir;
    const SnapshotFile snapshot = snapshot_in(dir.path(), "web-20240305-021500.diff.tar.zst.enc");
    // The content is no real archive, so the successful read further down must come from the
    // sidecar. The snapshot exists before the first read, which leaves the missing sidecar as the
    // cause of its error.
    write_text(snapshot.path, "archive");

    const auto missing = read_sidecar_manifest(snapshot);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    Manifest complete = golden_manifest();
    complete.encrypted = true;
    const auto text = manifest_to_pretty_json(sidecar_manifest(complete));
    ASSERT_TRUE(text.has_value()) << text.error();
    write_text(dir.path() / "web-20240305-021500.diff.manifest.json", *text);
    const auto read = read_sidecar_manifest(snapshot);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_TRUE(read->files_omitted);
    EXPECT_TRUE(read->files.empty());
    EXPECT_EQ(read->total_bytes, 100u);

    // a reader may meet a sidecar that is still being written
    write_text(dir.path() / "web-20240305-021500.diff.manifest.json", text->substr(0, 40));
    const auto partial = read_sidecar_manifest(snapshot);
    ASSERT_FALSE(partial.has_value());
    EXPECT_EQ(partial.error(), "EOF while parsing a string at line 3 column 23");
}

TEST(DeleteSnapshot, RemovesTheFileAndItsSidecar) {
    test::TempDir dir;
    const SnapshotFile with_sidecar = snapshot_in(dir.path(), "web-20240305-021500.tar.zst");
    const SnapshotFile without_sidecar = snapshot_in(dir.path(), "web-20240306-021500.snap");
    write_text(with_sidecar.path, "a");
    // An empty object lacks the required members, so deleting must not depend on the sidecar being
    // a readable manifest.
    write_text(dir.path() / "web-20240305-021500.manifest.json", "{}");
    write_text(without_sidecar.path, "b");

    EXPECT_TRUE(delete_snapshot(with_sidecar).has_value());
    EXPECT_FALSE(fs::exists(with_sidecar.path));
    EXPECT_FALSE(fs::exists(dir.path() / "web-20240305-021500.manifest.json"));

    // A snapshot that has no sidecar is deleted with success; the absent file does not count as an
    // error.
    EXPECT_TRUE(delete_snapshot(without_sidecar).has_value());
    EXPECT_FALSE(fs::exists(without_sidecar.path));
}

TEST(DeleteSnapshot, MissingSnapshotFailsAndKeepsItsSidecar) {
    test::TempDir dir;
    const SnapshotFile gone = snapshot_in(dir.path(), "web-20240305-021500.diff.tar.gz");
    write_text(dir.path() / "web-20240305-021500.diff.manifest.json", "{}");
    // When the snapshot itself cannot be removed, the call fails and the sidecar stays. Deleting
    // the sidecar first would lose it on this path.
    const auto deleted = delete_snapshot(gone);
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(dir.path() / "web-20240305-021500.diff.manifest.json"));
}

std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory_iterator is unspecified, so the names are sorted to make the
    // comparison stable. Subfolders are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PruneManifestCopies, KeepsOnlyCopiesOfRemainingSnapshots) {
    test::TempDir dir;
    const fs::path copies = dir.path() / "manifests" / "web";
    // The subfolder is empty, so a plain remove would succeed on it. Its survival shows that
    // pruning passes over folders.
    fs::create_directories(copies / "sub");
    for (const char* name : {"web-20240301-021500.manifest.json", "web-20240305-021500.manifest.json",
                             "web-20240306-021500.manifest.json", "web-20240305-021500.diff.manifest.json",
                             "WEB-20240305-021500.manifest.json", "notes.txt"}) {
        write_text(copies / name, "{}");
    }
    fs::create_directories(dir.path() / "manifests" / "other");
    write_text(dir.path() / "manifests" / "other" / "other-20240301-021500.manifest.json", "{}");

    // Copies are matched by stem: the .tar.zst and .snap names keep their two manifests. The .diff
    // copy goes although a full snapshot of the same second remains, the WEB copy goes because
    // case counts, and notes.txt goes because it matches no snapshot.
    prune_manifest_copies(dir.path(), "web", {"web-20240305-021500.tar.zst", "web-20240306-021500.snap"});
    EXPECT_EQ(folder_names(copies), (std::vector<std::string>{"sub", "web-20240305-021500.manifest.json",
                                                              "web-20240306-021500.manifest.json"}));
    EXPECT_EQ(folder_names(dir.path() / "manifests" / "other"),
              (std::vector<std::string>{"other-20240301-021500.manifest.json"}));

    // An empty list means that no snapshot remains, so every copy goes; it is not taken as a
    // request to do nothing.
    prune_manifest_copies(dir.path(), "web", {});
    EXPECT_EQ(folder_names(copies), (std::vector<std::string>{"sub"}));

    // A job without a folder of copies is accepted, and pruning does not create the folder.
    prune_manifest_copies(dir.path(), "never-ran", {"never-ran-20240305-021500.tar"});
    EXPECT_FALSE(fs::exists(dir.path() / "manifests" / "never-ran"));
}

}  // namespace
}  // namespace vardok::archive
