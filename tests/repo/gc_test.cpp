/*
 * Checks which chunks garbage collection deletes and, above all, when it must delete none. Most
 * tests make snapshots of a small source tree, delete or damage some of them, collect, and compare
 * the chunk files on disk and the returned counts with what the remaining indexes name. A chunk
 * may go only if no snapshot of the job can still need it, so an index that cannot be read, or a
 * name that looks like a snapshot but cannot be placed in time, has to end the collection with an
 * error and an untouched store. Deleting a snapshot leaves its chunks in place; the collection
 * that follows frees them.
 */
#include "core/repo/gc.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "tests/repo/dedup_support.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::repo::test {
namespace {

// Source and repository lie side by side in a temporary folder, and the job is called "job"
// throughout. The repository comes into being with the first backup, so a test can also look at a
// folder without one.
class Gc : public ::testing::Test {
  protected:
    fs::path source() const { return m_dir.path() / "data"; }
    fs::path repo() const { return m_dir.path() / "job"; }

    // The time decides the snapshot's name, to the second. Backups that are to exist side by side
    // need different times.
    CreatedSnapshot backup(std::int64_t when, const std::optional<std::string>& passphrase = std::nullopt) {
        auto request = request_for(repo(), {source()}, when);
        request.passphrase = passphrase;
        return backup_ok(request);
    }

    // A chunk that several files use, or one file uses twice, appears once. The hex form matches
    // the file names that chunk_files() returns, so the two can be compared.
    static std::set<std::string> ids_of(const Index& index) {
        std::set<std::string> ids;
        for (const IndexFile& file : index.files) {
            for (const ChunkId& id : file.chunks) {
                ids.insert(chunk_id_hex(id));
            }
        }
        return ids;
    }

    TempDir m_dir;
};

TEST_F(Gc, AFolderWithoutRepositoryHasNothingToCollect) {
    // The file looks like an unused chunk, but there is no repo.json beside it. The collection
    // must leave such a folder alone and report success with nothing removed.
    write_bytes(repo() / "chunks" / "ab" / std::string(64, 'a'), "x");
    const auto result = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (GcResult{0, 0}));
    EXPECT_TRUE(fs::exists(repo() / "chunks" / "ab" / std::string(64, 'a')));

    const auto missing = collect_garbage(m_dir.path() / "nowhere", "job", std::nullopt);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, (GcResult{0, 0}));
}

TEST_F(Gc, RemovesExactlyTheChunksOfDeletedSnapshotsThatNoOtherNeeds) {
    write_bytes(source() / "shared", random_bytes(6 << 20, 11));
    write_bytes(source() / "gone", random_bytes(3 << 20, 12));
    // The first snapshot needs the chunks of shared and gone, the second those of shared and new.
    // Only what belongs to gone alone may be freed later.
    const CreatedSnapshot first = backup(k_first_run);
    fs::remove(source() / "gone");
    write_bytes(source() / "new", random_bytes(2 << 20, 13));
    const CreatedSnapshot second = backup(k_first_run + 60);

    // Nothing is unused while both snapshots are there.
    const auto idle = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_TRUE(idle.has_value()) << idle.error();
    EXPECT_EQ(*idle, (GcResult{0, 0}));

    const auto first_ids = ids_of(index_of(first.file.path));
    const auto second_ids = ids_of(index_of(second.file.path));
    const auto before = chunk_files(repo());
    GcResult expected;
    // Works out the expected result independently of the collector: ids of the first snapshot that
    // the second lacks, with their lengths on disk. The lengths must be taken before the
    // collection, while the files exist.
    for (const std::string& id : first_ids) {
        if (!second_ids.contains(id)) {
            ++expected.chunks_removed;
            expected.bytes_freed += before.at(id);
        }
    }
    // Without a chunk to remove, a collector that does nothing would pass the test.
    ASSERT_GT(expected.chunks_removed, 0U);

    ASSERT_TRUE(archive::delete_snapshot(first.file).has_value());
    const auto result = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, expected);
    std::set<std::string> left;
    for (const auto& [id, size] : chunk_files(repo())) {
        left.insert(id);
    }
    // Compares the whole set, so this catches a needed chunk that was deleted as well as an unused
    // one that was kept.
    EXPECT_EQ(left, second_ids);
}

