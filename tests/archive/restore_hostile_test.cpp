// Crafted archives must never make a restore create or write anything outside its target.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/archive/restore.hpp"
#include "core/i18n/catalogue.hpp"
#include "tests/archive/reader_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::archive {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TarMaker;
using ::vardok::test::TempDir;
using Tree = std::map<std::string, std::string>;

// sandbox/outside holds keep.txt; sandbox/target receives the restore; sandbox/backups the archive.
struct HostileCase {
    // Names the generated test and picks the check as well: the test body compares it with
    // "absolute names land below the target", so renaming that row alone sends it to the tree
    // comparison, where its empty target fails.
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture; the sandbox comes as
    // an argument because its path exists only once the test runs.
    Bytes (*make)(const fs::path& sandbox);
    std::string error;  // empty: the restore succeeds
    Tree target;        // what the target holds afterwards; <sandbox> stands for the sandbox's path
};

// GoogleTest finds this through the argument's namespace and prints the label where it would
// otherwise dump the struct's bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.label;
}

// The path is the entry's name without a trailing slash: the folder entry "link/sub/" is reported
// as "link/sub".
std::string outside_text(std::string_view path) {
    return std::string(path) + ": " + std::string(k_unpack_outside);
}

// Built on the first call and kept for the whole run. A row with an error still lists a target,
// because entries restored before the failing one stay there.
const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        {"dot-dot at the start",
         [](const fs::path&) {
             TarMaker m;
             // The first two names would reach sandbox/evil.txt and the existing keep.txt. They
             // are passed over without an error, and ok.txt proves that the restore goes on after
             // them.
             m.file("../evil.txt", "evil").file("../outside/keep.txt", "evil").file("ok.txt", "ok").end();
             return m.bytes();
         },
         "",
         {{"ok.txt", "f:ok"}}},
        {"dot-dot inside",
         [](const fs::path&) {
             TarMaker m;
             // Counted step by step, "a/../../evil.txt" enters a, returns to the target and then
             // leaves it for the sandbox. The empty tree shows that not even the leading "a" is
             // created.
             m.file("a/../../evil.txt", "evil").folder("a/../../outside/sub/").end();
             return m.bytes();
         },
         "",
         {}},
        {"dot-dot from a pax path and a long name",
         [](const fs::path&) {
             TarMaker m;
             // A pax path replaces the name in the header that follows, so the check has to look
             // at the final name and not at "harmless".
             m.pax('x', {{"path", "../outside/keep.txt"}}).file("harmless", "evil");
             // The GNU long name does the same by another route, and "x/.." cancels out before the
             // second ".." leaves the target.
             m.gnu_long('L', "x/../../outside/keep.txt").file("harmless2", "evil").end();
             return m.bytes();
         },
         "",
         {}},
        {"absolute names land below the target",
         [](const fs::path& sandbox) {
             TarMaker m;
             // The leading slash is dropped, so a name such as /tmp/s/outside/keep.txt ends up at
             // target/tmp/s/outside/keep.txt.
             m.file((sandbox / "outside" / "keep.txt").string(), "evil").end();
             return m.bytes();
         },
         "",
         {}},  // checked separately: the file lies below the target
        {"absolute link followed by a file below it",
         [](const fs::path& sandbox) {
             TarMaker m;
             // The link itself is restored with its absolute destination unchanged; what fails is
             // the later entry that would be written through it.
             m.symlink("link", (sandbox / "outside").string()).file("link/evil.txt", "evil").end();
             return m.bytes();
         },
         outside_text("link/evil.txt"),
         {{"link", "l:<sandbox>/outside"}}},
        {"relative link followed by a file below it",
         [](const fs::path&) {
             TarMaker m;
             // Seen from d, "../../outside" climbs to the target, then to the sandbox, and so
             // names the real outside folder. The file uses the name keep.txt, so following the
             // link would overwrite the original.
             m.folder("d/").symlink("d/link", "../../outside").file("d/link/keep.txt", "evil").end();
             return m.bytes();
         },
         outside_text("d/link/keep.txt"),
         {{"d", "d"}, {"d/link", "l:../../outside"}}},
        {"link followed by a folder below it",
         [](const fs::path&) {
             TarMaker m;
             // Creating a folder through the link has to fail just as writing a file does, or
             // outside/sub would appear.
             m.symlink("link", "../outside").folder("link/sub/").end();
             return m.bytes();
         },
         outside_text("link/sub"),
         {{"link", "l:../outside"}}},
        {"link followed by a folder entry of its own name",
         [](const fs::path&) {
             TarMaker m;
             // A link that leads to a folder looks like an existing folder when it is followed.
             // The entry "link/" must not accept it as one.
             m.symlink("link", "../outside").folder("link/").end();
             return m.bytes();
         },
         outside_text("link"),
         {{"link", "l:../outside"}}},
        {"link replacing a folder",
         [](const fs::path&) {
             TarMaker m;
             // The restore ends at the link because d is already a folder. Had the link taken its
             // place, d/evil.txt would have landed outside.
             m.folder("d/").symlink("d", "../outside").file("d/evil.txt", "evil").end();
             return m.bytes();
         },
         "d: Is a directory (os error 21)",
         {{"d", "d"}}},
        {"file replacing a link to the outside",
         [](const fs::path&) {
             TarMaker m;
             // The second entry has to remove the link and create a new file. Opening "f" for
             // writing would follow the link and change keep.txt.
             m.symlink("f", "../outside/keep.txt").file("f", "evil but harmless").end();
             return m.bytes();
         },
         "",
         {{"f", "f:evil but harmless"}}},
        {"hard link to the outside",
         [](const fs::path&) {
             TarMaker m;
             // Unlike a file whose own name contains "..", which is skipped, a hard link whose
             // destination lies outside is an error.
             m.hard_link("h", "../outside/keep.txt").end();
             return m.bytes();
         },
         outside_text("h"),
         {}},
        {"hard link through a link",
         [](const fs::path&) {
             TarMaker m;
             // The destination "l/keep.txt" has no ".." in it and leaves the target only through
             // the link l, so a check of the text alone would let it pass.
             m.symlink("l", "../outside").hard_link("h", "l/keep.txt").end();
             return m.bytes();
         },
         outside_text("h"),
         {{"l", "l:../outside"}}},
        {"hard link to an absolute name",
         [](const fs::path& sandbox) {
             TarMaker m;
             // The file does exist at that absolute path. The error arises because the name is
             // looked up below the target, where nothing has been restored.
             m.hard_link("h", (sandbox / "outside" / "keep.txt").string()).end();
             return m.bytes();
         },
         "h: No such file or directory (os error 2)",
         {}},
        {"hard link to a link inside links the link itself",
         [](const fs::path&) {
             TarMaker m;
             // h becomes a second name for the link l, not for keep.txt. The following file then
             // replaces h alone: l is still a link and keep.txt is unchanged.
             m.symlink("l", "../outside/keep.txt").hard_link("h", "l").file("h", "replaced").end();
             return m.bytes();
         },
         "",
         {{"h", "f:replaced"}, {"l", "l:../outside/keep.txt"}}},
        {"giant header size",
         [](const fs::path&) {
             TarMaker m;
             // The header announces 2^62 bytes, but 3000 bytes padded to six blocks of 512 are all
             // that follows. Those 3072 bytes are written, 72 of them zero, before the missing
             // rest is reported.
             m.header("giant", '0', std::uint64_t{1} << 62).data(std::string(3000, 'g'));
             return m.bytes();
         },
         tf("archive.corrupt", {{"error", "unexpected end of archive"}}),
         {{"giant", "f:" + std::string(3072, 'g').substr(0, 3000) + std::string(72, '\0')}}},
        {"giant long name",
         [](const fs::path&) {
             TarMaker m;
             // The announced 2^40 bytes are refused for their size, not for the early end of the
             // data, so the limit is checked before the name is read in full.
             m.header("././@LongLink", 'L', std::uint64_t{1} << 40).data("x");
             return m.bytes();
         },
         tf("archive.corrupt", {{"error", "the long name entry is too large"}}),
         {}},
        {"entries below .vardok",
         [](const fs::path&) {
             TarMaker m;
             // Both spellings, with and without the leading "./", are left out silently, and no
             // .vardok folder appears in the target.
             m.file(".vardok/evil", "evil").file("./.vardok/manifest.json", "{}").end();
             return m.bytes();
         },
         "",
         {}},
        {"devices and pipes",
         [](const fs::path&) {
             TarMaker m;
             // In the tar format type 6 is a FIFO and type 3 a character device; neither is
             // created and neither is an error.
             m.header("pipe", '6', 0).header("device", '3', 0).end();
             return m.bytes();
         },
         "",
         {}},
    };
    return cases;
}

