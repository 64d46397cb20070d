/*
 * Runs whole backups into a temporary repository and checks what they leave behind: the returned
 * manifest, the index decoded from the snapshot file, the sidecar and the chunk files on disk. The
 * tests build a source tree, back it up through backup_ok or backup_to_repo, and compare
 * new_chunks or the chunk listing before and after to tell stored data from reused data. A further
 * successful run into the same repository needs another offset from k_first_run, because the time
 * is part of the snapshot name. Tests of unchanged files also depend on size and modification
 * time, so several of them set the time by hand.
 */
#include "core/repo/dedup_backup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <set>

#include "core/archive/manifest.hpp"
#include "core/crypto/digest.hpp"
#include "core/repo/index.hpp"
#include "tests/repo/dedup_support.hpp"

namespace vardok::repo::test {
namespace {

// The digest expected for the zero-length file, written out so that this check does not lean on
// crypto::sha256 itself.
const std::string k_empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Hashes whole file contents, for comparison with the sha256 of a file record; chunk ids are
// separate values, held in the record's chunks.
std::string sha_hex(const std::vector<std::uint8_t>& data) {
    return crypto::hex_lower(crypto::sha256(data));
}

// Joins the chunk lists in index order and keeps duplicates, so the size of the result counts
// references and not distinct chunks.
std::vector<ChunkId> all_chunk_ids(const Index& index) {
    std::vector<ChunkId> ids;
    for (const IndexFile& file : index.files) {
        ids.insert(ids.end(), file.chunks.begin(), file.chunks.end());
    }
    return ids;
}

// GoogleTest builds a new fixture for each test, so no test sees the repository of another. Source
// and repository are siblings under m_dir, which keeps a backup from walking its own output unless
// a test nests them on purpose.
class DedupBackup : public ::testing::Test {
  protected:
    // The last component matters: as the first source it becomes the "0-data" prefix of the
    // expected paths.
    fs::path source() const { return m_dir.path() / "data"; }
    fs::path repo() const { return m_dir.path() / "backups" / "job"; }

