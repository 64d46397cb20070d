// keygen: new key files, never replacing anything.

#include <gtest/gtest.h>

#include <regex>

#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

class Keygen : public ProgramTest {};

// Two runs are compared: one with an absolute path in folders still to be made, one with a bare
// file name.
TEST_F(Keygen, WritesSixtyFourHexDigitsAndALineFeedReadableByItsOwnerOnly) {
    const auto first = home() / "keys" / "deep" / "web.key";  // the folders do not exist yet
    auto got = run({"keygen", first.string()});
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "Encryption passphrase written: " + first.string() +
                           "\nKeep a copy of it off the server: without it the backups cannot be opened.\n");
    const auto key = read_file(first);
    // 64 hex digits plus one line feed make 65 bytes, so a second line break or a carriage return
    // would fail.
    EXPECT_EQ(key.size(), 65u);
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}\n"))) << key;
    // The comparison is exact: any bit for group or others, or a set-id bit, would fail it as
    // well.
    EXPECT_EQ(fs::status(first).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The bare name resolves against the child's working folder, which run_program sets to home(),
    // while the message repeats the path as typed.
    got = run({"anahtar-uret", "second.key"}, {{"VARDOK_LANG", "tr"}});
    ASSERT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(got.out.starts_with("Şifreleme parolası yazıldı: second.key\n")) << got.out;
    EXPECT_NE(read_file(home() / "second.key"), key);
}

TEST_F(Keygen, RefusesAnythingThatExists) {
    write_file(home() / "old.key", "precious\n");
    fs::create_directories(home() / "folder");
    // A file and a folder are refused with the same wording.
    for (const auto* name : {"old.key", "folder"}) {
        const auto path = (home() / name).string();
        const auto got = run({"keygen", path});
        EXPECT_EQ(got.code, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "error: " + path + " already exists (use --force to overwrite)\n");
    }
    EXPECT_EQ(read_file(home() / "old.key"), "precious\n");

    // A dangling link is not followed: nothing appears where it points.
    fs::create_symlink(home() / "target.key", home() / "link.key");
    const auto got = run({"keygen", (home() / "link.key").string()});
    EXPECT_EQ(got.code, 1);
    // Here the refusal carries the system's EEXIST text (17) instead of the --force hint above.
    EXPECT_EQ(got.err, "error: " + (home() / "link.key").string() + ": File exists (os error 17)\n");
    EXPECT_FALSE(fs::exists(home() / "target.key"));
}

TEST_F(Keygen, FolderThatCannotBeCreated) {
    // A plain file in the middle of the path makes creating the folders fail with ENOTDIR (20).
    write_file(home() / "file", "x");
    const auto got = run({"keygen", (home() / "file" / "sub" / "k.key").string()});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "error: Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace vardok::test
