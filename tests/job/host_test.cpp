/*
 * Checks the helpers that ask the host about folders, disks and names, and the small text rules
 * beside them. Tests that need files build them in a temporary folder of their own and compare the
 * answers with what was put there. Rules for environment values and Windows paths are tested on
 * plain strings, so they hold without touching the real environment or a Windows disk.
 */
#include "core/job/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::job {
namespace {

namespace fs = std::filesystem;

using Folder = test::TempDir;

// The stream is a temporary, so the file is written and closed by the end of the statement.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// The first value wins unless it is unset or empty, and is used untouched, trailing blanks
// included. Otherwise "Vardok" is appended to the second value. An empty second value still counts
// as given and leads to the relative path "Vardok"; only when it is unset does /var/lib/vardok
// apply.
TEST(DataHome, Rule) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt vardok_home;
        Opt program_data;
        std::string home;
    };
    const Case cases[] = {
        {"/srv/vardok", "/pd", "/srv/vardok"},
        {"/srv/vardok  ", std::nullopt, "/srv/vardok  "},  // used as it is
        {"", "/pd", "/pd/Vardok"},                         // empty counts as unset
        {std::nullopt, "/pd/", "/pd/Vardok"},
        {std::nullopt, "", "Vardok"},
        {std::nullopt, std::nullopt, "/var/lib/vardok"},
        {"", std::nullopt, "/var/lib/vardok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(data_home_from(c.vardok_home, c.program_data).string(), c.home) << c.home;
    }
}

TEST(DataHome, DefaultPathsAreTheSettingsFileAndTheStateFolderInIt) {
    // Compared with data_home() and not with fixed paths, so the test holds whatever the
    // environment sets.
    const auto paths = default_paths();
    EXPECT_EQ(paths.config, data_home() / "vardok.toml");
    EXPECT_EQ(paths.state, data_home() / "state");
}

TEST(DiskFree, NearestExistingParent) {
    const Folder folder;
    const auto here = disk_free_bytes(folder.path());
    ASSERT_TRUE(here.has_value());
    // Neither "not" nor "yet" exists, so the answer has to come from the temporary folder above
    // them.
    const auto below = disk_free_bytes(folder.path() / "not" / "yet");
    ASSERT_TRUE(below.has_value());
    // Both name the same volume; other writers may change it a little in between.
    const auto difference = *here > *below ? *here - *below : *below - *here;
    EXPECT_LT(difference, 512ULL * 1024 * 1024);
    // A relative path without an existing parent gives nothing; it does not fall back to the
    // current folder.
    EXPECT_FALSE(disk_free_bytes("no-such-relative-folder/x").has_value());
    EXPECT_FALSE(disk_free_bytes("").has_value());
}

TEST(ListDirRecursive, ContentsComeBeforeTheirFolderAndLinksAreNotEntered) {
    const Folder folder;
    const auto& root = folder.path();
    touch(root / "f");
    fs::create_directories(root / "s");
    touch(root / "s" / "g");
    fs::create_directory_symlink(root, root / "s" / "loop");  // would never end if entered

    std::vector<fs::path> out;
    list_dir_recursive(root, out);
    // The four entries are f, s, s/g and s/loop. The starting folder itself is not listed.
    ASSERT_EQ(out.size(), 4u);
    // A path that is not found gets position 4, the size of the list, so the check that f is below
    // 4 proves that it is present.
    const auto at = [&](const fs::path& p) { return std::ranges::find(out, p) - out.begin(); };
    EXPECT_LT(at(root / "s" / "g"), at(root / "s"));
    EXPECT_LT(at(root / "s" / "loop"), at(root / "s"));
    EXPECT_LT(at(root / "f"), 4);

    std::vector<fs::path> none;
    list_dir_recursive(root / "missing", none);
    EXPECT_TRUE(none.empty());
}

TEST(PathIsAccessible, FilesFoldersAndWhatCannotBeOpened) {
    const Folder folder;
    touch(folder.path() / "f");
    EXPECT_TRUE(path_is_accessible(folder.path() / "f"));
    EXPECT_TRUE(path_is_accessible(folder.path()));
    EXPECT_FALSE(path_is_accessible(folder.path() / "missing"));
    // The link itself exists but its target does not: the answer is about what the link leads to.
    fs::create_symlink(folder.path() / "missing", folder.path() / "dangling");
    EXPECT_FALSE(path_is_accessible(folder.path() / "dangling"));
    // A pipe without a writer is opened without waiting for one.
    ASSERT_EQ(platform::run_captured({"mkfifo", {(folder.path() / "pipe").string()}, {}, {}, {}})->exit_code,
              0);
    EXPECT_TRUE(path_is_accessible(folder.path() / "pipe"));
}

TEST(VolumeRoot, DriveLettersOnly) {
    EXPECT_EQ(volume_root("c:\\data"), "C:\\");
    EXPECT_EQ(volume_root("D:\\"), "D:\\");
    EXPECT_EQ(volume_root("\\\\?\\e:\\long\\path"), "E:\\");
    EXPECT_EQ(volume_root("\\\\server\\share\\x"), std::nullopt);
    EXPECT_EQ(volume_root("/srv/data"), std::nullopt);
    EXPECT_EQ(volume_root("relative"), std::nullopt);
    EXPECT_EQ(volume_root("1:\\x"), std::nullopt);
}

TEST(XmlEscape, AmpersandFirstApostrophesKept) {
    EXPECT_EQ(xml_escape("a & b <c> \"d\" 'e'"), "a &amp; b &lt;c&gt; &quot;d&quot; 'e'");
    // An ampersand is escaped even where it already begins an entity. It must also be replaced
    // before the other characters: done last, "<" would first become "&lt;" and then "&amp;lt;".
    EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
    EXPECT_EQ(xml_escape(""), "");
}

TEST(HostName, NeverEmptyNeverPadded) {
    const auto name = host_name();
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name.front(), ' ');
    EXPECT_NE(name.back(), ' ');
}

}  // namespace
}  // namespace vardok::job