    TempDir m_dir;
};

TEST_F(DedupBackup, FirstRunRecordsEveryFileFolderAndTheManifest) {
    write_bytes(source() / "a.txt", "alpha");
    // 6 MiB is enough to be cut into at least two chunks, which is checked below.
    write_bytes(source() / "docs" / "b.bin", random_bytes(6 << 20, 1));
    write_bytes(source() / "docs" / "empty", "");
    fs::create_directories(source() / "docs" / "nothing");
    set_mtime(source() / "a.txt", 1'600'000'000);
    fs::permissions(source() / "a.txt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const CreatedSnapshot created = backup_ok(request_for(repo(), {source()}));
    // The name is built with Codec::none even though the chunks use zstd; the chunk codec is
    // recorded in the manifest instead.
    EXPECT_EQ(created.file.name,
              archive::snapshot_file_name("job", at(k_first_run), archive::BackupKind::dedup,
                                          archive::Codec::none, false));
    EXPECT_EQ(created.file.path, repo() / created.file.name);
    EXPECT_EQ(created.file.size, fs::file_size(created.file.path));
    EXPECT_EQ(created.file.kind, archive::BackupKind::dedup);
    EXPECT_FALSE(created.file.encrypted);

    const Index index = index_of(created.file.path);
    EXPECT_EQ(index.manifest, created.manifest);
    ASSERT_EQ(index.dirs.size(), 3U);
    EXPECT_EQ(index.dirs[0], (IndexDir{.path = "0-data", .mode = 420}));
    // Only the first folder has a fixed position; the complete list is compared as a set, so the
    // order of the others does not matter.
    std::set<std::string> dirs;
    for (const IndexDir& dir : index.dirs) {
        dirs.insert(dir.path);
    }
    EXPECT_EQ(dirs, (std::set<std::string>{"0-data", "0-data/docs", "0-data/docs/nothing"}));

    const IndexFile* a = find_file(index, "0-data/a.txt");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->size, 5U);
    EXPECT_EQ(a->mtime, 1'600'000'000);
    // 292 is octal 0444 (256 + 32 + 4), the three read bits set above.
    EXPECT_EQ(a->mode, 292U);
    EXPECT_EQ(a->sha256, sha_hex({'a', 'l', 'p', 'h', 'a'}));
    EXPECT_EQ(a->chunks.size(), 1U);
    EXPECT_FALSE(a->changed);
    const IndexFile* b = find_file(index, "0-data/docs/b.bin");
    ASSERT_NE(b, nullptr);
    // 420 is octal 0644 (256 + 128 + 32 + 4).
    EXPECT_EQ(b->mode, 420U);
    EXPECT_EQ(b->sha256, sha_hex(random_bytes(6 << 20, 1)));
    EXPECT_GE(b->chunks.size(), 2U);
    // An empty file gets a record and a digest but no chunk.
    const IndexFile* empty = find_file(index, "0-data/docs/empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->chunks.empty());
    EXPECT_EQ(empty->sha256, k_empty_sha256);

    // The manifest mirrors the index, and counts the chunk files written.
    const archive::Manifest& m = created.manifest;
    EXPECT_EQ(m.job, "job");
    EXPECT_EQ(m.kind, archive::BackupKind::dedup);
    EXPECT_EQ(m.codec, archive::Codec::zstd);
    EXPECT_FALSE(m.base.has_value());
    // A source's label is its position in the request, a dash and its last path component. The
    // manifest maps that label back to the full path.
    EXPECT_EQ(m.sources, (std::vector<std::pair<std::string, std::string>>{{"0-data", source().string()}}));
    // An ASSERT, because the loop below indexes both lists with the same i.
    ASSERT_EQ(m.files.size(), index.files.size());
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        EXPECT_EQ(m.files[i], (archive::FileEntry{.path = index.files[i].path,
                                                  .size = index.files[i].size,
                                                  .sha256 = index.files[i].sha256,
                                                  .mtime = index.files[i].mtime}));
    }
    // 5 bytes of a.txt plus 6,291,456 of b.bin plus nothing for the empty file: 6,291,461 bytes of
    // source data, before compression.
    EXPECT_EQ(m.total_bytes, 5U + (6U << 20));
    std::uintmax_t stored = 0;
    for (const auto& [id, size] : chunk_files(repo())) {
        stored += size;
    }
    // The repository was empty before this run, so the sizes of all chunk files on disk add up to
    // what this one run stored.
    EXPECT_EQ(m.stored_bytes, stored);
    EXPECT_EQ(index.new_chunks, chunk_files(repo()).size());
    EXPECT_TRUE(m.skipped.empty());

    // The sidecar is the indented manifest, complete in a plain repository.
    const auto sidecar = archive::read_sidecar_manifest(created.file);
    ASSERT_TRUE(sidecar.has_value()) << sidecar.error();
    EXPECT_EQ(*sidecar, m);
    EXPECT_EQ(read_text(archive::sidecar_manifest_path(created.file)), *archive::manifest_to_pretty_json(m));
}

// Runs once in each change detection mode over an untouched tree. Metadata mode can reuse the
// earlier records, while content mode must arrive at the same chunk ids and find them present.
TEST_F(DedupBackup, UnchangedRerunStoresNothingNewInEitherMode) {
    write_bytes(source() / "big", random_bytes(9 << 20, 2));
    write_bytes(source() / "x" / "small", "small");
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));
    const auto chunks_before = chunk_files(repo());

    for (const auto mode : {config::ChangeDetection::metadata, config::ChangeDetection::content}) {
        // Offsets 1 and 2 give the two runs different snapshot names; with equal names the second
        // would be refused.
        auto request =
            request_for(repo(), {source()}, k_first_run + (mode == config::ChangeDetection::content ? 2 : 1));
        request.change_detection = mode;
        const CreatedSnapshot again = backup_ok(request);
        const Index index = index_of(again.file.path);
        EXPECT_EQ(index.new_chunks, 0U);
        EXPECT_EQ(again.manifest.stored_bytes, 0U);
        EXPECT_EQ(chunk_files(repo()), chunks_before);
        // The file list and total_bytes describe the source and stay the same, while stored_bytes
        // counts what the run added and drops to zero.
        EXPECT_EQ(again.manifest.files, first.manifest.files);
        EXPECT_EQ(again.manifest.total_bytes, first.manifest.total_bytes);
    }
}

TEST_F(DedupBackup, MetadataModeReusesUnchangedRecordsWithoutReadingContentModeReads) {
    // "original" and its later replacement "replaced" are both eight bytes long, so once the time
    // is reset only the bytes differ.
    write_bytes(source() / "f", "original");
    set_mtime(source() / "f", 1'650'000'000);
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));

