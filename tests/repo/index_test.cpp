/*
 * Pins how an index is read, written, refused and released, with the fixture repositories and
 * hand-written JSON as input. fixture_index builds in memory what the fixtures hold, and the tests
 * compare it with open_index, which finds the repository beside the file, and with read_index,
 * which takes a repository that is already open. For the reading rules, document and file_object
 * assemble JSON text, and read_text_index wraps it in a container and stores it, so that it takes
 * the path of a real index. Errors are compared whole, down to line and column, so a change to
 * those JSON helpers moves the expected columns.
 */
#include "core/repo/index.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/repo/repo_helpers.hpp"

namespace vardok::repo {
namespace {

namespace fs = std::filesystem;
using test::copy_fixture;
using test::k_fixture_passphrase;
using test::k_fixture_snapshot;
using test::k_fixtures;
using test::read_text;
using test::TempDir;
using test::write_bytes;

// No passphrase at all. This differs from an empty passphrase, which counts as given and is tried
// against the repository's key check.
const std::optional<std::string> k_none;

// Turns hex text into an id. A malformed text is reported with EXPECT_TRUE, because the ASSERT
// macros need a function that returns void, and a default ChunkId then lets the caller go on.
ChunkId id_of(std::string_view hex) {
    auto id = parse_chunk_id(hex);
    EXPECT_TRUE(id) << hex;
    return id.value_or(ChunkId{});
}

// The index that tests/fixtures/repo/make_repo.py writes, with the chunk id of its repository.
Index fixture_index(std::string_view chunk, bool encrypted) {
    // The file hashes are the same for both fixture repositories; just the chunk id and the
    // encrypted flag differ between them, which is why those two are the parameters.
    const std::string whole_sha = "4b635072d80a07643fd5ee818a1e12e8e0bd96284234fe5b48f6876e174e6355";
    // The SHA-256 of no input, as it belongs to a file of size 0.
    const std::string empty_sha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // The quotes need escaping in JSON and the bytes after them form one UTF-8 character, so this
    // path puts both through the byte-exact comparison of the writer.
    const std::string twice = "0-data/twice \"quoted\" \xc3\xbc.bin";
    Index index;
    archive::Manifest& m = index.manifest;
    m.format = 2;
    m.app_version = "0.1.0";
    m.job = "job";
    m.host = "fixture-host";
    m.created = "2024-01-02T03:04:05+00:00";
    m.kind = archive::BackupKind::dedup;
    m.codec = archive::Codec::zstd;
    m.encrypted = encrypted;
    m.sources = {{"0-data", "/srv/data"}};
    // The manifest repeats path, size, hash, time and the changed flag of index.files below, so a
    // change to one list has to be made in the other too. Mode and chunks exist just in the index.
    m.files = {
        {.path = twice, .size = 8980, .sha256 = whole_sha, .mtime = 1704164645},
        {.path = "0-data/sub/empty", .size = 0, .sha256 = empty_sha, .mtime = 0, .changed = true},
    };
    m.skipped = {{"/srv/data/locked", "Permission denied (os error 13)"}};
    m.total_bytes = 8980;
    // The first file is one chunk stored twice in a row: the chunk has 4490 bytes, and 2 × 4490
    // gives the size 8980. The empty file has no chunk instead of a chunk of length zero.
    index.files = {
        {.path = twice,
         .size = 8980,
         .mtime = 1704164645,
         .mode = k_mode_writable,
         .sha256 = whole_sha,
         .chunks = {id_of(chunk), id_of(chunk)}},
        {.path = "0-data/sub/empty",
         .size = 0,
         .mtime = 0,
         .mode = k_mode_read_only,
         .sha256 = empty_sha,
         .chunks = {},
         .changed = true},
    };
    index.dirs = {{"0-data", k_mode_writable}, {"0-data/sub", k_mode_read_only}};
    // A link keeps its target as plain text, relative part included. The tab has to come out
    // escaped in the JSON.
    index.links = {{"0-data/link", "../\xc3\xa9l\xef\xbf\xbd\tx"}};
    // One, although the file names two chunks: both entries carry the same id, and the store holds
    // that data once.
    index.new_chunks = 1;
    return index;
}

// Two ids of the same 4490 bytes: the first is their plain SHA-256, the second is keyed with a
// secret of the encrypted repository. Neither can stand in for the other.
const std::string k_plain_chunk = "3c9f84a4a48993adfaeb923ec50e4a30bbb8e2e955a51734614870d2d58d486e";
const std::string k_sealed_chunk = "b338170ee58455152124484c7d1d07467fd34a6e52c716464a8ea473d49b47d7";

// --- the fixture files -----------------------------------------------------------------------------

TEST(OpenIndex, ReadsTheFixtureIndexes) {
    TempDir tmp;
    struct Case {
        const char* repo;
        const char* file;
        const char* json;
        std::optional<std::string> passphrase;
        std::string chunk;
    };
    const Case cases[] = {
        {"plain-repo", "job-20240102-030405.snap", "plain-index.json", k_none, k_plain_chunk},
        {"encrypted-repo", "job-20240102-030405.snap.enc", "encrypted-index.json", k_fixture_passphrase,
         k_sealed_chunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repo);
        const fs::path folder = copy_fixture(c.repo, tmp.path());
        // The copy is opened, not the committed fixture, so nothing done here can alter the files
        // that other tests start from.
        auto index = open_index(folder / c.file, c.passphrase);
        ASSERT_TRUE(index) << index.error();
        // The passphrase decides the expected flag: a row with a passphrase expects a manifest
        // that says encrypted.
        EXPECT_EQ(*index, fixture_index(c.chunk, c.passphrase.has_value()));

        // The writer gives back the generator's bytes exactly.
        std::string json;
        index_to_json(*index, json);
        EXPECT_EQ(json, read_text(k_fixtures / c.json));

        // Every chunk that the index names is in the store and reads back.
        auto repo = open_repo(folder, c.passphrase, config::Compression::zstd, std::nullopt, false);
        ASSERT_TRUE(repo) << repo.error();
        // Adds up the decoded chunks of a file and compares the sum with its recorded size. The
        // first file gives 4490 + 4490 = 8980; the empty one runs the inner loop zero times and
        // gives 0.
        for (const IndexFile& file : index->files) {
            std::size_t size = 0;
            for (const ChunkId& id : file.chunks) {
                auto data = read_chunk(*repo, id);
                ASSERT_TRUE(data) << data.error();
                size += data->size();
            }
            EXPECT_EQ(size, file.size);
        }
        // Reading through the repository opened above must give the same result as open_index,
        // which opened one for itself.
        auto again = read_index(*repo, folder / c.file);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, *index);
    }
}

// The encryption setting in repo.json is compared with the passphrase first, so a missing
// passphrase is reported as a mismatch and not as a failure to decrypt the index.
TEST(OpenIndex, EncryptedIndexWithoutPassphraseFailsBeforeTheFileIsRead) {
    TempDir tmp;
    const fs::path folder = copy_fixture("encrypted-repo", tmp.path());
    const std::string mismatch = "the repository in " + folder.string() +
                                 " was created with a different encryption setting; use a new destination "
                                 "to change encryption";
    auto index = open_index(folder / "job-20240102-030405.snap.enc", k_none);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), mismatch);
    // This file does not exist, yet the message is the same mismatch and no system error. That is
    // what proves the order of the two checks.
    auto absent = open_index(folder / "job-20991231-235959.snap.enc", k_none);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), mismatch);

    // A passphrase that is present but wrong passes the setting check and fails at the key check,
    // hence the other message.
    auto wrong = open_index(folder / "job-20240102-030405.snap.enc", std::string("not the passphrase"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "wrong passphrase or damaged archive");
}

