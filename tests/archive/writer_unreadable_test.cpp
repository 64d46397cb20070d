// Items that cannot be read become skipped records and the archive is still written. The tests run
// as root in CI, where permissions stop nothing: the checks then run in a copy of this test program
// started with the privileges of "nobody" (setpriv).

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "core/archive/archive_writer.hpp"
#include "platform/env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/archive/writer_support.hpp"

namespace vardok::archive {
namespace {
namespace fs = std::filesystem;
using test::quoted;
using test::write_file;

constexpr const char* k_dir_variable = "VARDOK_UNREADABLE_DIR";

// Builds the tree as its owner: a readable file, a file and a folder that others cannot read.
void make_tree(const fs::path& dir, bool for_other_user) {
    const fs::path src = dir / "src";
    fs::create_directories(src / "locked");
    write_file(src / "readable.txt", "fine");
    write_file(src / "secret.txt", "secret");
    write_file(src / "locked/inner.txt", "hidden");
    const fs::perms none = fs::perms::none;
    fs::permissions(src / "secret.txt",
                    for_other_user ? fs::perms::owner_read | fs::perms::owner_write : none);
    fs::permissions(src / "locked", for_other_user ? fs::perms::owner_all : none);
    // The archive is written by the other user.
    fs::permissions(dir, fs::perms::all);
}

void check_archive(const fs::path& dir) {
    const fs::path src = dir / "src";
    ArchiveRequest request = test::make_request({src, src / "locked/inner.txt"}, dir / "jobs/web");
    const fs::path output = dir / "a.tar.zst";
    const Manifest manifest = test::write_archive(request, output);
    std::map<std::string, std::string> skipped;
    for (const Skipped& s : manifest.skipped) {
        skipped.emplace(s.path, s.reason);
    }
    const std::string denied = "Permission denied (os error 13)";
    EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                           {(src / "secret.txt").string(), denied},
                           {(src / "locked").string(),
                            "IO error for operation on " + (src / "locked").string() + ": " + denied},
                           {(src / "locked/inner.txt").string(), denied},
                       }));
    ASSERT_EQ(manifest.files.size(), 1U);
    EXPECT_EQ(manifest.files[0].path, "0-src/readable.txt");
    const test::TarContents contents = test::read_archive(output, Codec::zstd);
    std::vector<std::string> names;
    for (const auto& item : contents.items) {
        names.push_back(item.name);
    }
    std::sort(names.begin(), names.end());
    // The folder that cannot be listed still has its own entry.
    EXPECT_EQ(names, (std::vector<std::string>{".vardok/manifest.json", "0-src/", "0-src/locked",
                                               "0-src/readable.txt"}));
}

// The half that runs without privileges; only started by the test below.
TEST(WriterUnreadableChild, RecordsWhatCannotBeRead) {
    const char* dir = std::getenv(k_dir_variable);
    if (dir == nullptr) {
        GTEST_SKIP() << "started only by WriterUnreadable";
    }
    check_archive(dir);
}

TEST(WriterUnreadable, FilesAndFoldersThatCannotBeReadAreSkipped) {
    ::vardok::test::TempDir dir;
    const bool root = test::run_output("id -u") == "0\n";
    make_tree(dir.path(), root);
    if (!root) {
        check_archive(dir.path());
        fs::permissions(dir.path() / "src/locked", fs::perms::owner_all);
        return;
    }
    // A copy of this program that "nobody" may run, whatever the build folder's permissions.
    const fs::path program = dir.path() / "test_program";
    std::error_code ec;
    fs::copy_file(fs::read_symlink("/proc/self/exe"), program, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string command = "env " + std::string(k_dir_variable) + "=" + quoted(dir.path()) +
                                " setpriv --reuid=65534 --regid=65534 --clear-groups " + quoted(program) +
                                " --gtest_filter=WriterUnreadableChild.* --gtest_brief=1";
    EXPECT_EQ(test::run(command), 0) << command;
}

}  // namespace
}  // namespace vardok::archive