    // Same size and time, other bytes: metadata mode cannot see the change and must not open the file.
    write_bytes(source() / "f", "replaced");
    set_mtime(source() / "f", 1'650'000'000);
    const CreatedSnapshot meta = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
    // The old digest is the proof that the record was reused: reading the file would have given
    // the digest of "replaced".
    EXPECT_EQ(meta.manifest.files[0].sha256, first.manifest.files[0].sha256);
    EXPECT_EQ(index_of(meta.file.path).new_chunks, 0U);

    auto request = request_for(repo(), {source()}, k_first_run + 2);
    request.change_detection = config::ChangeDetection::content;
    const CreatedSnapshot content = backup_ok(request);
    EXPECT_EQ(content.manifest.files[0].sha256, sha_hex({'r', 'e', 'p', 'l', 'a', 'c', 'e', 'd'}));
    // The eight bytes fit in one chunk, and its id is new to the repository.
    EXPECT_EQ(index_of(content.file.path).new_chunks, 1U);
}

TEST_F(DedupBackup, ReusedRecordTakesTheCurrentMode) {
    write_bytes(source() / "f", "content");
    backup_ok(request_for(repo(), {source()}));
    // Taking away the write bits turns 0644 into 0444, which is 292. A permission change leaves
    // size and modification time alone, so the old record still matches and only its mode has to
    // be refreshed.
    fs::permissions(source() / "f", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const CreatedSnapshot again = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
    EXPECT_EQ(index_of(again.file.path).files[0].mode, 292U);
}

// With cuts at fixed offsets, the one-byte shift would change the chunks from the insertion point
// to the end of the file. The limit of three holds only if the cut points follow the content and
// line up again soon after the insertion.
TEST_F(DedupBackup, OneByteInsertedNearTheStartStoresAtMostThreeNewChunks) {
    auto data = random_bytes(40 << 20, 3);
    write_bytes(source() / "large", data);
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));
    const std::size_t chunks = index_of(first.file.path).files[0].chunks.size();
    // With only a few chunks in the file, the limit of three below would prove little.
    ASSERT_GE(chunks, 10U);