// A bare file name has an empty parent path, so open_index has to take the current folder as the
// repository.
TEST(OpenIndex, PathWithoutFolderUsesTheCurrentFolder) {
    TempDir tmp;
    const fs::path folder = copy_fixture("plain-repo", tmp.path());
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    auto index = open_index(k_fixture_snapshot, k_none);
    // The current folder belongs to the whole process. It is restored before the first ASSERT,
    // because a failing ASSERT returns at once and would leave later tests in a folder that
    // TempDir removes.
    fs::current_path(before);
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ(*index, fixture_index(k_plain_chunk, false));
}

TEST(ReadIndex, FileAndContainerFailures) {
    TempDir tmp;
    const fs::path folder = copy_fixture("plain-repo", tmp.path());
    auto repo = open_repo(folder, k_none, config::Compression::zstd, std::nullopt, false);
    ASSERT_TRUE(repo) << repo.error();

    const fs::path missing = folder / "job-20991231-235959.snap";
    auto absent = read_index(*repo, missing);
    ASSERT_FALSE(absent);
    // A missing index file is reported with its full path and the system's text, unlike damaged
    // content, whose message names no path.
    EXPECT_EQ(absent.error(), missing.string() + ": No such file or directory (os error 2)");

    const fs::path damaged = folder / "damaged.snap";
    write_bytes(damaged, "VRD2\x00\x00{}");
    auto bad_magic = read_index(*repo, damaged);
    ASSERT_FALSE(bad_magic);
    EXPECT_EQ(bad_magic.error(), "the encrypted archive is damaged");

    // An encrypted index in a plain repository.
    fs::copy_file(k_fixtures / "encrypted-repo" / "job-20240102-030405.snap.enc", folder / "sealed.snap");
    // The repository is already open and has no keys, so there is no setting check as in
    // open_index. The container itself turns out to be unreadable without a key.
    auto sealed = read_index(*repo, folder / "sealed.snap");
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), "wrong passphrase or damaged archive");

    // Far larger than any index: refused by its size, before it is read (the file is sparse).
    const fs::path huge = folder / "huge.snap";
    write_bytes(huge, "VRD1\x00\x00");
    // One byte above the limit is the smallest size that must be refused. Growing the file with
    // resize_file fills it with zero bytes without writing them out.
    fs::resize_file(huge, k_index_file_max + 1);
    auto too_large = read_index(*repo, huge);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), "the encrypted archive is damaged");
}

