// The restore test: restore into a scratch folder, check every file, leave nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/archive/restore.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/fs_restore.hpp"
#include "tests/archive/reader_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::archive {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TarMaker;
using ::vardok::test::TempDir;

// Carries the sandbox path from the test that starts the child process to the one that runs inside
// it.
constexpr const char* k_sandbox_variable = "VARDOK_TEST_UNPRIVILEGED_SANDBOX";

// Three files with 5, 4 and 0 bytes of content, which is where the 3 files and 9 bytes expected
// below come from. The manifest matches the entries, so a problem found in it can only come from
// the restore or the check.
Bytes good_archive() {
    TarMaker m;
    m.folder("0-data/").folder("0-data/sub/").file("0-data/sub/a", "alpha").file("0-data/b", "beta");
    m.file("0-data/empty", "");
    m.manifest(test::make_manifest(
        BackupKind::full, {test::file_entry("0-data/sub/a", "alpha"), test::file_entry("0-data/b", "beta"),
                           test::file_entry("0-data/empty", "")}));
    return m.end().bytes();
}

// The snapshot is compressed with zstd, so the good path includes decompression.
TEST(TestRestore, AGoodBackupChecksEveryFileAndLeavesNoScratchFolder) {
    const TempDir temp;
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::zstd, false, good_archive());
    const fs::path scratch = temp.path() / "state" / "restore-test" / "job";
    // Leftovers in the scratch folder must neither stop the test nor be reported: they have to be
    // gone before or after the restore, and junk must not be counted.
    fs::create_directories(scratch / "left" / "over");
    test::write_file(scratch / "left" / "over" / "junk", "from an earlier test");
    const std::vector<SnapshotFile> list{snapshot};
    const auto report = test_restore(list, 0, std::nullopt, scratch);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->problems, std::vector<std::string>{});
    EXPECT_EQ(report->files, 3u);
    EXPECT_EQ(report->bytes, 9u);
    EXPECT_FALSE(fs::exists(scratch));
    // Only the job's own folder is removed; the folder above it, which other jobs' scratch folders
    // could share, stays.
    EXPECT_TRUE(fs::is_directory(scratch.parent_path()));
}

// The manifest promises b, which the archive lacks, and c with other content. A missing file and a
// changed one give the same message, once for each path.
TEST(TestRestore, AFileTheRestoreDidNotBringBackIsOneProblem) {
    const TempDir temp;
    TarMaker m;
    m.file("0-data/a", "alpha").file("0-data/c", "changed");
    m.manifest(test::make_manifest(
        BackupKind::full, {test::file_entry("0-data/a", "alpha"), test::file_entry("0-data/b", "beta"),
                           test::file_entry("0-data/c", "original")}));
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::gzip, false, m.end().bytes());
    const fs::path scratch = temp.path() / "scratch";
    const std::vector<SnapshotFile> list{snapshot};
    const auto report = test_restore(list, 0, std::nullopt, scratch);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->problems,
              (std::vector<std::string>{tf("archive.checksum_mismatch", {{"path", "0-data/b"}}),
                                        tf("archive.checksum_mismatch", {{"path", "0-data/c"}})}));
    // Files with a problem are not counted, so only a is left.
    EXPECT_EQ(report->files, 1u);
    EXPECT_FALSE(fs::exists(scratch));
}

// The list holds the base at index 0 and the differential at index 1, and the test is asked for
// index 1.
TEST(TestRestore, ADifferentialIsCheckedWithTheFilesOfItsBase) {
    const TempDir temp;
    TarMaker full;
    full.folder("0-data/").file("0-data/same", "same").file("0-data/old", "old");
    full.manifest(test::make_manifest(
        BackupKind::full, {test::file_entry("0-data/same", "same"), test::file_entry("0-data/old", "old")}));
    const SnapshotFile base =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, full.end().bytes());
    TarMaker diff;
    diff.folder("0-data/").file("0-data/old", "new");
    // "same" is listed here although this archive does not contain it; its content has to come
    // from the base, which the manifest names. The base is therefore written first, so that its
    // name is known.
    diff.manifest(test::make_manifest(
        BackupKind::diff,
        {test::file_entry("0-data/same", "same", true), test::file_entry("0-data/old", "new")}, base.name));
    const SnapshotFile top =
        test::write_snapshot(temp.path(), 2, BackupKind::diff, Codec::none, false, diff.end().bytes());
    const fs::path scratch = temp.path() / "scratch";
    const std::vector<SnapshotFile> list{base, top};
    const auto report = test_restore(list, 1, std::nullopt, scratch);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->problems, std::vector<std::string>{});
    // Both files match only if the differential is applied over the base: the base alone would
    // leave "old" in 0-data/old, where the manifest promises "new".
    EXPECT_EQ(report->files, 2u);
    EXPECT_FALSE(fs::exists(scratch));

    // Without its base the test fails, and still leaves nothing behind.
    const std::vector<SnapshotFile> alone{top};
    // The base's archive still lies in the same folder, but it is not in the list. The base is
    // looked up in the list, not on disk, and the error names the differential that needs it.
    const auto failed = test_restore(alone, 0, std::nullopt, scratch);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), tf("archive.base_missing", {{"name", top.name}}));
    EXPECT_FALSE(fs::exists(scratch));
}