    data.insert(data.begin() + 1000, std::uint8_t{0x5A});
    write_bytes(source() / "large", data);
    const CreatedSnapshot second = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
    const Index index = index_of(second.file.path);
    EXPECT_GE(index.new_chunks, 1U);
    EXPECT_LE(index.new_chunks, 3U);
    EXPECT_EQ(index.files[0].size, data.size());
    EXPECT_EQ(index.files[0].sha256, sha_hex(data));
}

TEST_F(DedupBackup, DuplicateFilesShareTheirChunks) {
    const auto data = random_bytes(10 << 20, 4);
    write_bytes(source() / "one", data);
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));
    const auto chunks_before = chunk_files(repo());

    write_bytes(source() / "two", data);
    write_bytes(source() / "sub" / "three", data);
    const CreatedSnapshot second = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
    const Index index = index_of(second.file.path);
    // The chunks of "one" are already stored, so two new paths with the same bytes add records to
    // the index but no chunk files.
    EXPECT_EQ(index.new_chunks, 0U);
    EXPECT_EQ(chunk_files(repo()), chunks_before);
    const IndexFile* one = find_file(index, "0-data/one");
    const IndexFile* two = find_file(index, "0-data/two");
    const IndexFile* three = find_file(index, "0-data/sub/three");
    // Stops here if a record is absent, since the pointers are dereferenced next.
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(one->chunks, two->chunks);
    EXPECT_EQ(one->chunks, three->chunks);

    // Within one run too: a file repeated in the same backup writes its chunks once.
    const fs::path other = m_dir.path() / "other";
    const CreatedSnapshot fresh = backup_ok(request_for(other, {source()}));
    // The source now holds three equal files and this repository starts empty, so the count must
    // be that of one copy, not three times as much.
    EXPECT_EQ(index_of(fresh.file.path).new_chunks, one->chunks.size());
}

TEST_F(DedupBackup, AMissingChunkMakesMetadataModeReadTheFileAgain) {
    write_bytes(source() / "keep", random_bytes(5 << 20, 5));
    write_bytes(source() / "other", random_bytes(1 << 20, 6));
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));
    // Kept in a local because keep points into it and is still used after the second run.
    const Index first_index = index_of(first.file.path);
    const IndexFile* keep = find_file(first_index, "0-data/keep");
    ASSERT_NE(keep, nullptr);
    const ChunkId lost = keep->chunks.back();
    // The source file is untouched, so size and time still match; only the absent chunk file can
    // tell the backup that the old record is not enough.
    fs::remove(chunk_path(repo(), lost));

    const CreatedSnapshot second = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
    const Index index = index_of(second.file.path);
    // The file is read again in full, but its other chunks are found in place, so just the removed
    // one is written.
    EXPECT_EQ(index.new_chunks, 1U);
    EXPECT_TRUE(fs::exists(chunk_path(repo(), lost)));
    EXPECT_EQ(find_file(index, "0-data/keep")->chunks, keep->chunks);
}

TEST_F(DedupBackup, APreviousRecordMarkedChangedIsNeverReused) {
    write_bytes(source() / "f", "first!");
    set_mtime(source() / "f", 1'650'000'000);
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));

    // The newest snapshot says the file changed while it was read.
    auto repo_handle = open_repo(repo(), std::nullopt, config::Compression::zstd, std::nullopt, false);
    ASSERT_TRUE(repo_handle.has_value());
    Index marked = index_of(first.file.path);
    // The flag is stored twice, in the index record and in the manifest inside the index; both are
    // set so that the two agree.
    marked.files[0].changed = true;
    marked.manifest.files[0].changed = true;
    std::string json;
    index_to_json(marked, json);
    // A snapshot file is the index JSON in the same container format as a chunk, which is why
    // encode_chunk can produce one.
    const auto container = encode_chunk(chunk_settings(*repo_handle), crypto::as_bytes(json));
    ASSERT_TRUE(container.has_value());
    // One second after the first run makes this the newest snapshot, so the run at offset 2 takes
    // its records from here.
    const std::string marked_name = archive::snapshot_file_name(
        "job", at(k_first_run + 1), archive::BackupKind::dedup, archive::Codec::none, false);
    ASSERT_TRUE(write_file_atomic(repo() / marked_name, *container).has_value());

    write_bytes(source() / "f", "second");
    set_mtime(source() / "f", 1'650'000'000);
    const CreatedSnapshot third = backup_ok(request_for(repo(), {source()}, k_first_run + 2));
    // "first!" and "second" are both six bytes with the same time. Without the changed flag the
    // old record would match and the digest of "first!" would come back.
    EXPECT_EQ(third.manifest.files[0].sha256, sha_hex({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_FALSE(third.manifest.files[0].changed);
}

TEST_F(DedupBackup, AnUnreadablePreviousIndexIsLikeAFirstRunThatWritesNoChunkTwice) {
    write_bytes(source() / "f", random_bytes(3 << 20, 7));
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));
    // Damages the snapshot but leaves the chunk files, so the next run has no usable records and
    // must read the source again.
    write_bytes(first.file.path, "not a container");
    const auto before = chunk_files(repo());

    const CreatedSnapshot second = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
    // The chunks are found by id in the repository itself, so losing the index costs reading time
    // but no extra storage.
    EXPECT_EQ(index_of(second.file.path).new_chunks, 0U);
    EXPECT_EQ(chunk_files(repo()), before);
    EXPECT_EQ(second.manifest.files, first.manifest.files);
}

TEST_F(DedupBackup, ASecondRunInTheSameSecondFailsAndWritesNothing) {
    write_bytes(source() / "f", "x");
    const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));
    // New data gives the refused run something to store; without it, an unchanged chunk listing
    // would show nothing.
    write_bytes(source() / "new", random_bytes(1 << 20, 8));
    const auto before = names_in(repo());
    const auto chunks = chunk_files(repo());

    const auto again = backup_to_repo(request_for(repo(), {source()}));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "a backup with the same name already exists: " + first.file.path.string());
    EXPECT_EQ(names_in(repo()), before);
    EXPECT_EQ(chunk_files(repo()), chunks);
}

