// Archives checked against outside programs (GNU tar, zstd, gzip) and against a golden file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/archive/archive_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/archive/writer_support.hpp"

namespace vardok::archive {
namespace {
namespace fs = std::filesystem;
using test::Bytes;
using test::make_request;
using test::quoted;
using test::read_archive;
using test::run;
using test::run_output;
using test::set_mtime;
using test::TarContents;
using test::write_archive;
using test::write_file;
using ::vardok::test::TempDir;

// Built from the source directory, not the current folder, because the test reads this file and
// can also rewrite it in place.
const fs::path k_golden = fs::path(VARDOK_SOURCE_DIR) / "tests/fixtures/archive/writer_small.tar";

// The host name goes into the manifest; the golden archive needs a fixed one.
class ScopedHost {
  public:
    // Sets the variable for the whole process, so code that reads it anywhere sees the fixed name
    // while the object lives. The old value is copied into a string first, since the pointer from
    // getenv may no longer hold it after setenv.
    explicit ScopedHost(const char* name) {
        if (const char* previous = std::getenv("COMPUTERNAME")) {
            m_previous = previous;
        }
        setenv("COMPUTERNAME", name, 1);
    }
    // Tells "was not set" from "was set to an empty text": the first is unset again, the second is
    // put back as it was.
    ~ScopedHost() {
        if (m_previous) {
            setenv("COMPUTERNAME", m_previous->c_str(), 1);
        } else {
            unsetenv("COMPUTERNAME");
        }
    }
    // A copy would restore the variable a second time, possibly while another object still needs
    // its own value.
    ScopedHost(const ScopedHost&) = delete;
    ScopedHost& operator=(const ScopedHost&) = delete;

