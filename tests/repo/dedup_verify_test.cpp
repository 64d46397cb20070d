// Verification, manifest loading, restore and the restore test of deduplicated snapshots, reached
// the way every caller reaches them: through the snapshot readers of core/archive.

#include <gtest/gtest.h>

#include "core/archive/restore.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/verify.hpp"
#include "tests/repo/dedup_support.hpp"

namespace vardok::repo::test {
namespace {

// Shared tree for the tests below: two files with the same 6 MiB, one read-only file of 1 MiB and
// one empty file. That makes four files and 13 MiB of content, and the counts and byte totals in
// the tests follow from it.
class DedupVerify : public ::testing::Test {
  protected:
    // Members are initialised before this body runs, so m_dir and m_shared are ready when the
    // files are written.
    DedupVerify() {
        write_bytes(source() / "shared-1", m_shared);
        write_bytes(source() / "sub" / "shared-2", m_shared);
        write_bytes(source() / "alone", random_bytes(1 << 20, 32));
        write_bytes(source() / "empty", "");
        // With no write bit set, this file makes the backup, the restore test and its clean-up
        // deal with read-only content.
        fs::permissions(source() / "alone",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    fs::path source() const { return m_dir.path() / "data"; }
    fs::path repo() const { return m_dir.path() / "job"; }
    fs::path scratch() const { return m_dir.path() / "state" / "restore-test" / "job"; }

    // Expects a repository without earlier snapshots, because it requires exactly one in the
    // listing and returns that one. What the backup itself reported stays in m_created, so that a
    // test can compare it with what is read back.
    archive::SnapshotFile backup(const std::optional<std::string>& passphrase = std::nullopt) {
        auto request = request_for(repo(), {source()});
        request.passphrase = passphrase;
        m_created = backup_ok(request);
        auto listed = archive::list_snapshots(repo(), "job");
        EXPECT_TRUE(listed.has_value());
        EXPECT_EQ(listed->size(), 1U);
        return listed->at(0);
    }

    TempDir m_dir;
    std::vector<std::uint8_t> m_shared = random_bytes(6 << 20, 31);
    CreatedSnapshot m_created;
};

TEST_F(DedupVerify, AnIntactSnapshotVerifiesLoadsRestoresAndPassesItsRestoreTest) {
    for (const std::optional<std::string>& passphrase :
         {std::optional<std::string>(), std::optional<std::string>("passphrase x")}) {
        SCOPED_TRACE(passphrase ? "encrypted" : "plain");
        // Both passes use the same folder and the same time. Left in place, the plain repository
        // of the first pass would refuse the passphrase of the second.
        fs::remove_all(repo());
        const archive::SnapshotFile snapshot = backup(passphrase);

        const auto report = archive::verify_snapshot(snapshot, passphrase);
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_TRUE(report->problems.empty());
        // The empty file counts as well: shared-1, sub/shared-2, alone and empty.
        EXPECT_EQ(report->files, 4U);
        EXPECT_EQ(report->bytes, m_created.manifest.total_bytes);

        const auto manifest = archive::load_manifest(snapshot, passphrase);
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        // The manifest read back from the snapshot has to equal the one the backup returned, field
        // by field.
        EXPECT_EQ(*manifest, m_created.manifest);

        const fs::path target = m_dir.path() / "target";
        // Clears the files of the plain pass, which could otherwise stand in for a restore that
        // wrote nothing in the encrypted one.
        fs::remove_all(target);
        const std::vector<archive::SnapshotFile> list{snapshot};
        // Paths in a snapshot begin with the position of the source and its folder name, here 0
        // and data. The selection keeps that prefix below the target, and sub holds a single file,
        // hence the count of 1.
        const auto counts = archive::restore_snapshot(list, 0, passphrase, target, std::string("0-data/sub"));
        ASSERT_TRUE(counts.has_value()) << counts.error();
        EXPECT_EQ(counts->files, 1U);
        EXPECT_EQ(read_bytes(target / "0-data" / "sub" / "shared-2"), m_shared);

        const auto tested = archive::test_restore(list, 0, passphrase, scratch());
        ASSERT_TRUE(tested.has_value()) << tested.error();
        EXPECT_TRUE(tested->problems.empty());
        EXPECT_EQ(tested->files, 4U);
        EXPECT_EQ(tested->bytes, m_created.manifest.total_bytes);
        // The restore test has to remove its scratch folder after a success too.
        EXPECT_FALSE(fs::exists(scratch()));
    }
}

TEST_F(DedupVerify, AMissingChunkIsOneProblemForEachFileThatUsesIt) {
    const archive::SnapshotFile snapshot = backup();
    const Index index = index_of(snapshot.path);
    // Both shared files have the same content and so list the same chunks. Taking one away damages
    // both, although only shared-1 is looked up.
    const ChunkId lost = find_file(index, "0-data/shared-1")->chunks.front();
    fs::remove(chunk_path(repo(), lost));

    const auto report = archive::verify_snapshot(snapshot, std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error();
    // Messages shorten the id to its first 12 hex digits.
    const std::string missing = "data chunk " + chunk_id_hex(lost).substr(0, 12) +
                                " is missing: No such file or directory (os error 2)";
    EXPECT_EQ(report->problems,
              (std::vector<std::string>{"0-data/shared-1: " + missing, "0-data/sub/shared-2: " + missing}));
    // Files with a problem are left out of both totals. What remains is alone with 1 MiB and empty
    // with 0 bytes.
    EXPECT_EQ(report->files, 2U);
    EXPECT_EQ(report->bytes, 1U << 20);
}

TEST_F(DedupVerify, AChunkWithOtherContentIsCorruptAndAWrongRecordIsAMismatch) {
    const archive::SnapshotFile snapshot = backup();
    const Index index = index_of(snapshot.path);
    const ChunkId replaced = find_file(index, "0-data/alone")->chunks.front();
    const ChunkId other = find_file(index, "0-data/shared-1")->chunks.front();
    // Overwriting opens the existing chunk file for writing, which needs the owner's write bit.
    fs::permissions(chunk_path(repo(), replaced), fs::perms::owner_write, fs::perm_options::add);
    // The replacement is an intact chunk of the same repository, so nothing is wrong with its
    // form. It is the content that does not belong to the id it is stored under.
    fs::copy_file(chunk_path(repo(), other), chunk_path(repo(), replaced),
                  fs::copy_options::overwrite_existing);

    const auto report = archive::verify_snapshot(snapshot, std::nullopt);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->problems,
              (std::vector<std::string>{"0-data/alone: data chunk " + chunk_id_hex(replaced).substr(0, 12) +
                                        " is damaged"}));
    // Only alone uses the replaced chunk; the two shared files and the empty one still count.
    EXPECT_EQ(report->files, 3U);
}

TEST_F(DedupVerify, TheRestoreTestReportsEveryFileItCannotConfirm) {
    const archive::SnapshotFile snapshot = backup();
    // An index whose record of one file lies about its digest: the restore writes the chunks as they
    // are, the test then finds the difference, and goes on with the other files.
    Index index = index_of(snapshot.path);
    for (IndexFile& file : index.files) {
        if (file.path == "0-data/alone") {
            // Keeps the length and the hex form of a SHA-256 digest, so the index still loads and
            // the difference shows up only once the content is hashed.
            file.sha256 = std::string(64, '0');
        }
    }
    auto handle = open_repo(repo(), std::nullopt, config::Compression::zstd, std::nullopt, false);
    ASSERT_TRUE(handle.has_value());
    std::string json;
    index_to_json(index, json);
    // An index is stored in the same container format as a chunk, so it is encoded with the
    // settings of the opened repository. Writing it to the old path lets the existing SnapshotFile
    // refer to the altered index.
    const auto container = encode_chunk(chunk_settings(*handle), crypto::as_bytes(json));
    ASSERT_TRUE(container.has_value());
    ASSERT_TRUE(write_file_atomic(snapshot.path, *container).has_value());

    const std::vector<archive::SnapshotFile> list{snapshot};
    const auto tested = archive::test_restore(list, 0, std::nullopt, scratch());
    ASSERT_TRUE(tested.has_value()) << tested.error();
    EXPECT_EQ(tested->problems, (std::vector<std::string>{"checksum does not match: 0-data/alone"}));
    // The file with the false digest is reported but not counted as tested.
    EXPECT_EQ(tested->files, 3U);
    EXPECT_FALSE(fs::exists(scratch()));

    // Verification reads the chunks without restoring them and has to reach the same finding in
    // the same words.
    const auto verified = archive::verify_snapshot(snapshot, std::nullopt);
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(verified->problems, (std::vector<std::string>{"checksum does not match: 0-data/alone"}));

    // A restore that fails leaves no scratch folder either.
    fs::remove(chunk_path(repo(), find_file(index, "0-data/shared-1")->chunks.front()));
    // A digest that differs is collected as a problem and the run goes on. A chunk that cannot be
    // read stops the restore, so the result is an error and not a report.
    const auto failed = archive::test_restore(list, 0, std::nullopt, scratch());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("data chunk ")) << failed.error();
    EXPECT_FALSE(fs::exists(scratch()));
}

// Without a readable repository or index there are no files to report on, so these cases return an
// error instead of a list of problems. A passphrase that is absent and one that is wrong give
// different messages.
TEST_F(DedupVerify, ErrorsOfTheRepositoryAndTheIndexEndTheVerification) {
    const archive::SnapshotFile snapshot = backup(std::string("the passphrase"));
    const auto without = archive::verify_snapshot(snapshot, std::nullopt);
    ASSERT_FALSE(without.has_value());
    EXPECT_NE(without.error().find("different encryption setting"), std::string::npos);
    const auto wrong = archive::verify_snapshot(snapshot, std::string("another one"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), "wrong passphrase or damaged archive");
    // Loading the manifest has to decrypt the index as well, so it fails in the same words as the
    // verification.
    const auto manifest = archive::load_manifest(snapshot, std::string("another one"));
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), "wrong passphrase or damaged archive");
}

}  // namespace
}  // namespace vardok::repo::test