TEST_F(Gc, WithNoDeduplicatedSnapshotLeftEveryChunkGoesButFoldersAndOtherFilesStay) {
    write_bytes(source() / "f", random_bytes(2 << 20, 14));
    const CreatedSnapshot only = backup(k_first_run);
    const auto before = chunk_files(repo());
    ASSERT_FALSE(before.empty());
    // The temporary gets the id of a real chunk. The chunk has to go while the file with the added
    // ".tmp" stays, since clearing temporaries is the task of remove_run_leftovers().
    const std::string leftover_id = before.begin()->first;
    const fs::path sub = repo() / "chunks" / leftover_id.substr(0, 2);
    write_bytes(sub / (leftover_id + ".tmp"), "interrupted write");
    write_bytes(sub / "readme", "not a chunk");
    write_bytes(repo() / "job-20240101-000000.tar.zst", "an archive beside the repository");
    ASSERT_TRUE(archive::delete_snapshot(only.file).has_value());

    const auto result = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    std::uintmax_t bytes = 0;
    for (const auto& [id, size] : before) {
        bytes += size;
    }
    // The freed bytes are the lengths of the chunk files on disk, not the size of the data they
    // hold.
    EXPECT_EQ(*result, (GcResult{before.size(), bytes}));
    EXPECT_TRUE(fs::is_directory(sub));
    // Nothing but the two other files is left, and the folder remains although its chunks are
    // gone.
    EXPECT_EQ(names_in(sub), (std::vector<std::string>{leftover_id + ".tmp", "readme"}));
    EXPECT_TRUE(fs::exists(repo() / "repo.json"));
    EXPECT_TRUE(fs::exists(repo() / "job-20240101-000000.tar.zst"));
}

TEST_F(Gc, ChunksOfABackupThatEndedBeforeItsIndexAreCollected) {
    write_bytes(source() / "f", "kept");
    backup(k_first_run);
    // A well-formed id that no index names, as a run leaves behind when it ends after storing
    // chunks but before writing its index.
    const std::string stray(64, '7');
    write_bytes(repo() / "chunks" / "77" / stray, "orphan");
    const auto result = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    // One chunk with the 6 bytes of "orphan"; the chunk of the live snapshot is not counted.
    EXPECT_EQ(*result, (GcResult{1, 6}));
}