  private:
    std::optional<std::string> m_previous;
};

// Every folder of this tree holds one item at most, so the walk order, and with it every byte of the
// archive, is fixed.
std::vector<fs::path> make_small_tree(const fs::path& root) {
    // The file name has 92 + 2 + 20 + 4 = 118 bytes, 125 with "3-deep/" in front, and the link
    // target has 120. Both exceed the 100 bytes of a tar header field, so the golden file covers
    // the long name and long link entries.
    const std::string long_file = std::string(92, 'a') + "é" + std::string(20, 'b') + ".txt";
    const std::string long_target = "../" + std::string(117, 't');
    fs::create_directories(root / "data");
    write_file(root / "data/hello.txt", "hello\n");
    write_file(root / "ro.txt", "read only\n");
    fs::permissions(root / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(root / "links");
    fs::create_symlink(long_target, root / "links/far");
    fs::create_directories(root / "deep");
    write_file(root / "deep" / long_file, "a long name\n");
    fs::create_directories(root / "empty");
    write_file(root / "empty.bin", "");
    fs::create_directories(root / "Données");
    write_file(root / "Données/ünï.txt", "unicode\n");

    // Times are set after the whole tree exists, because creating an item in a folder changes that
    // folder's time.
    set_mtime(root / "data/hello.txt", 1'700'000'000);
    set_mtime(root / "data", 1'700'000'100);
    // One day before 1970. The archive stores such a time as 0, which the listing below shows as
    // 1970-01-01 00:00.
    set_mtime(root / "ro.txt", -86'400);
    // The target does not exist, so the time has to be set on the link itself and not on what it
    // points to.
    set_mtime(root / "links/far", 1'700'000'200);
    set_mtime(root / "links", 1'700'000'300);
    set_mtime(root / "deep" / long_file, 1'700'000'400);
    set_mtime(root / "deep", 1'700'000'500);
    set_mtime(root / "empty", 1'700'000'600);
    set_mtime(root / "empty.bin", 1'700'000'700);
    set_mtime(root / "Données/ünï.txt", 1'700'000'800);
    set_mtime(root / "Données", 1'700'000'900);
    // The position in this list becomes the number in front of each source folder, from 0-data to
    // 6-Données. A new order changes the golden bytes.
    return {root / "data",  root / "ro.txt",    root / "links",  root / "deep",
            root / "empty", root / "empty.bin", root / "Données"};
}

TEST(WriterGolden, ASmallTreeGivesTheseExactBytes) {
    TempDir dir;
    const ScopedHost host("fixture-host");
    // Sources are named as the job names them, not by the scratch folder.
    std::vector<fs::path> read_paths = make_small_tree(dir.path() / "tree");
    ArchiveRequest request = make_request({}, dir.path() / "jobs/web");
    for (const fs::path& read_path : read_paths) {
        request.sources.push_back(
            BackupSource{.path = "/srv/" + read_path.filename().string(), .read_path = read_path});
    }
    // Without compression the bytes do not depend on the version of a compression library, and a
    // difference can be traced to a tar block.
    request.codec = Codec::none;
    const fs::path output = dir.path() / "web.tar";
    write_archive(request, output);
    const Bytes written = test::read_bytes(output);
    // With this variable set, the golden file is replaced by the archive just written, and the
    // comparison below then passes by itself. Use it after a wanted change of format, and look at
    // the difference before keeping the new file.
    if (std::getenv("VARDOK_WRITE_FIXTURES") != nullptr) {
        test::write_bytes(k_golden, written);
    }
    const Bytes golden = test::read_bytes(k_golden);
    // Equal sizes must be settled first, since the loop indexes both arrays by the length of the
    // golden one.
    ASSERT_EQ(written.size(), golden.size());
    // Goes byte by byte so that a failure says where it is: byte 1030 is reported as block 2,
    // offset 6.
    for (std::size_t i = 0; i < golden.size(); ++i) {
        ASSERT_EQ(written[i], golden[i])
            << "first difference at byte " << i << " (block " << i / 512 << ", offset " << i % 512 << ")";
    }

    // GNU tar reads it as we mean it.
    const std::string listing = run_output("TZ=UTC tar --numeric-owner -tvf " + quoted(output));
    const std::string long_file = std::string(92, 'a') + "é" + std::string(20, 'b') + ".txt";
    const std::string long_target = "../" + std::string(117, 't');
    // The manifest is the last entry, and its length follows from its content, so the size is
    // taken from the golden archive. The text is padded to 15 characters below to line up with
    // tar's columns.
    const std::string manifest_size =
        std::to_string(golden.size() > 0 ? test::parse_tar(golden).items.back().size : 0);
    // Times are those of make_small_tree: 1'700'000'000 is 2023-11-14 22:13:20 UTC, so "data", 100
    // seconds later, shows 22:15. A source that is a single file lies in a numbered folder of its
    // own, as in "1-ro.txt/ro.txt", and that folder gets no entry.
    const std::string expected =
        "drwxr-xr-x 0/0               0 2023-11-14 22:15 0-data/\n"
        "-rw-r--r-- 0/0               6 2023-11-14 22:13 0-data/hello.txt\n"
        "-r--r--r-- 0/0              10 1970-01-01 00:00 1-ro.txt/ro.txt\n"
        "drwxr-xr-x 0/0               0 2023-11-14 22:18 2-links/\n"
        "lrw-r--r-- 0/0               0 2023-11-14 22:16 2-links/far -> " +
        long_target +
        "\n"
        "drwxr-xr-x 0/0               0 2023-11-14 22:21 3-deep/\n"
        "-rw-r--r-- 0/0              12 2023-11-14 22:20 3-deep/" +
        long_file +
        "\n"
        "drwxr-xr-x 0/0               0 2023-11-14 22:23 4-empty/\n"
        "-rw-r--r-- 0/0               0 2023-11-14 22:25 5-empty.bin/empty.bin\n"
        "drwxr-xr-x 0/0               0 2023-11-14 22:28 6-Données/\n"
        "-rw-r--r-- 0/0               8 2023-11-14 22:26 6-Données/ünï.txt\n"
        "-rw-r--r-- 0/0 " +
        std::string(15 - manifest_size.size(), ' ') + manifest_size +
        " 2024-03-05 13:30 .vardok/manifest.json\n";
    EXPECT_EQ(listing, expected);
}

// A tree of many files with the kinds of names and items that tar must get right.
void make_varied_tree(const fs::path& root) {
    // The fixed seed gives the same tree on each run, so a failure can be repeated. The order of
    // the calls to random() is part of this: moving one changes the sizes and contents that
    // follow.
    std::mt19937 random(7);
    fs::create_directories(root);
    for (int d = 0; d < 6; ++d) {
        fs::path folder = root / ("dir" + std::to_string(d));
        // Depth follows d % 3: dir0 and dir3 hold their files directly, while dir2 ends in
        // "dir2/nested 0/nested 1". The spaces also test quoting.
        for (int depth = 0; depth < d % 3; ++depth) {
            folder /= "nested " + std::to_string(depth);
        }
        fs::create_directories(folder);
        for (int f = 0; f < 12; ++f) {
            std::string content;
            // File 0 is empty, file 1 may reach 299,999 bytes and the others stay below 5,000.
            // Even files repeat seven letters and compress well; odd ones hold random bytes, NULs
            // included, and hardly compress.
            const std::size_t size = (f == 0) ? 0 : random() % (f == 1 ? 300'000 : 5'000);
            for (std::size_t i = 0; i < size; ++i) {
                content.push_back(static_cast<char>(f % 2 == 0 ? 'a' + i % 7 : random() & 0xff));
            }
            write_file(folder / ("file " + std::to_string(f) + ".bin"), content);
        }
    }
    // Each component is short enough for the file system, but together with "0-src/" the folder
    // path has 137 bytes and no longer fits the name field.
    const fs::path long_folder = root / std::string(70, 'L') / std::string(60, 'M');
    fs::create_directories(long_folder);
    write_file(long_folder / (std::string(50, 'n') + "ş.txt"), "long path");
    write_file(root / "Ünïcödé — 日本.txt", "unicode name");
    fs::create_directories(root / "empty folder");
    write_file(root / "read-only.txt", "do not touch");
    fs::permissions(root / "read-only.txt", fs::perms::owner_read);
    fs::create_symlink("dir0/file 1.bin", root / "relative link");
    // Points nowhere and has 153 bytes, so it needs a long link entry and must be stored without
    // being followed.
    fs::create_symlink("../" + std::string(150, 'x'), root / "long link");
    fs::create_directory_symlink("dir1", root / "folder link");
}

TEST(WriterOracle, GnuTarExtractsEveryFileByteForByte) {
    TempDir dir;
    const fs::path src = dir.path() / "src";
    make_varied_tree(src);
    const fs::path output = dir.path() / "a.tar.zst";
    // The codec is left as make_request sets it, and tar is told --zstd below, so the two have to
    // agree.
    const Manifest manifest = write_archive(make_request({src}, dir.path() / "jobs/web"), output);
    EXPECT_TRUE(manifest.skipped.empty());

    const fs::path extracted = dir.path() / "extracted";
    fs::create_directories(extracted);
    ASSERT_EQ(run("tar --zstd -xf " + quoted(output) + " -C " + quoted(extracted)), 0);
    // Links are compared by their target text. Following them would fail on "long link", whose
    // target does not exist.
    EXPECT_EQ(run("diff -r --no-dereference " + quoted(src) + " " + quoted(extracted / "0-src")), 0);
    EXPECT_EQ(fs::read_symlink(extracted / "0-src/long link"), "../" + std::string(150, 'x'));
    EXPECT_TRUE(fs::is_regular_file(extracted / ".vardok/manifest.json"));

    // Every file in the manifest, with the digest of what tar extracted.
    std::size_t files = 0;
    for (const FileEntry& entry : manifest.files) {
        // Paths in the manifest start with the source folder, as in "0-src/...", so they can be
        // opened straight below the folder where tar unpacked.
        const Bytes content = test::read_bytes(extracted / entry.path);
        EXPECT_EQ(
            test::hex_sha256(std::string_view(reinterpret_cast<const char*>(content.data()), content.size())),
            entry.sha256)
            << entry.path;
        ++files;
    }
    // Six folders of 12 files make 72, and the long path, the unicode name and the read-only file
    // make 75. Links and folders are not counted as files. Adding a file to make_varied_tree means
    // changing this number and the one in LongDistanceArchivesReadBack.
    EXPECT_EQ(files, 6U * 12 + 3);
}

struct CodecCase {
    Codec codec;
    // Adds a second archive, sealed with a passphrase, which is compared with the plain one.
    bool encrypted;
    // Ending put after "plain" and "sealed" to form the output names.
    const char* file;
    const char* decompress;  // the outside program that decodes the unencrypted form
};

class WriterCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(WriterCodecs, DecodeToTheSameEntriesWithOurReaderAndTheOutsidePrograms) {
    const CodecCase& c = GetParam();
    TempDir dir;
    const fs::path src = dir.path() / "src";
    make_varied_tree(src);
    ArchiveRequest request = make_request({src}, dir.path() / "jobs/web");
    request.codec = c.codec;
    // Lies within the levels of both gzip and zstd, so one request serves all cases.
    request.level = 9;
    const fs::path plain_output = dir.path() / (std::string("plain") + c.file);
    const Manifest plain_manifest = write_archive(request, plain_output);
    const Bytes plain_stream = test::read_tar_stream(plain_output, c.codec, std::nullopt);
    const TarContents plain = test::parse_tar(plain_stream);
    ASSERT_EQ(plain.error, "");
    EXPECT_EQ(plain_manifest.codec, c.codec);

    // Our tar reader sees the entries that were written.
    const auto read_back = test::read_with_tar_reader(plain_output, c.codec, std::nullopt);
    // The counts are asserted first, as the loop uses one index for both lists.
    ASSERT_EQ(read_back.size(), plain.items.size());
    for (std::size_t i = 0; i < read_back.size(); ++i) {
        EXPECT_EQ(read_back[i].name, plain.items[i].name);
        EXPECT_EQ(read_back[i].type, plain.items[i].type) << plain.items[i].name;
        EXPECT_EQ(read_back[i].link_name, plain.items[i].link_name) << plain.items[i].name;
        EXPECT_EQ(read_back[i].mode, plain.items[i].mode) << plain.items[i].name;
        EXPECT_EQ(read_back[i].mtime, plain.items[i].mtime) << plain.items[i].name;
        EXPECT_EQ(read_back[i].data, plain.items[i].data) << plain.items[i].name;
    }

    // The outside program gives the very same tar stream.
    const fs::path decoded = dir.path() / "decoded.tar";
    // Input and output are redirected so that the three commands can be run the same way; "cat"
    // simply passes the uncompressed archive through.
    ASSERT_EQ(run(std::string(c.decompress) + " < " + quoted(plain_output) + " > " + quoted(decoded)), 0);
    EXPECT_EQ(test::read_bytes(decoded), plain_stream);
    EXPECT_EQ(run("tar -tf " + quoted(decoded) + " > /dev/null"), 0);

    if (!c.encrypted) {
        return;
    }
    // The request is reused with nothing but the passphrase added, so any other difference between
    // the two archives comes from encryption.
    request.passphrase = "correct horse battery staple";
    const fs::path sealed_output = dir.path() / (std::string("sealed") + c.file + ".enc");
    const Manifest sealed_manifest = write_archive(request, sealed_output);
    EXPECT_TRUE(sealed_manifest.encrypted);
    const Bytes sealed_bytes = test::read_bytes(sealed_output);
    // Stops the test on a short file before its first ten bytes are read.
    ASSERT_GE(sealed_bytes.size(), 36U);
    EXPECT_EQ(std::string(sealed_bytes.begin(), sealed_bytes.begin() + 10), "VARDOKENC1");
    const TarContents sealed = read_archive(sealed_output, c.codec, request.passphrase);
    EXPECT_EQ(test::read_with_tar_reader(sealed_output, c.codec, request.passphrase).size(),
              sealed.items.size());
    // The same entries; only the manifest differs (it says encrypted).
    ASSERT_EQ(sealed.items.size(), plain.items.size());
    // Leaves out the last item, the manifest. Writing i + 1 < size() instead of subtracting 1
    // keeps the unsigned count from wrapping around when the list is empty.
    for (std::size_t i = 0; i + 1 < plain.items.size(); ++i) {
        EXPECT_EQ(sealed.items[i].header, plain.items[i].header) << plain.items[i].name;
        EXPECT_EQ(sealed.items[i].data, plain.items[i].data) << plain.items[i].name;
    }
    const auto& last = sealed.items.back();
    // If the text cannot be parsed, an empty manifest takes its place, which differs from the
    // sealed one, so the test fails with a comparison instead of reading a missing value.
    EXPECT_EQ(manifest_from_json(std::string(last.data.begin(), last.data.end())).value_or(Manifest{}),
              sealed_manifest);
}

// Each codec appears twice, without and with encryption. The command decodes the plain archive in
// both.
INSTANTIATE_TEST_SUITE_P(AllCodecs, WriterCodecs,
                         ::testing::Values(CodecCase{Codec::zstd, false, ".tar.zst", "zstd -dc"},
                                           CodecCase{Codec::zstd, true, ".tar.zst", "zstd -dc"},
                                           CodecCase{Codec::gzip, false, ".tar.gz", "gzip -dc"},
                                           CodecCase{Codec::gzip, true, ".tar.gz", "gzip -dc"},
                                           CodecCase{Codec::none, false, ".tar", "cat"},
                                           CodecCase{Codec::none, true, ".tar", "cat"}));

TEST(WriterOracle, LongDistanceArchivesReadBack) {
    TempDir dir;
    const fs::path src = dir.path() / "src";
    make_varied_tree(src);
    ArchiveRequest request = make_request({src}, dir.path() / "jobs/web");
    request.long_distance = true;
    const fs::path output = dir.path() / "a.tar.zst";
    const Manifest manifest = write_archive(request, output);
    const TarContents contents = read_archive(output, Codec::zstd);
    EXPECT_EQ(contents.items.back().name, ".vardok/manifest.json");
    // Checks the stream without writing output. --long=27 lets zstd accept a window of up to 2^27
    // bytes, 128 MiB, so long-distance archives must stay within that.
    EXPECT_EQ(run("zstd -t -q --long=27 " + quoted(output)), 0);
    EXPECT_EQ(manifest.files.size(), 6U * 12 + 3);
}

}  // namespace
}  // namespace vardok::archive
