/*
 * Checks atomic file writing against a real folder: where the temporary goes, what the target
 * holds afterwards, and what is left behind on success and on failure. The fixture gives a test an
 * empty folder, and the helpers turn text into bytes, read a file back and list a folder. Listing
 * the names matters as much as reading the content, since a forgotten temporary shows up only
 * there.
 */
#include "core/util/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace vardok::util {
namespace {

namespace fs = std::filesystem;

// A view into the caller's text, not a copy. A literal passed in the call lives long enough; a
// stored span must not outlive its text.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file that cannot be opened reads as an empty string, so comparing with "" does not prove that
// the file exists.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted before tests compare them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("vardok-atomic-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The name can repeat from one run to the next, so leftovers go first; otherwise they
        // would appear in the name lists.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST(AtomicTempPath, ReplacesTheExtension) {
    // Just the last extension is replaced: "x.snap.enc" becomes "x.snap.tmp", not "x.tmp". Dots in
    // the folder part play no role.
    const std::pair<const char*, const char*> cases[] = {
        {"repo.json", "repo.tmp"},
        {"chunks/ab/abcdef", "chunks/ab/abcdef.tmp"},
        {"job-20240102-030405.snap", "job-20240102-030405.tmp"},
        {"job-20240102-030405.snap.enc", "job-20240102-030405.snap.tmp"},
        {"/srv/dest/job/state.json", "/srv/dest/job/state.tmp"},
    };
    for (const auto& [target, temp] : cases) {
        EXPECT_EQ(atomic_temp_path(target), fs::path(temp)) << target;
    }
}

TEST_F(AtomicFile, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
    const fs::path target = m_dir / "a" / "b" / "c.json";
    auto written = write_file_atomic(target, bytes("{\"x\":1}"));
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_text(target), "{\"x\":1}");
    EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"a"});
    EXPECT_EQ(names_in(m_dir / "a"), std::vector<std::string>{"b"});
    EXPECT_EQ(names_in(m_dir / "a" / "b"), std::vector<std::string>{"c.json"});
}

TEST_F(AtomicFile, ReplacesAnExistingFile) {
    const fs::path target = m_dir / "repo.json";
    // The first content is the longer one, so writing over it in place without truncating would
    // leave its tail behind "new".
    ASSERT_TRUE(write_file_atomic(target, bytes("old content, longer than the new")));
    ASSERT_TRUE(write_file_atomic(target, bytes("new")));
    EXPECT_EQ(read_text(target), "new");
    ASSERT_TRUE(write_file_atomic(target, bytes("")));
    EXPECT_EQ(read_text(target), "");
    // Rules out a leftover "repo.tmp" and also shows that the target exists, which the empty read
    // above cannot.
    EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"repo.json"});
}

TEST_F(AtomicFile, FailuresGiveTheSystemTextAndLeaveNoTemporary) {
    // The target is a folder with content: the rename fails after the temporary was written.
    fs::create_directories(m_dir / "full.json" / "inside");
    auto over_folder = write_file_atomic(m_dir / "full.json", bytes("data"));
    ASSERT_FALSE(over_folder);
    EXPECT_EQ(over_folder.error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(m_dir), std::vector<std::string>{"full.json"});
    EXPECT_TRUE(fs::is_directory(m_dir / "full.json" / "inside"));

    // A file where the parent folder should be.
    std::ofstream(m_dir / "file") << "x";
    auto below_file = write_file_atomic(m_dir / "file" / "x.json", bytes("data"));
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");

    // The temporary's name is taken by a folder: it is not ours, so it stays.
    fs::create_directories(m_dir / "taken.tmp");
    // The temporary for "taken.json" is "taken.tmp", the folder made above, so the write fails
    // before there is anything to rename.
    auto taken = write_file_atomic(m_dir / "taken.json", bytes("data"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(m_dir / "taken.tmp"));
    EXPECT_FALSE(fs::exists(m_dir / "taken.json"));
}

}  // namespace
}  // namespace vardok::util