// Unlike a wrong file, which goes into the report's problems, an archive that cannot be read to
// its end makes the whole call fail.
TEST(TestRestore, ADamagedArchiveEndsTheTestWithItsErrorAndNoScratchFolder) {
    const TempDir temp;
    Bytes tar = good_archive();
    // Keeps 1636 bytes: three whole tar blocks of 512 and 100 bytes of a fourth, so reading breaks
    // off inside a block. No codec is used below, so the cut reaches the tar reader itself instead
    // of a decompressor.
    tar.resize(512 * 3 + 100);
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, tar);
    const fs::path scratch = temp.path() / "scratch";
    const std::vector<SnapshotFile> list{snapshot};
    const auto report = test_restore(list, 0, std::nullopt, scratch);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), tf("archive.corrupt", {{"error", "unexpected end of archive"}}));
    EXPECT_FALSE(fs::exists(scratch));
}

// A read-only folder, restored and test-restored by an account that permissions do stop.
void restore_read_only_folders(const fs::path& sandbox) {
    TarMaker m;
    // Mode 0555 has no write permission, and an ordinary account cannot create f in a folder that
    // already carries it. The restore has to write the contents in spite of the mode.
    m.folder("0-data/", 0555).folder("0-data/locked/", 0555).file("0-data/locked/f", "inside", 0444);
    // This comes after a file in locked, so the parent has to accept new entries for longer than
    // its first one. The file g gets no mode of its own and is expected without the "ro" mark.
    m.folder("0-data/locked/deeper/", 0555).file("0-data/locked/deeper/g", "deeper");
    m.manifest(test::make_manifest(BackupKind::full, {test::file_entry("0-data/locked/f", "inside"),
                                                      test::file_entry("0-data/locked/deeper/g", "deeper")}));
    const SnapshotFile snapshot =
        test::write_snapshot(sandbox, 1, BackupKind::full, Codec::zstd, false, m.end().bytes());
    const std::vector<SnapshotFile> list{snapshot};

    const fs::path target = sandbox / "target";
    const auto counts = restore_snapshot(list, 0, std::nullopt, target, std::nullopt);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->files, 2u);
    // The final tree must show the modes from the archive, so whatever let the restore write into
    // the folders may not remain.
    EXPECT_EQ(test::tree_of(target),
              (std::map<std::string, std::string>{{"0-data", "d ro"},
                                                  {"0-data/locked", "d ro"},
                                                  {"0-data/locked/deeper", "d ro"},
                                                  {"0-data/locked/deeper/g", "f:deeper"},
                                                  {"0-data/locked/f", "f:inside ro"}}));

    const fs::path scratch = sandbox / "scratch";
    // Here the read-only folders must also be deleted again, and removing an entry needs write
    // permission on the folder that holds it.
    const auto report = test_restore(list, 0, std::nullopt, scratch);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->problems, std::vector<std::string>{});
    EXPECT_EQ(report->files, 2u);
    EXPECT_FALSE(fs::exists(scratch));
    // The target is read-only as well, so it is cleared with remove_tree, and the test that starts
    // the child process expects it to be gone.
    EXPECT_TRUE(platform::remove_tree(target).has_value());
}

// Does its work only as the child process of the next test; in a normal run the variable is not
// set and it skips.
TEST(UnprivilegedRestore, Inner) {
    const char* sandbox = std::getenv(k_sandbox_variable);
    if (sandbox == nullptr) {
        GTEST_SKIP() << "run by ReadOnlyFoldersWithoutPrivileges";
    }
    restore_read_only_folders(sandbox);
}

TEST(UnprivilegedRestore, ReadOnlyFoldersWithoutPrivileges) {
    const TempDir temp;
    // An ordinary account is already stopped by permissions, so no child process is needed.
    if (!test::running_as_root()) {
        restore_read_only_folders(temp.path());
        return;
    }
    // As root, permissions stop nothing: run the same steps again as an ordinary account.
    fs::permissions(temp.path(), fs::perms::all);
    // The temporary folder was opened to everyone above so that user 65534 can create files in it.
    // --clear-groups drops root's supplementary groups, and the filter limits the child to Inner,
    // so it does not start this test again.
    const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups env " +
                                std::string(k_sandbox_variable) + "=" + test::quoted(temp.path()) + " " +
                                test::quoted(fs::path(VARDOK_BINARY_DIR) / "test_archive") +
                                " --gtest_filter=UnprivilegedRestore.Inner --gtest_brief=1";
    // A failed check in the child turns up here as an exit code other than 0.
    EXPECT_EQ(test::run(command), 0) << command;
    EXPECT_FALSE(fs::exists(temp.path() / "scratch"));
    EXPECT_FALSE(fs::exists(temp.path() / "target"));
}

}  // namespace
}  // namespace vardok::archive