TEST_F(DedupBackup, ExcludesIgnoreCaseAndLeaveOutEverythingBelowAFolder) {
    write_bytes(source() / "keep.txt", "k");
    write_bytes(source() / "a" / "b" / "x.LOG", "log");
    write_bytes(source() / "a" / "y.log", "log");
    write_bytes(source() / "cache" / "deep" / "z.txt", "z");
    write_bytes(source() / "a" / "cache" / "kept.txt", "kept");
    auto request = request_for(repo(), {source()});
    // "*.log" matches at any depth and ignores case, so it also removes a/b/x.LOG. The plain name
    // "cache" matches at the top of the source only: cache/deep/z.txt goes, a/cache/kept.txt
    // stays.
    request.exclude = {"*.log", "cache"};
    const CreatedSnapshot created = backup_ok(request);
    const Index index = index_of(created.file.path);
    std::set<std::string> files;
    for (const IndexFile& file : index.files) {
        files.insert(file.path);
    }
    EXPECT_EQ(files, (std::set<std::string>{"0-data/keep.txt", "0-data/a/cache/kept.txt"}));
    for (const IndexDir& dir : index.dirs) {
        EXPECT_NE(dir.path, "0-data/cache");
    }
    // Excluded entries are left out on request and are not reported as skipped.
    EXPECT_TRUE(created.manifest.skipped.empty());

    auto bad = request_for(repo(), {source()}, k_first_run + 1);
    // One pattern that does not parse fails the whole run, even beside a good one, and the error
    // names that pattern.
    bad.exclude = {"ok", "[z-a]"};
    const auto failed = backup_to_repo(bad);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "[z-a]: error parsing glob '[z-a]': invalid range; 'z' > 'a'");
}

TEST_F(DedupBackup, TheJobFolderInsideASourceIsLeftOut) {
    write_bytes(source() / "file", "f");
    const fs::path inside = source() / "backups" / "job";
    // A neighbour of the job folder, to show that just the job folder is left out and not its
    // parent.
    write_bytes(source() / "backups" / "other.txt", "o");
    const CreatedSnapshot first = backup_ok(request_for(inside, {source()}));
    // By now the job folder holds the first run's snapshot and chunks, which would appear in this
    // file set if the walk entered it.
    const CreatedSnapshot second = backup_ok(request_for(inside, {source()}, k_first_run + 1));
    std::set<std::string> files;
    for (const IndexFile& file : index_of(second.file.path).files) {
        files.insert(file.path);
    }
    EXPECT_EQ(files, (std::set<std::string>{"0-data/file", "0-data/backups/other.txt"}));
    (void)first;
}