class HostileArchives : public ::testing::TestWithParam<HostileCase> {};

// Runs one row in a fresh sandbox, then looks at three things: the result of the restore, the
// outside folder, and the contents of the target.
TEST_P(HostileArchives, StayInsideTheTarget) {
    const HostileCase& c = GetParam();
    const TempDir temp;
    const fs::path sandbox = temp.path();
    fs::create_directories(sandbox / "outside");
    fs::create_directories(sandbox / "backups");
    test::write_file(sandbox / "outside" / "keep.txt", "original");
    const SnapshotFile snapshot =
        test::write_snapshot(sandbox / "backups", 1, BackupKind::full, Codec::none, false, c.make(sandbox));
    const std::vector<SnapshotFile> list{snapshot};
    // Not created here: the restore has to make it, even when it fails, because the count below
    // includes the target itself.
    const fs::path target = sandbox / "target";

    const auto counts = restore_snapshot(list, 0, std::nullopt, target, std::nullopt);
    if (c.error.empty()) {
        EXPECT_TRUE(counts.has_value()) << c.label << ": " << counts.error();
    } else {
        // Has to stop the test here, since the next line reads the error, which exists only when
        // there is no value.
        ASSERT_FALSE(counts.has_value()) << c.label;
        EXPECT_EQ(counts.error(), c.error) << c.label;
    }
    EXPECT_EQ(test::tree_of(sandbox / "outside"), (Tree{{"keep.txt", "f:original"}})) << c.label;
    // Finds strays anywhere else in the sandbox: a sandbox/evil.txt would raise the difference
    // from 5 to 6.
    EXPECT_EQ(test::paths_below(sandbox).size(),
              test::paths_below(target).size() + 5)  // outside, keep.txt, backups, the archive, target
        << c.label;
    if (std::string_view(c.label) == "absolute names land below the target") {
        // relative_path() takes off the root. Joining the absolute path directly would discard the
        // target and point at the real outside file.
        const fs::path below = target / sandbox.relative_path() / "outside" / "keep.txt";
        EXPECT_EQ(test::read_file(below), "evil");
    } else {
        Tree expected;
        // Copies the pair, because the table is const and the placeholder is replaced by this
        // run's sandbox path. The 9 is the length of "<sandbox>".
        for (auto [path, value] : c.target) {
            if (const auto at = value.find("<sandbox>"); at != std::string::npos) {
                value.replace(at, 9, sandbox.string());
            }
            expected[path] = value;
        }
        EXPECT_EQ(test::tree_of(target), expected) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileArchives, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& param_info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "dot-dot at the start" becomes "dot_dot_at_the_start". Labels must
                             // still differ after this, as GoogleTest refuses duplicate names.
                             std::string name;
                             for (const char* p = param_info.param.label; *p; ++p) {
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             }
                             return name;
                         });