// Every case in which a snapshot might be needed but cannot be read: nothing may be deleted.
TEST_F(Gc, AnyDoubtAboutTheSnapshotsDeletesNothing) {
    write_bytes(source() / "f", random_bytes(1 << 20, 15));
    const CreatedSnapshot first = backup(k_first_run);
    const CreatedSnapshot second = backup(k_first_run + 60);
    // Gives the collector something to delete in each case. Without this chunk, an unchanged store
    // would not show that the error held it back.
    const std::string stray(64, 'e');
    write_bytes(repo() / "chunks" / "ee" / stray, "orphan");
    const auto chunks = chunk_files(repo());

    // One kind of damage with the step that undoes it. The cases run one after another on the same
    // repository, so repair has to restore exactly what damage changed, or the next case would
    // fail for the wrong reason.
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::function<void()> repair;
        std::string error_start;
    };
    const std::string saved = read_text(second.file.path);
    const std::string repo_json = read_text(repo() / "repo.json");
    // The first case passes its length of 13 explicitly, because the string contains a zero byte
    // at which a plain literal would end. The cases with a bad name leave both real snapshots
    // intact: one name that cannot be placed is enough to stop the collection.
    const std::vector<Case> cases = {
        {"an index that does not decode",
         [&] { write_bytes(second.file.path, std::string("VRD1\x02\x00garbage", 13)); },
         [&] { write_bytes(second.file.path, saved); }, ""},
        {"a truncated index", [&] { write_bytes(second.file.path, "V"); },
         [&] { write_bytes(second.file.path, saved); }, "the encrypted archive is damaged"},
        {"a damaged repo.json", [&] { write_bytes(repo() / "repo.json", "{"); },
         [&] { write_bytes(repo() / "repo.json", repo_json); }, "the archive is damaged: "},
        {"a name in a month that does not exist",
         [&] { write_bytes(repo() / "job-20241305-021500.snap", "x"); },
         [&] { fs::remove(repo() / "job-20241305-021500.snap"); },
         (repo() / "job-20241305-021500.snap").string() +
             " is named like a backup of this job, but its time stamp cannot be read"},
        {"an encrypted name that does not parse", [&] { write_bytes(repo() / "job-2024-bad.snap.enc", "x"); },
         [&] { fs::remove(repo() / "job-2024-bad.snap.enc"); },
         (repo() / "job-2024-bad.snap.enc").string() + " is named like a backup"},
        {"a link named like a snapshot",
         [&] { fs::create_symlink(second.file.path, repo() / "job-20240101-000000.snap"); },
         [&] { fs::remove(repo() / "job-20240101-000000.snap"); },
         (repo() / "job-20240101-000000.snap").string() + " is named like a backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        const auto result = collect_garbage(repo(), "job", std::nullopt);
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
        // Compares ids and lengths, so not even the orphan may have been removed.
        EXPECT_EQ(chunk_files(repo()), chunks);
        c.repair();
    }
    // With all damage undone the orphan goes, 1 chunk of 6 bytes. This shows that the doubt, and
    // not some other obstacle, had kept it.
    const auto repaired = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_TRUE(repaired.has_value()) << repaired.error();
    EXPECT_EQ(*repaired, (GcResult{1, 6}));
    (void)first;
}

TEST_F(Gc, ASnapshotWhoseLocalTimeWasSkippedKeepsItsChunks) {
    // Fixes the local zone for this test, because whether a time stamp in a name can be read
    // depends on it.
    const vardok::test::ScopedTimeZone zone("Europe/Berlin");
    write_bytes(source() / "f", random_bytes(1 << 20, 16));
    const CreatedSnapshot older = backup(k_first_run);
    // The snapshot was written at 02:30 on 2024-03-31 under another zone; here that hour is skipped,
    // so the listing does not see it, yet its chunks are live.
    write_bytes(source() / "only-in-renamed", random_bytes(1 << 20, 17));
    const CreatedSnapshot renamed = backup(k_first_run + 60);
    const fs::path skipped_name = repo() / "job-20240331-023000.snap";
    fs::rename(renamed.file.path, skipped_name);
    // Now the listing shows no snapshot at all. A collector that relied on the listing alone would
    // take every chunk for unused and delete the data of the renamed snapshot.
    ASSERT_TRUE(archive::delete_snapshot(older.file).has_value());
    const auto chunks = chunk_files(repo());

    const auto result = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_FALSE(result.has_value());
    // The full text is compared because it tells the user what to do: rename or remove the file.
    EXPECT_EQ(result.error(),
              skipped_name.string() +
                  " is named like a backup of this job, but its time stamp cannot be read (for example "
                  "an hour skipped by a clock change); no data chunks are deleted until it is renamed "
                  "or removed");
    EXPECT_EQ(chunk_files(repo()), chunks);
}

TEST_F(Gc, NamesOfOtherJobsArchivesAndFoldersDoNotStopTheCollection) {
    write_bytes(source() / "f", "data");
    backup(k_first_run);
    // The one chunk that may go: 7 bytes, as the result below expects.
    write_bytes(repo() / "chunks" / "99" / std::string(64, '9'), "orphan!");
    write_bytes(repo() / "other-20240305-021500.snap", "another job's");
    write_bytes(repo() / "job-20240305-021500.tar.zst", "an archive");
    write_bytes(repo() / "job-20240305-021500.manifest.json", "{}");
    write_bytes(repo() / "job-20240305-021500.tmp", "a temporary index");
    // The same impossible month stops the collection when a file bears the name. A folder cannot
    // be a snapshot, so it raises no doubt.
    fs::create_directories(repo() / "job-20241305-021500.snap");
    const auto result = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, (GcResult{1, 7}));
}