TEST_F(DedupBackup, ASourceThatIsTheJobFolderIsNotBackedUpIntoItself) {
    const fs::path inside = source() / "job";
    write_bytes(inside / "old.txt", "o");
    backup_ok(request_for(inside, {source()}));
    const CreatedSnapshot second = backup_ok(request_for(inside, {inside}, k_first_run + 1));
    // Even old.txt, which no backup wrote, is left out; the run still succeeds, with an empty file
    // list.
    EXPECT_TRUE(index_of(second.file.path).files.empty());
}

TEST_F(DedupBackup, SourcesThatAreMissingLinksOrSingleFiles) {
    write_bytes(source() / "inner.txt", "inner");
    const fs::path single = m_dir.path() / "dump.sql";
    write_bytes(single, "dump");
    const fs::path file_link = m_dir.path() / "dump-link.sql";
    fs::create_symlink(single, file_link);
    const fs::path folder_link = m_dir.path() / "data-link";
    fs::create_directory_symlink(source(), folder_link);
    fs::create_symlink("inner.txt", source() / "link-inside");
    const fs::path missing = m_dir.path() / "missing";

    // Labels count positions in the request, including the missing source at 0, so dump.sql gets 1
    // and the two links get 2 and 3.
    const CreatedSnapshot created = backup_ok(request_for(repo(), {missing, single, file_link, folder_link}));
    const Index index = index_of(created.file.path);
    ASSERT_EQ(created.manifest.skipped.size(), 1U);
    EXPECT_EQ(created.manifest.skipped[0].path, missing.string());
    EXPECT_EQ(created.manifest.skipped[0].reason, "No such file or directory (os error 2)");
    // The missing source keeps its entry here as well as being listed as skipped.
    EXPECT_EQ(created.manifest.sources.size(), 4U);

    std::set<std::string> files;
    for (const IndexFile& file : index.files) {
        files.insert(file.path);
    }
    // Links given as sources are followed, and a single file is placed in a folder named after its
    // label. A link found inside a source is recorded as a link instead.
    EXPECT_EQ(files, (std::set<std::string>{"1-dump.sql/dump.sql", "2-dump-link.sql/dump-link.sql",
                                            "3-data-link/inner.txt"}));
    std::set<std::string> dirs;
    for (const IndexDir& dir : index.dirs) {
        dirs.insert(dir.path);
    }
    // The label folders of single-file sources get no folder record; only the real folder does.
    EXPECT_EQ(dirs, (std::set<std::string>{"3-data-link"}));
    ASSERT_EQ(index.links.size(), 1U);
    EXPECT_EQ(index.links[0], (IndexLink{.path = "3-data-link/link-inside", .target = "inner.txt"}));
}

TEST_F(DedupBackup, SpecialFilesAreLeftOutAndNamesThatAreNotUtf8AreSkipped) {
    write_bytes(source() / "plain", "p");
    ASSERT_EQ(std::system(("mkfifo '" + (source() / "pipe").string() + "'").c_str()), 0);
    // The byte 0xFF cannot occur in valid UTF-8.
    write_bytes(source() / std::string("bad-\xff-name"), "b");

    // Opening a FIFO for reading normally blocks until a writer opens it, and none does here, so
    // the backup runs on its own thread and the wait for it has a limit.
    auto run =
        std::async(std::launch::async, [&] { return backup_to_repo(request_for(repo(), {source()})); });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the backup waits on a FIFO";
    const auto created = run.get();
    ASSERT_TRUE(created.has_value()) << created.error();
    const Index index = index_of(created->file.path);
    ASSERT_EQ(index.files.size(), 1U);
    EXPECT_EQ(index.files[0].path, "0-data/plain");
    // The FIFO is dropped without a report, while the badly named file is listed.
    ASSERT_EQ(created->manifest.skipped.size(), 1U);
    // The reported path has U+FFFD, encoded as EF BF BD, in place of the bad byte.
    EXPECT_EQ(created->manifest.skipped[0].path, (source() / "bad-\xEF\xBF\xBD-name").string());
    EXPECT_EQ(created->manifest.skipped[0].reason, "path is not valid UTF-8");
}