TEST(HostileArchives, TheRestoreTestReadsNoLinkInPlaceOfAFile) {
    // The manifest promises files that the archive replaces by links to the outside and to an
    // endless device: each is a problem, nothing is read through them, and the test ends.
    const TempDir temp;
    const fs::path sandbox = temp.path();
    fs::create_directories(sandbox / "outside");
    test::write_file(sandbox / "outside" / "keep.txt", "original");
    TarMaker m;
    // An entry that promises an empty file is paired with /dev/zero, so comparing contents by
    // reading to the end would never finish.
    m.folder("0-data/")
        .symlink("0-data/zero", "/dev/zero")
        .symlink("0-data/dir", (sandbox / "outside").string());
    m.symlink("0-data/keep.txt", (sandbox / "outside" / "keep.txt").string()).file("0-data/real", "real");
    // Seen through the links, both keep.txt entries would match "original" exactly. They count as
    // problems only if links are refused on the way to the file as well as at its end.
    m.manifest(test::make_manifest(
        BackupKind::full,
        {test::file_entry("0-data/zero", ""), test::file_entry("0-data/dir/keep.txt", "original"),
         test::file_entry("0-data/keep.txt", "original"), test::file_entry("0-data/real", "real")}));
    const SnapshotFile snapshot =
        test::write_snapshot(sandbox, 1, BackupKind::full, Codec::none, false, m.end().bytes());
    const std::vector<SnapshotFile> list{snapshot};
    const fs::path scratch = sandbox / "state" / "restore-test" / "job";
    const auto report = test_restore(list, 0, std::nullopt, scratch);
    ASSERT_TRUE(report.has_value()) << report.error();
    // Problems come in the order of the manifest.
    EXPECT_EQ(report->problems, (std::vector<std::string>{
                                    tf("archive.checksum_mismatch", {{"path", "0-data/zero"}}),
                                    tf("archive.checksum_mismatch", {{"path", "0-data/dir/keep.txt"}}),
                                    tf("archive.checksum_mismatch", {{"path", "0-data/keep.txt"}}),
                                }));
    // Only 0-data/real counts as a checked file.
    EXPECT_EQ(report->files, 1u);
    // Clearing the scratch folder has to remove the links themselves; the next check shows that
    // what they point to is still there.
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_EQ(test::tree_of(sandbox / "outside"), (Tree{{"keep.txt", "f:original"}}));
}

}  // namespace
}  // namespace vardok::archive