// --- the JSON form ---------------------------------------------------------------------------------

TEST(IndexJson, WritesMembersInOrderAndChangedOnlyWhenTrue) {
    Index index;
    index.manifest.job = "j";
    index.manifest.kind = archive::BackupKind::dedup;
    const ChunkId id = id_of(k_plain_chunk);
    // The two files cover opposite cases: a negative time with one chunk, and no chunks with
    // changed set. The mode 0 of the second is still written out, whereas a false changed is left
    // out.
    index.files = {
        {.path = "0-a/f", .size = 3, .mtime = -1, .mode = 420, .sha256 = "s", .chunks = {id}},
        {.path = "0-a/g", .size = 0, .mtime = 7, .mode = 0, .sha256 = "t", .chunks = {}, .changed = true}};
    index.dirs = {{"0-a", 292}};
    index.links = {{"0-a/l", "t\"\\"}};
    // The largest value of an unsigned 64-bit integer, 2^64 - 1. It would not survive a detour
    // through a double or a signed integer.
    index.new_chunks = 18446744073709551615ULL;
    std::string json;
    index_to_json(index, json);
    std::string manifest;
    // The manifest part comes from its own writer, so this test fixes the index's members and
    // their order but not the layout of the manifest.
    archive::manifest_to_json(index.manifest, manifest);
    EXPECT_EQ(json,
              "{\"manifest\":" + manifest +
                  ",\"files\":[{\"path\":\"0-a/f\",\"size\":3,\"mtime\":-1,\"mode\":420,\"sha256\":\"s\","
                  "\"chunks\":[\"" +
                  k_plain_chunk +
                  "\"]},{\"path\":\"0-a/g\",\"size\":0,\"mtime\":7,\"mode\":0,\"sha256\":\"t\",\"chunks\":[],"
                  "\"changed\":true}],\"dirs\":[{\"path\":\"0-a\",\"mode\":292}],\"links\":[{\"path\":\"0-a/"
                  "l\",\"target\":\"t\\\"\\\\\"}],\"new_chunks\":18446744073709551615}");
    // Reading the text back must restore the left-out changed as false, or the comparison with the
    // original would fail.
    auto back = index_from_json(json);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, index);
}