TEST_F(DedupBackup, AFileWhoseSizeDiffersFromItsListingIsStoredAsReadAndMarkedChanged) {
    // Files under /proc list a size of 0 and read as their text: the backup stores what it read.
    const CreatedSnapshot created = backup_ok(request_for(repo(), {fs::path("/proc/self/status")}));
    ASSERT_EQ(created.manifest.files.size(), 1U);
    const Index index = index_of(created.file.path);
    const IndexFile& file = index.files[0];
    EXPECT_EQ(file.path, "0-status/status");
    // The recorded size is the number of bytes read, not the listed 0, and that difference sets
    // the changed flag.
    EXPECT_GT(file.size, 0U);
    EXPECT_TRUE(file.changed);
    EXPECT_TRUE(created.manifest.files[0].changed);
}

TEST_F(DedupBackup, EncryptedRepositoryKeepsTheFullManifestInTheIndexOnly) {
    write_bytes(source() / "secret.txt", "secret");
    auto request = request_for(repo(), {source()});
    request.passphrase = "a passphrase of some length";
    const CreatedSnapshot created = backup_ok(request);
    EXPECT_TRUE(created.file.encrypted);
    EXPECT_TRUE(created.file.name.ends_with(".snap.enc"));
    EXPECT_TRUE(created.manifest.encrypted);
    EXPECT_EQ(created.manifest.files.size(), 1U);

    const Index index = index_of(created.file.path, request.passphrase);
    EXPECT_EQ(index.manifest, created.manifest);
    const auto sidecar = archive::read_sidecar_manifest(created.file);
    ASSERT_TRUE(sidecar.has_value()) << sidecar.error();
    // This flag lets a reader of the sidecar tell a withheld file list from a backup without
    // files; the totals remain readable.
    EXPECT_TRUE(sidecar->files_omitted);
    EXPECT_TRUE(sidecar->files.empty());
    EXPECT_TRUE(sidecar->sources.empty());
    EXPECT_TRUE(sidecar->skipped.empty());
    EXPECT_EQ(sidecar->total_bytes, created.manifest.total_bytes);
    EXPECT_EQ(sidecar->stored_bytes, created.manifest.stored_bytes);
    EXPECT_TRUE(sidecar->encrypted);

    // Chunk ids of an encrypted repository are keyed: not the plain SHA-256 of the data.
    const auto ids = all_chunk_ids(index);
    ASSERT_EQ(ids.size(), 1U);
    EXPECT_NE(chunk_id_hex(ids[0]), sha_hex({'s', 'e', 'c', 'r', 'e', 't'}));

    // A run without the passphrase cannot use the repository.
    const auto refused = backup_to_repo(request_for(repo(), {source()}, k_first_run + 1));
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("different encryption setting"), std::string::npos);
}

