/*
 * Checks the steps between a source path and the tar entries made from it, one at a time and
 * without building a whole archive. Pure text functions run first over tables of paths and
 * expected names. The walker and the sized reader then work on real trees in a scratch folder,
 * through the helpers walk_names and read_sized, which drain them and return plain values to
 * compare. Tar tests write headers into a byte vector, or build one block directly, and look at
 * raw fields. Failure cases expect exact error texts, so a change of wording shows up here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/archive/archive_entries.hpp"
#include "core/archive/source_walk.hpp"
#include "core/archive/tar_writer.hpp"
#include "core/crypto/digest.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/archive/writer_support.hpp"

namespace vardok::archive {
namespace {
namespace fs = std::filesystem;
using test::quoted;
using test::run;
using test::write_file;
using ::vardok::test::TempDir;

TEST(SourceFolderName, NamesTheLastComponentWithOddCharactersReplaced) {
    struct Case {
        std::size_t index;
        std::string path;
        std::string expected;
    };
    // The index goes in front, so two sources with the same last component still get different
    // folders. Replacement goes by character, not by byte: "€" takes three bytes but gives one
    // "_", while the two bytes \xff\xfe, which are not UTF-8, give one "_" each. Letters outside
    // ASCII, dots, hyphens and underscores stay. Trailing "/", "/." and "/.." are passed over to
    // reach the last normal component, and where there is none the name is "root".
    const std::vector<Case> cases = {
        {0, "/srv/Web Sites/", "0-Web_Sites"},
        {1, "/srv/Données", "1-Données"},
        {2, "/", "2-root"},
        {3, "", "3-root"},
        {0, "relative/dir", "0-dir"},
        {0, "/srv/db/dump.sql", "0-dump.sql"},
        {4, "/srv/a+b (copy)", "4-a_b__copy_"},
        {0, "/srv/日本語_1-x", "0-日本語_1-x"},
        {0, "/srv/x/.", "0-x"},
        {0, "/srv/x/..", "0-x"},
        {0, "/srv/back\\slash", "0-back_slash"},  // "\" is a name character on Linux, but not alphanumeric
        {0, "/srv/bad\xff\xfe", "0-bad__"},
        {12, "/srv/€uro", "12-_uro"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_folder_name(c.index, c.path), c.expected) << c.path;
    }
}

TEST(EntryPathText, JoinsNormalComponentsWithSlashes) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // Components that are not names are dropped, not resolved: "/data/./a/../b.txt" gives
    // "data/a/b.txt" and keeps "a", where resolving ".." would give "data/b.txt". The result
    // therefore has no leading slash and no ".." in it. A byte that is not UTF-8 becomes U+FFFD,
    // the three bytes EF BF BD.
    const std::vector<Case> cases = {
        {"", ""},
        {"a/b/c", "a/b/c"},
        {"/data/./a/../b.txt", "data/a/b.txt"},
        {"0-Data/", "0-Data"},
        {"a//b/", "a/b"},
        {"a\\b\\c", "a\\b\\c"},  // one component on Linux
        {"x/\xff.txt", "x/\xEF\xBF\xBD.txt"},
        {"/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_path_text(c.path), c.expected) << c.path;
    }
}

TEST(JobFolderBelow, GivesThePathBelowTheSourceOnlyWhenInside) {
    TempDir dir;
    fs::create_directories(dir.path() / "src/Backups/web");
    fs::create_directories(dir.path() / "other");
    // Canonical form takes links in the scratch folder's own path out of the picture, so the
    // results depend only on the folders made above.
    const fs::path root = fs::canonical(dir.path());
    EXPECT_EQ(job_folder_below(root / "src/Backups/web", root / "src"), fs::path("Backups/web"));
    EXPECT_EQ(job_folder_below(root / "src/Backups/web", root / "src/"), fs::path("Backups/web"));
    // The same folder gives an empty path, which is still a value. It must stay distinct from
    // nullopt, which means that the job folder is not below the source.
    EXPECT_EQ(job_folder_below(root / "src", root / "src"), fs::path());
    EXPECT_EQ(job_folder_below(root / "other", root / "src"), std::nullopt);
    // As text "srcx" starts with "src", but it is a sibling. Comparing characters instead of whole
    // components would report it as inside.
    EXPECT_EQ(job_folder_below(root / "srcx", root / "src"), std::nullopt);
    EXPECT_EQ(job_folder_below(std::nullopt, root / "src"), std::nullopt);
    EXPECT_EQ(job_folder_below(root / "src/Backups/web", root / "missing"), std::nullopt);
    // Below "/" lies the whole path, and relative_path() takes off the leading slash to give the
    // expected value.
    EXPECT_EQ(job_folder_below(root / "src/Backups/web", fs::path("/")),
              (root / "src/Backups/web").relative_path());
}

// Drains a walker into lines of a kind letter, a colon and the path relative to the root, such as
// "f:a/g.txt". The root has an empty relative path and so reads "d:". Items keep the order in
// which the walker gave them, which the order checks rely on.
std::vector<std::string> walk_names(const fs::path& root, std::vector<std::string>* errors = nullptr) {
    std::vector<std::string> names;
    DirectoryWalker walker(root);
    // Two layers are tested here: the outer one is empty when the walk has ended, the inner one
    // holds either an item or an error.
    while (auto step = walker.next()) {
        // A failed step does not end the walk. Its text is kept when the caller passed a vector,
        // and the loop goes on to the next step.
        if (!*step) {
            if (errors != nullptr) {
                errors->push_back(step->error().text);
            }
            continue;
        }
        const char kind = (*step)->kind == platform::FileKind::folder    ? 'd'
                          : (*step)->kind == platform::FileKind::symlink ? 'l'
                          : (*step)->kind == platform::FileKind::file    ? 'f'
                                                                         : 's';
        names.push_back(std::string(1, kind) + ":" + (*step)->relative.string());
    }
    return names;
}

TEST(DirectoryWalker, YieldsEachFolderBeforeItsContentsAndDoesNotEnterLinks) {
    TempDir dir;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / "outside");
    write_file(root / "a/b/c/f.txt", "x");
    write_file(root / "a/g.txt", "y");
    write_file(root / "outside/inner.txt", "z");
    fs::create_directory_symlink(root / "outside", root / "a/to_outside");
    // A named pipe is neither file, folder nor link, so it takes the last branch in walk_names and
    // shows as "s".
    ASSERT_EQ(run("mkfifo " + quoted(root / "a/pipe")), 0);

    const auto names = walk_names(root);
    const std::set<std::string> expected = {"d:",
                                            "d:a",
                                            "d:a/b",
                                            "d:a/b/c",
                                            "f:a/b/c/f.txt",
                                            "f:a/g.txt",
                                            "l:a/to_outside",
                                            "s:a/pipe",
                                            "d:outside",
                                            "f:outside/inner.txt"};
    // Folder listings come in no fixed order, so the names are compared as a set. A set hides
    // repeats, which is why the count is compared as well.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size()) << "the link must not be entered";
    EXPECT_EQ(names.front(), "d:");
    // Every item comes after its folder, and a folder's contents come before its next sibling's.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path rel = names[i].substr(2);
        // The root and the items directly in it have no parent path, and line "d:" was checked on
        // its own above.
        if (rel.has_parent_path()) {
            const std::string parent = "d:" + rel.parent_path().string();
            const auto at = std::find(names.begin(), names.end(), parent);
            ASSERT_NE(at, names.end()) << names[i];
            EXPECT_LT(at - names.begin(), static_cast<std::ptrdiff_t>(i)) << names[i];
            // Whatever was listed between a folder and one of its items must lie under that folder
            // too. For "f:a/g.txt" the parent is "d:a": "d:a/b" may stand between them, but
            // "d:outside" may not.
            for (auto between = at + 1; between != names.begin() + static_cast<std::ptrdiff_t>(i);
                 ++between) {
                EXPECT_TRUE(fs::path(between->substr(2)).string().starts_with(rel.parent_path().string()))
                    << *between << " interrupts " << parent;
            }
        }
    }
}

// The root is the exception to the rule on links: when it is itself a link, it is reported as a
// folder and entered, so a source may be given through a link.
TEST(DirectoryWalker, FollowsALinkAtTheRoot) {
    TempDir dir;
    fs::create_directories(dir.path() / "real/sub");
    write_file(dir.path() / "real/sub/f", "x");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    const auto names = walk_names(dir.path() / "link");
    EXPECT_EQ(names, (std::vector<std::string>{"d:", "d:sub", "f:sub/f"}));
}

TEST(DirectoryWalker, SkipFolderLeavesItsContentsOut) {
    TempDir dir;
    fs::create_directories(dir.path() / "a/skip/deep");
    write_file(dir.path() / "a/skip/deep/x", "x");
    DirectoryWalker walker(dir.path() / "a");
    std::vector<std::string> seen;
    while (auto step = walker.next()) {
        ASSERT_TRUE(step->has_value());
        seen.push_back((*step)->relative.string());
        // The call applies to the folder just returned, so it comes before the next next().
        // Without it "skip/deep" and "skip/deep/x" would follow in the list.
        if ((*step)->relative == "skip") {
            walker.skip_folder();
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"", "skip"}));
}

TEST(DirectoryWalker, ReportsAMissingRootWithItsPath) {
    TempDir dir;
    const fs::path missing = dir.path() / "missing";
    DirectoryWalker walker(missing);
    auto step = walker.next();
    // A root that cannot be read still gives one step, holding the error. The call after it gives
    // the empty outer value, so a loop like the one in walk_names sees the error once and then
    // ends.
    ASSERT_TRUE(step.has_value());
    ASSERT_FALSE(step->has_value());
    EXPECT_EQ(step->error().path, missing);
    EXPECT_EQ(step->error().text,
              "IO error for operation on " + missing.string() + ": No such file or directory (os error 2)");
    EXPECT_FALSE(walker.next().has_value());
}

// --- SizedHashingReader -----------------------------------------------------------------------

struct SizedRead {
    // The pieces joined in the order read, including zeros the reader adds when the file is too
    // short.
    std::string delivered;
    bool changed = false;
    // Digest of the delivered bytes, padding included, and not of the file as it is on disk. It
    // thus matches what goes into the archive.
    std::string digest;
};

// Reads a file as if its size had been recorded earlier as the given number, asking for a fixed
// piece each time until the reader returns 0. A size that differs from the real one stands for a
// file that changed between the two moments.
SizedRead read_sized(const fs::path& file, std::uint64_t size, std::size_t piece) {
    auto opened = platform::File::open_regular(file, false);
    EXPECT_TRUE(opened.has_value() && opened->has_value());
    std::vector<std::uint8_t> buffer(64);  // small, to cross buffer refills
    SizedHashingReader reader((*opened)->first, size, nullptr, buffer);
    SizedRead out;
    std::vector<std::uint8_t> chunk(piece);
    while (true) {
        auto got = sized_hashing_read(reader, chunk);
        EXPECT_TRUE(got.has_value());
        if (!got || *got == 0) {
            break;
        }
        out.delivered.append(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    // Both are asked after the reader has returned 0. Whether the file has more data than recorded
    // can be known only once the recorded size has been delivered.
    out.changed = reader.changed();
    out.digest = reader.hex_digest();
    return out;
}

TEST(SizedHashingReader, DeliversExactlyTheRecordedSize) {
    TempDir dir;
    const std::string content(200, 'q');
    write_file(dir.path() / "f", content);
    struct Case {
        std::uint64_t size;
        std::size_t piece;
        std::string expected;
        bool changed;
    };
    // The file has 200 bytes and the buffer 64, so refills end at 64, 128, 192 and 200. Size 150
    // stops inside the third refill with 42 bytes left over; size 192 stops exactly at its end, so
    // the reader has to go back to the file to notice the growth. Size 260 gets 200 real bytes and
    // 60 zeros, because a tar header already promises that length.
    const std::vector<Case> cases = {
        {200, 7, content, false},
        {200, 64, content, false},                        // the test for more data runs on an empty buffer
        {150, 10, content.substr(0, 150), true},          // the file grew: cut; more data still buffered
        {192, 64, content.substr(0, 192), true},          // the file grew: a further read finds more
        {260, 9, content + std::string(60, '\0'), true},  // the file shrank: zeros
        {0, 8, "", true},
    };
    for (const auto& c : cases) {
        const SizedRead got = read_sized(dir.path() / "f", c.size, c.piece);
        EXPECT_EQ(got.delivered, c.expected) << c.size;
        EXPECT_EQ(got.changed, c.changed) << c.size;
        EXPECT_EQ(got.digest, test::hex_sha256(c.expected)) << c.size;
    }
    // Size 0 is right for this file, so it counts as unchanged, unlike size 0 for the 200 byte
    // file above. The digest must also come out when no byte was read.
    write_file(dir.path() / "empty", "");
    const SizedRead empty = read_sized(dir.path() / "empty", 0, 8);
    EXPECT_FALSE(empty.changed);
    EXPECT_EQ(empty.digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// --- tar writer -------------------------------------------------------------------------------

std::string field(const TarBlock& block, TarField f) {
    // Takes the full width of the field with its NULs, so that padding can be compared; tar_text
    // gives just the text before them.
    const auto bytes = tar_field(block, f);
    return {bytes.begin(), bytes.end()};
}

TEST(TarWriter, CutsLongNamesOnACharacterAndPutsTheWholeNameFirst) {
    // "é" takes bytes 99 and 100 of the name: the header keeps the first 99.
    const std::string name = "3-deep/" + std::string(92, 'a') + "é" + std::string(20, 'b') + ".txt";
    std::vector<std::uint8_t> out;
    TarWriter tar(std::make_unique<util::VectorWriter>(out));
    ASSERT_TRUE(tar.write_header(TarEntry{
        .type = k_tar_type_file, .name = name, .link_name = {}, .mode = 0644, .size = 3, .mtime = 5}));
    // Three blocks: a header of type L, one block with the whole name, then the entry's own
    // header. The 3 bytes of content are not part of write_header.
    ASSERT_EQ(out.size(), 3 * k_tar_block_size);
    TarBlock long_header;
    std::copy_n(out.begin(), k_tar_block_size, long_header.begin());
    EXPECT_EQ(tar_text(long_header, k_tar_name), "././@LongLink");
    EXPECT_EQ(long_header[k_tar_typeflag.offset], 'L');
    // The name has 7 + 92 + 2 + 20 + 4 = 125 bytes, and the recorded size is 126 because the
    // closing NUL counts.
    EXPECT_EQ(parse_tar_number(tar_field(long_header, k_tar_size)), name.size() + 1);
    // The length is passed because the literal holds a NUL, at which the constructor without a
    // length would stop. The L header carries time 0, not the entry's 5.
    EXPECT_EQ(field(long_header, k_tar_mode), std::string("0000644\0", 8));
    EXPECT_EQ(field(long_header, k_tar_mtime), std::string("00000000000\0", 12));
    // The 125 name bytes are followed by 387 zeros to fill the block, since tar data runs in whole
    // blocks.
    const std::string data(out.begin() + 512, out.begin() + 1024);
    EXPECT_EQ(data, name + std::string(512 - name.size(), '\0'));
    TarBlock header;
    std::copy_n(out.begin() + 1024, k_tar_block_size, header.begin());
    // The name field has 100 bytes, but cutting there would leave half of "é", so the cut moves
    // back to 99.
    EXPECT_EQ(std::string(tar_text(header, k_tar_name)), name.substr(0, 99));
}

TEST(TarWriter, LongLinkTargetsGetTheirOwnEntry) {
    const std::string target = "../" + std::string(150, 't');
    std::vector<std::uint8_t> out;
    TarWriter tar(std::make_unique<util::VectorWriter>(out));
    ASSERT_TRUE(tar.write_header(TarEntry{.type = k_tar_type_symlink,
                                          .name = "0-x/l",
                                          .link_name = target,
                                          .mode = 0644,
                                          .size = 0,
                                          .mtime = 0}));
    ASSERT_EQ(out.size(), 3 * k_tar_block_size);
    EXPECT_EQ(out[k_tar_typeflag.offset], 'K');
    // The target has 3 + 150 = 153 bytes, and the NUL after it belongs to the stored data, as with
    // long names.
    EXPECT_EQ(
        std::string(out.begin() + 512, out.begin() + 512 + static_cast<std::ptrdiff_t>(target.size() + 1)),
        target + std::string(1, '\0'));
    TarBlock header;
    std::copy_n(out.begin() + 1024, k_tar_block_size, header.begin());
    // This target is plain ASCII, so the cut falls on the full 100 bytes of the field and leaves
    // no room for a closing NUL.
    EXPECT_EQ(std::string(tar_text(header, k_tar_linkname)), target.substr(0, 100));
    EXPECT_EQ(tar_text(header, k_tar_name), "0-x/l");
}

TEST(TarWriter, RefusesNamesItCannotStore) {
    struct Case {
        std::string name;
        std::string link;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"0-x/\xff", "", std::string(k_tar_name_not_utf8)},
        {"0-x/../etc", "", std::string(k_tar_name_parent)},
        {"..", "", std::string(k_tar_name_parent)},
        {"0-x/l", "bad\xc3", std::string(k_tar_target_not_utf8)},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        TarWriter tar(std::make_unique<util::VectorWriter>(out));
        // The table sets a link text just for the symlink case, so its presence decides the type.
        const char type = c.link.empty() ? k_tar_type_file : k_tar_type_symlink;
        const auto written = tar.write_header(
            TarEntry{.type = type, .name = c.name, .link_name = c.link, .mode = 0644, .size = 0, .mtime = 0});
        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_EQ(written.error(), c.error);
        EXPECT_TRUE(out.empty()) << "nothing is written for a refused entry";
    }
    // Only a component that is exactly ".." is refused. Names that merely begin or end with two
    // dots are ordinary file names.
    EXPECT_TRUE(check_tar_name("0-x/..a/b..").has_value());
}

TEST(TarWriter, SizesFromEightGibibytesUseBaseTwoFiftySix) {
    const TarBlock block = make_tar_header(TarEntry{.type = k_tar_type_file,
                                                    .name = "big",
                                                    .link_name = {},
                                                    .mode = 0644,
                                                    .size = k_tar_octal_limit + 5,
                                                    .mtime = -3});
    // Eleven octal digits reach 8^11 - 1, one below 8 GiB. From there the first byte is 0x80 as a
    // marker and the rest is a big-endian number: the 2 stands four bytes before the last one, so
    // 2 * 2^32 + 5 is 8 GiB + 5.
    EXPECT_EQ(field(block, k_tar_size), std::string("\x80\0\0\0\0\0\0\x02\0\0\0\x05", 12));
    EXPECT_EQ(field(block, k_tar_mtime), std::string("00000000000\0", 12));  // before 1970: 0
    // Computing the sum over the finished block must give the number stored in it, so tar_checksum
    // cannot depend on what the checksum field itself holds.
    EXPECT_EQ(parse_tar_number(tar_field(block, k_tar_chksum)), tar_checksum(block));
}

}  // namespace
}  // namespace vardok::archive
