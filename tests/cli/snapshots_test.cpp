// snapshots: the backups of one job, newest first, with their side manifests' details.

#include <gtest/gtest.h>

#include "core/archive/manifest.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Fills a job's destination folder with made-up backups and side manifests, runs snapshots and
// compares the whole listing. Time and kind are taken from the file name and the size from the
// file itself, while the file count and data size come from the side manifest when there is one.
// The settings hold two jobs, the second with a name too long for the name column. The tests also
// separate a folder that does not exist, which is an empty list, from one that cannot be listed,
// which is an error.
class Snapshots : public ProgramTest {
  protected:
    void SetUp() override {
        write_file(config_path(), "[[job]]\nname = \"web\"\nsources = [\"/srv\"]\ndestination = \"" +
                                      (home() / "dest").string() +
                                      "\"\n\n[[job]]\nname = \"a_job_name_long_enough_to_pass_the_column\"\n"
                                      "sources = [\"/srv\"]\ndestination = \"" +
                                      (home() / "dest").string() + "\"\n");
    }

    [[nodiscard]] fs::path folder() const { return home() / "dest" / "web"; }

    // The content is filler and no valid archive, so the listing has to manage without opening the
    // backup.
    void backup(const std::string& name, std::size_t size) const {
        write_file(folder() / name, std::string(size, 'x'));
    }

    // A side manifest beside the backup named `stem`.
    void sidecar(const std::string& stem, std::size_t files, std::uint64_t total, bool omitted) const {
        archive::Manifest manifest;
        manifest.job = "web";
        for (std::size_t i = 0; i < files; ++i) {
            manifest.files.push_back({"srv/f" + std::to_string(i), 1, std::string(64, '0'), 0, false, false});
        }
        // The total is set freely and is not the sum of the entries, which are one byte each; the
        // listing must repeat the recorded figure.
        manifest.total_bytes = total;
        manifest.files_omitted = omitted;
        write_file(folder() / (stem + ".manifest.json"), archive::manifest_to_pretty_json(manifest).value());
    }
};

TEST_F(Snapshots, NoFolderYet) {
    const auto got = run({"snapshots", "web"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "web - 0 backups (" + folder().string() + "):\n");
}

TEST_F(Snapshots, NewestFirstWithKindsLocksAndDetails) {
    backup("web-20250101-020000.tar.zst", 1536);
    sidecar("web-20250101-020000", 3, 2048, false);
    backup("web-20250102-020000.diff.tar.gz", 10);  // no side manifest: no detail
    // One byte short of 1 MiB: the unit is chosen before rounding, so 1023.999 KiB is shown as
    // "1024.0 KiB" and not as "1.0 MiB".
    backup("web-20250103-020000.snap", 1048575);
    sidecar("web-20250103-020000", 1, 5, false);
    backup("web-20250104-020000.tar.enc", 2048);
    // Omitted files are shown as "-" and not as 0, while the total of 1 << 20 bytes still gives
    // "1.0 MiB". The lock sign comes from the .enc ending.
    sidecar("web-20250104-020000", 0, 1 << 20, true);
    // Not backups of this job.
    backup("other-20250101-020000.tar.zst", 1);
    backup("web-20250105-020000.tar.zst.partial", 1);
    fs::create_directories(folder() / "web-20250106-020000.tar");

    const auto got = run({"snapshots", "web"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(
        got.out,
        "web - 4 backups (" + folder().string() +
            "):\n"
            "  2025-01-04 02:00:00  web-20250104-020000.tar.enc                     2.0 KiB  full   "
            "\U0001F512 "
            "- files, 1.0 MiB data\n"
            "  2025-01-03 02:00:00  web-20250103-020000.snap                     1024.0 KiB  deduplicated 1 "
            "files, 5 B data\n"
            "  2025-01-02 02:00:00  web-20250102-020000.diff.tar.gz                    10 B  differential \n"
            "  2025-01-01 02:00:00  web-20250101-020000.tar.zst                     1.5 KiB  full   3 files, "
            "2.0 KiB data\n");

    const auto turkish = run({"yedekler", "web"}, {{"VARDOK_LANG", "tr"}});
    EXPECT_EQ(turkish.code, 0);
    EXPECT_NE(turkish.out.find("  tam    \U0001F512 - dosya"), std::string::npos) << turkish.out;
}

TEST_F(Snapshots, LongNamesShiftTheirLine) {
    const auto long_folder = home() / "dest" / "a_job_name_long_enough_to_pass_the_column";
    // A name wider than its column is printed in full and pushes the size to the right; nothing is
    // cut off.
    write_file(long_folder / "a_job_name_long_enough_to_pass_the_column-20250101-020000.tar", "abc");
    const auto got = run({"snapshots", "a_job_name_long_enough_to_pass_the_column"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out,
              "a_job_name_long_enough_to_pass_the_column - 1 backups (" + long_folder.string() +
                  "):\n"
                  "  2025-01-01 02:00:00  a_job_name_long_enough_to_pass_the_column-20250101-020000.tar"
                  "        3 B  full   \n");
}

TEST_F(Snapshots, AFolderThatCannotBeListed) {
    // The path exists but is no folder, so the listing fails instead of counting as "0 backups".
    write_file(home() / "dest" / "web", "a file where the folder should be");
    const auto got = run({"snapshots", "web"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "error: " + folder().string() + ": Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace vardok::test