TEST_F(DedupBackup, CompressionSettingGoesToTheChunksAndTheManifest) {
    // 20,000 lines of 30 or 31 bytes come to 614,590 bytes, which the test expects to be stored as
    // a single chunk.
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "line " + std::to_string(i % 37) + " of a compressible file\n";
    }
    write_bytes(source() / "text", text);
    for (const auto& [compression, codec] : {std::pair{config::Compression::gzip, archive::Codec::gzip},
                                             std::pair{config::Compression::none, archive::Codec::none}}) {
        const fs::path folder = m_dir.path() / ("r-" + std::string(archive::codec_word(codec)));
        auto request = request_for(folder, {source()});
        request.compression = compression;
        const CreatedSnapshot created = backup_ok(request);
        EXPECT_EQ(created.manifest.codec, codec);
        const auto chunks = chunk_files(folder);
        ASSERT_EQ(chunks.size(), 1U);
        // A chunk file lies in a folder named after the first two hex digits of its id.
        const auto container =
            read_bytes(folder / "chunks" / chunks.begin()->first.substr(0, 2) / chunks.begin()->first);
        // Guards the read of byte 4 below and covers the six bytes a container adds in front of or
        // around the data.
        ASSERT_GE(container.size(), 6U);
        // Byte 4 holds the codec: 1 for gzip, 0 for no compression.
        EXPECT_EQ(container[4], compression == config::Compression::gzip ? 1 : 0);
        if (compression == config::Compression::none) {
            EXPECT_EQ(container.size(), text.size() + 6);
        } else {
            EXPECT_LT(container.size(), text.size() / 4);
        }
    }
}

TEST_F(DedupBackup, AFailedChunkWriteLeavesNoTemporaryFileAndNoIndex) {
    write_bytes(source() / "f", random_bytes(12 << 20, 9));
    // Learn the chunk ids in a scratch repository, then make the last one impossible to write.
    const CreatedSnapshot scratch = backup_ok(request_for(m_dir.path() / "scratch", {source()}));
    const Index scratch_index = index_of(scratch.file.path);
    const std::vector<ChunkId>& ids = scratch_index.files.at(0).chunks;
    ASSERT_GE(ids.size(), 3U);
    // The folder name of the last chunk. The scratch run predicts it because equal data gives
    // equal ids in two unencrypted repositories.
    const std::string blocked = chunk_id_hex(ids.back()).substr(0, 2);
    // Leaves out the last id. If an earlier chunk shared the blocked folder, the run would fail
    // sooner and leave fewer folders than expected.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        ASSERT_NE(chunk_id_hex(ids[i]).substr(0, 2), blocked) << "pick other data";
    }
    // A regular file where a folder is needed makes the system report error 20, "Not a directory".
    write_bytes(repo() / "chunks" / blocked, "a file where a chunk folder belongs");

    const auto failed = backup_to_repo(request_for(repo(), {source()}));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Not a directory (os error 20)");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(repo())) {
        left.push_back(fs::relative(entry.path(), repo()).generic_string());
    }
    std::sort(left.begin(), left.end());
    // The list names chunk folders but no chunk files: the failed run may leave empty folders
    // behind, yet no finished chunk, temporary file or snapshot.
    std::vector<std::string> expected{"chunks", "chunks/" + blocked, "repo.json"};
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        expected.push_back("chunks/" + chunk_id_hex(ids[i]).substr(0, 2));
    }
    std::sort(expected.begin(), expected.end());
    // Two chunks can share a folder, so repeated names are removed; std::unique drops only
    // neighbours, hence the sort before it.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(left, expected);

    // After a good run every chunk has its name and no temporary file is left.
    fs::remove(repo() / "chunks" / blocked);
    const CreatedSnapshot good = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
    for (const auto& entry : fs::recursive_directory_iterator(repo())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    EXPECT_EQ(chunk_files(repo()).size(), ids.size());
    (void)good;
}

TEST(SlashPath, JoinsNormalComponents) {
    EXPECT_EQ(slash_path("a/b/c"), "a/b/c");
    // Dot components are dropped, not resolved: "./a/../b" becomes "a/b", whereas resolving it
    // would give "b".
    EXPECT_EQ(slash_path("./a/../b"), "a/b");
    EXPECT_EQ(slash_path(""), "");
    // A backslash is an ordinary name character here and is not turned into a separator.
    EXPECT_EQ(slash_path("a\\b"), "a\\b");
    EXPECT_EQ(slash_path(std::string("x\xff")), "x\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vardok::repo::test