// A minimal manifest, as the reader of manifests requires it.
const std::string k_manifest =
    R"({"format":2,"app_version":"0.1.0","job":"j","host":"h","created":"2024-01-02T03:04:05+00:00",)"
    R"("kind":"dedup","codec":"zstd","sources":[],"files":[],"skipped":[],"total_bytes":0})";

// The manifest comes last, so that the positions of faults in the lists stay small.
std::string document(const std::string& files, const std::string& dirs = "[]",
                     const std::string& links = "[]", const std::string& tail = "") {
    // With the default arguments the value of files starts at column 10 and the list of links ends
    // at column 32. The tail goes in before the manifest and must bring its own leading comma, as
    // in `,"new_chunks":12`.
    return R"({"files":)" + files + R"(,"dirs":)" + dirs + R"(,"links":)" + links + tail + R"(,"manifest":)" +
           k_manifest + "}";
}

// The quotes are part of the value, so it can be put into JSON as it stands; it is 66 characters
// long.
const std::string k_sha = "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"";

// Gives one valid file object. The text in extra goes behind the chunks and needs its own leading
// comma; chunks is raw JSON, so a test can pass a list with faulty entries.
std::string file_object(const std::string& extra = "", const std::string& chunks = "[]") {
    return R"({"path":"0-a/f","size":0,"mtime":5,"sha256":)" + k_sha + R"(,"chunks":)" + chunks + extra + "}";
}

// Reads `text` as an index file of a plain repository.
Result<Index> read_text_index(const Repo& repo, const std::string& text) {
    // The text is stored byte for byte and not parsed here, so broken JSON reaches the reader
    // unchanged.
    const Bytes data(text.begin(), text.end());
    ChunkSettings settings;
    // Stored without compression although the callers open their repository with zstd: that
    // setting governs writing, and the reader goes by the container.
    settings.codec = ChunkCodec::none;
    auto container = encode_chunk(settings, data);
    EXPECT_TRUE(container);
    // Each call uses the same path and replaces the file of the call before, so the cases of a
    // table do not pile up in the folder.
    const fs::path path = repo.folder / "job-20240102-030405.snap";
    write_bytes(path, *container);
    return read_index(repo, path);
}