TEST_F(Gc, EncryptedRepositoryNeedsItsPassphrase) {
    const std::string passphrase = "the job's passphrase";
    write_bytes(source() / "f", random_bytes(1 << 20, 18));
    const CreatedSnapshot only = backup(k_first_run, passphrase);
    // No index is left that would have to be decrypted. The passphrase must be checked against the
    // repository all the same, before any chunk is deleted.
    ASSERT_TRUE(archive::delete_snapshot(only.file).has_value());
    const auto chunks = chunk_files(repo());

    const auto wrong = collect_garbage(repo(), "job", std::string("not the passphrase"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "wrong passphrase or damaged archive");
    // A missing passphrase is told apart from a wrong one and is refused as well.
    const auto none = collect_garbage(repo(), "job", std::nullopt);
    ASSERT_FALSE(none.has_value());
    EXPECT_NE(none.error().find("different encryption setting"), std::string::npos);
    EXPECT_EQ(chunk_files(repo()), chunks);

    const auto right = collect_garbage(repo(), "job", passphrase);
    ASSERT_TRUE(right.has_value()) << right.error();
    // Every chunk goes, since the only snapshot was deleted before.
    EXPECT_EQ(right->chunks_removed, chunks.size());
}

// Opening a FIFO for reading normally waits until someone opens it for writing, which nobody does
// here. Both the collection and the backup have to notice this instead of waiting.
TEST_F(Gc, AFifoNamedLikeASnapshotHoldsNothingUp) {
    write_bytes(source() / "f", "data");
    backup(k_first_run);
    // The time stamp is valid and later than the real snapshot, so the name raises no doubt and
    // the file is actually taken for a snapshot to read.
    const fs::path fifo = repo() / "job-20991231-235959.snap";
    ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);

    // Runs on another thread so that the test can limit the wait to 20 seconds.
    auto collected =
        std::async(std::launch::async, [&] { return collect_garbage(repo(), "job", std::nullopt); });
    ASSERT_EQ(collected.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waits on the FIFO";
    const auto result = collected.get();
    ASSERT_FALSE(result.has_value());
    // The collector cannot know which chunks this snapshot would need, so it fails and names the
    // path.
    EXPECT_EQ(result.error(), fifo.string() + ": Invalid argument (os error 22)");

    // The backup takes it for a previous snapshot that cannot be read.
    auto backed_up = std::async(std::launch::async, [&] {
        // A backup deletes no chunks and can therefore go on without the unreadable snapshot. The
        // source is unchanged and its chunks are still found in the store, hence 0 new ones.
        return backup_to_repo(request_for(repo(), {source()}, k_first_run + 60));
    });
    ASSERT_EQ(backed_up.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "waits on the FIFO";
    const auto created = backed_up.get();
    ASSERT_TRUE(created.has_value()) << created.error();
    EXPECT_EQ(index_of(created->file.path).new_chunks, 0U);
}

// The names are given in descending order and with different endings, so sorting or filtering
// would show in the result.
TEST(SnapshotNames, KeepTheOrderAndNothingElse) {
    EXPECT_TRUE(archive::snapshot_names({}).empty());
    std::vector<archive::SnapshotFile> files(2);
    files[0].name = "b-20240101-000000.snap";
    files[1].name = "a-20240101-000000.tar";
    EXPECT_EQ(archive::snapshot_names(files),
              (std::vector<std::string>{"b-20240101-000000.snap", "a-20240101-000000.tar"}));
}

}  // namespace
}  // namespace vardok::repo::test