TEST(ReadIndex, ReadingRulesThatAccept) {
    TempDir tmp;
    auto repo = open_repo(tmp.path(), k_none, config::Compression::zstd, std::nullopt, true);
    ASSERT_TRUE(repo) << repo.error();

    // Without new_chunks in the text the count is 0, so that member is optional, while files,
    // dirs, links and manifest are required.
    auto minimal = read_text_index(*repo, document("[]"));
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->new_chunks, 0U);
    EXPECT_EQ(minimal->manifest.kind, archive::BackupKind::dedup);
    EXPECT_EQ(minimal->manifest.job, "j");

    auto counted = read_text_index(*repo, document("[]", "[]", "[]", R"(,"new_chunks":12)"));
    ASSERT_TRUE(counted) << counted.error();
    EXPECT_EQ(counted->new_chunks, 12U);

    // No mode: 0. Empty chunks: an empty file. changed false: as if absent.
    auto bare =
        read_text_index(*repo, document("[" + file_object() + "," + file_object(R"(,"changed":false)") + "," +
                                        file_object(R"(,"changed":true,"mode":292)") + "]"));
    ASSERT_TRUE(bare) << bare.error();
    ASSERT_EQ(bare->files.size(), 3U);
    EXPECT_EQ(bare->files[0].mode, 0U);
    EXPECT_TRUE(bare->files[0].chunks.empty());
    EXPECT_EQ(bare->files[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(bare->files[1], bare->files[0]);
    EXPECT_TRUE(bare->files[2].changed);
    EXPECT_EQ(bare->files[2].mode, 292U);

    // Members in any order, unknown members skipped whatever they hold, white space after the end.
    const std::string shuffled = R"({"x":[{"y":null}],"links":[{"target":"t","path":"p","z":1}],)"
                                 R"("dirs":[{"path":"0-a"},{"mode":292,"path":"0-a/b","q":{}}],"files":[],)"
                                 R"("manifest":)" +
                                 k_manifest + "} \n\t\r";
    auto any_order = read_text_index(*repo, shuffled);
    ASSERT_TRUE(any_order) << any_order.error();
    // The first folder has no mode and gets 0, as files do. The unknown member `q` leaves the
    // second one unharmed.
    EXPECT_EQ(any_order->dirs, (std::vector<IndexDir>{{"0-a", 0}, {"0-a/b", 292}}));
    EXPECT_EQ(any_order->links, (std::vector<IndexLink>{{"p", "t"}}));

    // A manifest of another kind is still read by the manifest's rules.
    std::string full = document("[]");
    // Replaces the 7 characters of the quoted word, quotes included. read_index accepts the other
    // kind, so a caller that needs a deduplicated backup has to look at manifest.kind itself.
    full.replace(full.find("\"dedup\""), 7, "\"full\"");
    auto other_kind = read_text_index(*repo, full);
    ASSERT_TRUE(other_kind) << other_kind.error();
    EXPECT_EQ(other_kind->manifest.kind, archive::BackupKind::full);
}

TEST(ReadIndex, ReadingRulesThatRefuse) {
    TempDir tmp;
    auto repo = open_repo(tmp.path(), k_none, config::Compression::zstd, std::nullopt, true);
    ASSERT_TRUE(repo) << repo.error();
    // Each message in the table follows this prefix, which shows that the fault lies in the JSON
    // and not in the container around it.
    const std::string damaged = "the archive is damaged: ";
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // A missing member is reported at the closing brace of its object, a repeated one after its key,
    // a wrong value at the value's last byte.
    const std::string m = R"(,"manifest":)" + k_manifest;
    // Columns count from 1. For a negative size, `{"files":[{"size":` takes 18 characters and `-1`
    // ends at column 20. A list or object of the wrong type is reported just before its opening
    // bracket, so an object in place of files gives column 9 and an array at the top gives 0.
    // Chunk ids are checked while reading because they become file names in the store: text that
    // is not 64 lower-case digits, such as a relative path, must not get that far.
    const Case cases[] = {
        {"text after the document", document("[]") + "x",
         "trailing characters at line 1 column " + std::to_string(document("[]").size() + 1)},
        {"a second document", document("[]") + "\n{}", "trailing characters at line 2 column 1"},
        {"missing manifest", R"({"files":[],"dirs":[],"links":[]})",
         "missing field `manifest` at line 1 column 33"},
        {"missing files", R"({"dirs":[],"links":[])" + m + "}",
         "missing field `files` at line 1 column " + std::to_string(22 + m.size())},
        {"missing dirs", R"({"files":[],"links":[])" + m + "}",
         "missing field `dirs` at line 1 column " + std::to_string(23 + m.size())},
        {"missing links", R"({"files":[],"dirs":[])" + m + "}",
         "missing field `links` at line 1 column " + std::to_string(22 + m.size())},
        {"repeated dirs", document("[]", "[]", "[]", R"(,"dirs":[])"),
         "duplicate field `dirs` at line 1 column 39"},
        {"an array at the top", "[]", "invalid type: sequence, expected struct Index at line 1 column 0"},
        {"files as an object", document("{}"), "invalid type: map, expected a sequence at line 1 column 9"},
        {"a file as an array", document("[[]]"),
         "invalid type: sequence, expected struct IndexFile at line 1 column 10"},
        {"a dir as a string", document("[]", R"(["0-a"])"),
         "invalid type: string \"0-a\", expected struct IndexDir at line 1 column 25"},
        {"a link as a number", document("[]", "[]", "[7]"),
         "invalid type: integer `7`, expected struct IndexLink at line 1 column 32"},
        {"file without path", document(R"([{"size":0,"mtime":0,"sha256":"s","chunks":[]}])"),
         "missing field `path` at line 1 column 55"},
        {"file without size", document(R"([{"path":"p","mtime":0,"sha256":"s","chunks":[]}])"),
         "missing field `size` at line 1 column 57"},
        {"file without mtime", document(R"([{"path":"p","size":0,"sha256":"s","chunks":[]}])"),
         "missing field `mtime` at line 1 column 56"},
        {"file without sha256", document(R"([{"path":"p","size":0,"mtime":0,"chunks":[]}])"),
         "missing field `sha256` at line 1 column 53"},
        {"file without chunks", document(R"([{"path":"p","size":0,"mtime":0,"sha256":"s"}])"),
         "missing field `chunks` at line 1 column 54"},
        {"dir without path", document("[]", R"([{"mode":420}])"), "missing field `path` at line 1 column 32"},
        {"link without target", document("[]", "[]", R"([{"path":"p"}])"),
         "missing field `target` at line 1 column 43"},
        {"repeated size", document("[" + file_object(R"(,"size":1)") + "]"),
         "duplicate field `size` at line 1 column 139"},
        {"mode beyond u32", document("[" + file_object(R"(,"mode":4294967296)") + "]"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 150"},
        {"negative size", document(R"([{"size":-1}])"),
         "invalid value: integer `-1`, expected u64 at line 1 column 20"},
        {"size with a fraction", document(R"([{"size":1.5}])"),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 21"},
        {"mtime beyond i64", document(R"([{"mtime":9223372036854775808}])"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 38"},
        {"changed as a number", document("[" + file_object(R"(,"changed":1)") + "]"),
         "invalid type: integer `1`, expected a boolean at line 1 column 144"},
        {"path as null", document(R"([{"path":null}])"),
         "invalid type: null, expected a string at line 1 column 22"},
        {"new_chunks negative", document("[]", "[]", "[]", R"(,"new_chunks":-3)"),
         "invalid value: integer `-3`, expected u64 at line 1 column 48"},
        {"chunk id as a number", document("[" + file_object("", "[1]") + "]"),
         "invalid type: integer `1`, expected a string at line 1 column 132"},
        {"chunk id too short", document("[" + file_object("", "[\"abc\"]") + "]"),
         "invalid chunk id, expected 64 lower-case hexadecimal digits at line 1 column 136"},
        {"chunk id in upper case",
         document("[" + file_object("", "[\"3C" + k_plain_chunk.substr(2) + "\"]") + "]"),
         "invalid chunk id, expected 64 lower-case hexadecimal digits at line 1 column 197"},
        {"chunk id leaving the store", document("[" + file_object("", "[\"../../../../etc/passwd\"]") + "]"),
         "invalid chunk id, expected 64 lower-case hexadecimal digits at line 1 column 155"},
        {"manifest of an unknown kind", R"({"manifest":{"kind":"weekly"}})",
         "unknown variant `weekly`, expected one of `full`, `diff`, `dedup` at line 1 column 28"},
        {"manifest missing a member", R"({"manifest":{},"files":[],"dirs":[],"links":[]})",
         "missing field `format` at line 1 column 14"},
        {"not JSON", "index", "expected value at line 1 column 1"},
        {"empty", "", "EOF while parsing a value at line 1 column 0"},
        {"cut short", document("[]").substr(0, 60), "EOF while parsing a string at line 1 column 60"},
    };
    // A document that is accepted by mistake ends the whole test at ASSERT_FALSE, since there
    // would be no error to compare; the trace names the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto index = read_text_index(*repo, c.text);
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(), damaged + c.error);
    }
}

// Starts from a filled index, so that the empty lists and the zero count afterwards are the work
// of drop_index. The manifest's own file list has to go as well.
TEST(DropIndex, ReleasesEverything) {
    Index index = fixture_index(k_plain_chunk, false);
    drop_index(index);
    EXPECT_TRUE(index.files.empty());
    EXPECT_TRUE(index.dirs.empty());
    EXPECT_TRUE(index.links.empty());
    EXPECT_TRUE(index.manifest.files.empty());
    EXPECT_EQ(index.new_chunks, 0U);
}

}  // namespace
}  // namespace vardok::repo
