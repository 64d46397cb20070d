// create_archive as a whole: what goes into an archive, what is left out, what is recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/archive_writer.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/archive/writer_support.hpp"

namespace vardok::archive {
namespace {
namespace fs = std::filesystem;
using test::make_request;
using test::quoted;
using test::read_archive;
using test::run;
using test::TarContents;
using test::TarItem;
using test::write_archive;
using test::write_file;
using ::vardok::test::TempDir;

// Entry name -> entry, for the entries before the manifest.
std::map<std::string, TarItem> by_name(const TarContents& contents) {
    // The bound i + 1 < size() leaves out the last item, the manifest, and still holds for an
    // empty list, where size() - 1 would wrap around. emplace keeps the first of two entries with
    // the same name, so a duplicate shows up in contents.items but not here.
    std::map<std::string, TarItem> out;
    for (std::size_t i = 0; i + 1 < contents.items.size(); ++i) {
        out.emplace(contents.items[i].name, contents.items[i]);
    }
    return out;
}

// Indexes the manifest records by archive path, so tests need not rely on their order. Callers use
// at(), which throws for a missing path and so fails the test.
std::map<std::string, FileEntry> files_of(const Manifest& manifest) {
    std::map<std::string, FileEntry> out;
    for (const FileEntry& entry : manifest.files) {
        out.emplace(entry.path, entry);
    }
    return out;
}

// Gives each test an empty source folder, a job folder and an output path, all inside one TempDir.
// The output lies beside src() and not in it, so an archive of src() does not meet its own file.
class CreateArchive : public ::testing::Test {
  protected:
    fs::path src() const { return m_dir.path() / "src"; }
    fs::path jobs() const { return m_dir.path() / "jobs/web"; }
    fs::path out(const std::string& name = "a.tar.zst") const { return m_dir.path() / name; }

    void SetUp() override {
        fs::create_directories(src());
        fs::create_directories(jobs());
    }

    TempDir m_dir;
};

TEST_F(CreateArchive, WithoutSourcesHoldsOnlyTheManifestAndTheEndMarker) {
    ArchiveRequest request = make_request({}, jobs());
    const Manifest manifest = write_archive(request, out());
    const TarContents contents = read_archive(out(), Codec::zstd);
    // The reader lists the manifest as an ordinary item, so a single item means that no source
    // added anything.
    ASSERT_EQ(contents.items.size(), 1U);
    EXPECT_EQ(contents.items[0].name, ".vardok/manifest.json");
    EXPECT_EQ(manifest.kind, BackupKind::full);
    EXPECT_EQ(manifest.created, "2024-03-05T14:30:00+01:00");
    EXPECT_EQ(manifest.job, "web");
    EXPECT_EQ(manifest.app_version, "0.1.0");
    EXPECT_EQ(manifest.format, 2U);
    EXPECT_EQ(manifest.codec, Codec::zstd);
    EXPECT_FALSE(manifest.encrypted);
    // A full backup names no base; the differential tests below check the opposite case.
    EXPECT_EQ(manifest.base, std::nullopt);
}

TEST_F(CreateArchive, TheManifestEntryIsLastAndEqualsTheReturnedManifest) {
    write_file(src() / "a.txt", "alpha");
    fs::create_directory(src() / "sub");
    write_file(src() / "sub/b.txt", "beta");
    // The second source does not exist. It must not stop the run: it keeps its place in
    // manifest.sources and also gets a record in manifest.skipped.
    const Manifest manifest = write_archive(make_request({src(), m_dir.path() / "missing"}, jobs()), out());
    const TarContents contents = read_archive(out(), Codec::zstd);
    ASSERT_FALSE(contents.items.empty());
    const TarItem& last = contents.items.back();
    EXPECT_EQ(last.name, ".vardok/manifest.json");
    // This is 13:30:00 UTC on 5 March 2024, the same moment as the created time
    // "2024-03-05T14:30:00+01:00" checked in the test above.
    EXPECT_EQ(last.mtime, 1'709'645'400U);
    EXPECT_EQ(last.mode, 0644U);
    const std::string json(last.data.begin(), last.data.end());
    // Two separate checks: the stored text must match the returned manifest byte for byte, and
    // parsing that text must give an equal manifest, so no field is lost on the way through JSON.
    EXPECT_EQ(manifest_to_pretty_json(manifest).value_or(""), json);
    EXPECT_EQ(manifest_from_json(json).value_or(Manifest{}), manifest);
    // uid, gid, device numbers, user and group names: all zero bytes.
    for (const TarField f :
         {k_tar_uid, k_tar_gid, k_tar_devmajor, k_tar_devminor, k_tar_uname, k_tar_gname}) {
        const auto bytes = tar_field(last.header, f);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
            << f.offset;
    }
    EXPECT_EQ(manifest.sources.size(), 2U);
    // A source is labelled with its position in the request, a dash and the last part of its path,
    // so two sources with the same folder name stay apart.
    EXPECT_EQ(manifest.sources[0], (std::pair<std::string, std::string>("0-src", src().string())));
    EXPECT_EQ(manifest.sources[1],
              (std::pair<std::string, std::string>("1-missing", (m_dir.path() / "missing").string())));
    ASSERT_EQ(manifest.skipped.size(), 1U);
    EXPECT_EQ(manifest.skipped[0], (Skipped{.path = (m_dir.path() / "missing").string(),
                                            .reason = "No such file or directory (os error 2)"}));
    // "alpha" has 5 bytes and "beta" has 4. Without a base all file data is stored, so both totals
    // are 9.
    EXPECT_EQ(manifest.total_bytes, 9U);
    EXPECT_EQ(manifest.stored_bytes, 9U);
    const auto files = files_of(manifest);
    ASSERT_EQ(files.size(), 2U);
    EXPECT_EQ(files.at("0-src/a.txt").sha256, test::hex_sha256("alpha"));
    EXPECT_EQ(files.at("0-src/sub/b.txt").size, 4U);
}

TEST_F(CreateArchive, AFolderSourceStartsWithItsFolderAndASlash) {
    write_file(src() / "f", "x");
    write_archive(make_request({src()}, jobs()), out());
    const TarContents contents = read_archive(out(), Codec::zstd);
    // The source folder, the file in it and the manifest.
    ASSERT_EQ(contents.items.size(), 3U);
    // The root of a source carries a trailing slash. A folder below it does not, as "0-src/hollow"
    // shows in a later test, so lookups must use the exact form.
    EXPECT_EQ(contents.items[0].name, "0-src/");
    EXPECT_EQ(contents.items[0].type, '5');
    EXPECT_EQ(contents.items[1].name, "0-src/f");
}

TEST_F(CreateArchive, AFileSourceIsOneEntryWithoutAFolder) {
    write_file(src() / "dump.sql", "select 1;");
    const Manifest manifest = write_archive(make_request({src() / "dump.sql"}, jobs()), out());
    const TarContents contents = read_archive(out(), Codec::zstd);
    ASSERT_EQ(contents.items.size(), 2U);
    // The label is made from the file name and the file is then placed under it, which is why the
    // name appears twice. No entry exists for the label itself.
    EXPECT_EQ(contents.items[0].name, "0-dump.sql/dump.sql");
    EXPECT_EQ(contents.items[0].type, '0');
    ASSERT_EQ(manifest.files.size(), 1U);
    EXPECT_EQ(manifest.files[0].path, "0-dump.sql/dump.sql");
}

TEST_F(CreateArchive, ModesFollowTheReadOnlyAttributeAndOldTimesAreZero) {
    fs::create_directories(src() / "ro_dir");
    write_file(src() / "ro_dir/x", "x");
    write_file(src() / "ro.txt", "r");
    write_file(src() / "rw.txt", "w");
    // A time before 1970 is negative. It is expected as 0 both in the tar header and in the
    // manifest record.
    test::set_mtime(src() / "ro.txt", -1'000'000);
    test::set_mtime(src() / "rw.txt", 1'600'000'000);
    // Permissions change only after the files are written, because a folder without write
    // permission would refuse the new file "ro_dir/x".
    fs::permissions(src() / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
    fs::permissions(src() / "ro_dir", fs::perms::owner_read | fs::perms::owner_exec);
    const Manifest manifest = write_archive(make_request({src()}, jobs()), out());
    // Gives back write permission before the fixture ends; otherwise an ordinary user could not
    // delete "x", and TempDir would leave the folder behind.
    fs::permissions(src() / "ro_dir", fs::perms::owner_all);
    const auto entries = by_name(read_archive(out(), Codec::zstd));
    // The mode on disk is not copied. The file has 0440 and is stored as 0444, the folder has 0500
    // and is stored as 0555; writable ones become 0644 and 0755.
    EXPECT_EQ(entries.at("0-src/ro.txt").mode, 0444U);
    EXPECT_EQ(entries.at("0-src/ro.txt").mtime, 0U);
    EXPECT_EQ(entries.at("0-src/rw.txt").mode, 0644U);
    EXPECT_EQ(entries.at("0-src/rw.txt").mtime, 1'600'000'000U);
    EXPECT_EQ(entries.at("0-src/ro_dir").mode, 0555U);
    EXPECT_EQ(entries.at("0-src/").mode, 0755U);
    EXPECT_EQ(files_of(manifest).at("0-src/ro.txt").mtime, 0);
}

TEST_F(CreateArchive, EmptyFilesAndFolders) {
    write_file(src() / "empty.bin", "");
    fs::create_directory(src() / "hollow");
    const Manifest manifest = write_archive(make_request({src()}, jobs()), out());
    const TarContents contents = read_archive(out(), Codec::zstd);
    const auto entries = by_name(contents);
    EXPECT_EQ(entries.at("0-src/empty.bin").size, 0U);
    EXPECT_EQ(entries.at("0-src/hollow").type, '5');
    // The source root, the empty file and the empty folder, with the manifest already left out by
    // by_name.
    EXPECT_EQ(entries.size(), 3U);
    EXPECT_EQ(files_of(manifest).at("0-src/empty.bin").sha256,
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(CreateArchive, LinksInsideAreStoredAndNotEntered) {
    fs::create_directories(m_dir.path() / "elsewhere");
    write_file(m_dir.path() / "elsewhere/secret", "s");
    // The link leads out of the source, so following it would pull "secret" into the archive.
    fs::create_directory_symlink(m_dir.path() / "elsewhere", src() / "to_folder");
    fs::create_symlink("missing-target", src() / "dangling");
    const Manifest manifest = write_archive(make_request({src()}, jobs()), out());
    const auto entries = by_name(read_archive(out(), Codec::zstd));
    EXPECT_EQ(entries.at("0-src/to_folder").type, '2');
    // The target is kept as the text the link holds: absolute here, relative for "dangling" below.
    // It is not resolved, so a link to nothing is stored like one that works.
    EXPECT_EQ(entries.at("0-src/to_folder").link_name, (m_dir.path() / "elsewhere").string());
    EXPECT_EQ(entries.at("0-src/to_folder").size, 0U);
    EXPECT_EQ(entries.at("0-src/dangling").link_name, "missing-target");
    EXPECT_EQ(entries.count("0-src/to_folder/secret"), 0U);
    // Links have tar entries but no file records, and a dangling one does not count as skipped.
    EXPECT_TRUE(manifest.files.empty());
    EXPECT_TRUE(manifest.skipped.empty());
}

TEST_F(CreateArchive, ASourceThatIsALinkIsReadThroughIt) {
    // The reverse of the test before: a link named as a source is followed, while links found
    // inside a source are stored as links.
    fs::create_directories(m_dir.path() / "real/inner");
    write_file(m_dir.path() / "real/inner/f", "folder content");
    write_file(m_dir.path() / "real.txt", "file content");
    fs::create_directory_symlink(m_dir.path() / "real", m_dir.path() / "folder_link");
    fs::create_symlink(m_dir.path() / "real.txt", m_dir.path() / "file_link");
    fs::create_symlink(m_dir.path() / "nothing", m_dir.path() / "broken_link");
    const Manifest manifest = write_archive(
        make_request({m_dir.path() / "folder_link", m_dir.path() / "file_link", m_dir.path() / "broken_link"},
                     jobs()),
        out());
    const TarContents contents = read_archive(out(), Codec::zstd);
    const auto entries = by_name(contents);
    // The label comes from the name of the link, "folder_link", and not from its target "real".
    EXPECT_EQ(contents.items[0].name, "0-folder_link/");
    EXPECT_EQ(contents.items[0].type, '5');
    EXPECT_EQ(entries.at("0-folder_link/inner/f").data,
              test::Bytes({'f', 'o', 'l', 'd', 'e', 'r', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    // A link to a file backs up that file, like a file source.
    ASSERT_EQ(entries.count("1-file_link/file_link"), 1U);
    EXPECT_EQ(entries.at("1-file_link/file_link").type, '0');
    // The length of "file content", so the data is that of the target and not the path in the
    // link.
    EXPECT_EQ(entries.at("1-file_link/file_link").size, 12U);
    EXPECT_EQ(entries.count("1-file_link/"), 0U);
    ASSERT_EQ(manifest.skipped.size(), 1U);
    EXPECT_EQ(manifest.skipped[0].path, (m_dir.path() / "broken_link").string());
    // A broken link gives a longer reason than a path with nothing there, whose reason is just the
    // system text, as in the test with "missing". Both wordings are pinned.
    EXPECT_EQ(manifest.skipped[0].reason, "IO error for operation on " +
                                              (m_dir.path() / "broken_link").string() +
                                              ": No such file or directory (os error 2)");
}

TEST_F(CreateArchive, ExcludesIgnoreCaseAndLeaveFoldersOutWhole) {
    fs::create_directories(src() / "a/b");
    fs::create_directories(src() / "cache/deep");
    fs::create_directories(src() / "sub/cache");
    write_file(src() / "a/b/x.log", "l");
    write_file(src() / "a/b/x.txt", "t");
    write_file(src() / "cache/deep/c", "c");
    write_file(src() / "sub/cache/kept", "k");
    write_file(src() / "ÇAĞ.TMP", "tr");
    ArchiveRequest request = make_request({src()}, jobs());
    request.exclude = {"**/*.LOG", "cache", "çağ.tmp"};
    const Manifest manifest = write_archive(request, out());
    const auto entries = by_name(read_archive(out(), Codec::zstd));
    EXPECT_EQ(entries.count("0-src/a/b/x.log"), 0U);
    EXPECT_EQ(entries.count("0-src/a/b/x.txt"), 1U);
    // The excluded folder has no entry either, so it does not come back as an empty folder.
    EXPECT_EQ(entries.count("0-src/cache"), 0U);
    EXPECT_EQ(entries.count("0-src/cache/deep"), 0U);
    EXPECT_EQ(entries.count("0-src/cache/deep/c"), 0U);
    EXPECT_EQ(entries.count("0-src/sub/cache/kept"), 1U);
    EXPECT_EQ(entries.count("0-src/ÇAĞ.TMP"), 0U);
    EXPECT_TRUE(manifest.skipped.empty()) << "exclusions leave no record";
}

TEST_F(CreateArchive, ABadExcludePatternFailsWithThePatternFirst) {
    ArchiveRequest request = make_request({src()}, jobs());
    // The first pattern is valid, so the error has to pick out the one that failed.
    request.exclude = {"*.tmp", "[a"};
    const auto result = create_archive(request, out());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("[a: ")) << result.error();
    EXPECT_FALSE(fs::exists(out())) << "the pattern is checked before the output is made";
}

TEST_F(CreateArchive, AnOutputThatCannotBeCreatedNamesItsPath) {
    const fs::path output = m_dir.path() / "no/such/folder/a.tar";
    const auto result = create_archive(make_request({src()}, jobs()), output);
    ASSERT_FALSE(result.has_value());
    // Missing parent folders of the output are not created; the call returns an error instead.
    EXPECT_EQ(result.error(), output.string() + ": No such file or directory (os error 2)");
}

TEST_F(CreateArchive, TheJobFolderIsLeftOutOfASourceThatHoldsIt) {
    fs::create_directories(src() / "Backups/web");
    fs::create_directories(src() / "Backups/other");
    write_file(src() / "Backups/web/old.tar.zst", "old");
    write_file(src() / "Backups/other/keep", "keep");
    // The job folder now lies inside the source. Without this rule each backup would take in the
    // archives of earlier ones.
    const Manifest manifest = write_archive(make_request({src()}, src() / "Backups/web"), out());
    const auto entries = by_name(read_archive(out(), Codec::zstd));
    EXPECT_EQ(entries.count("0-src/Backups"), 1U);
    // Only the job folder itself is cut out: its parent and the neighbouring folder stay.
    EXPECT_EQ(entries.count("0-src/Backups/other/keep"), 1U);
    EXPECT_EQ(entries.count("0-src/Backups/web"), 0U);
    EXPECT_EQ(entries.count("0-src/Backups/web/old.tar.zst"), 0U);
    EXPECT_TRUE(manifest.skipped.empty());
}

TEST_F(CreateArchive, ASourceThatIsTheJobFolderIsNotBackedUpIntoItself) {
    fs::create_directories(src());
    write_file(src() / "old.tar.zst", "old");
    // Source and job folder are the same path. The root entry remains, but nothing below it is
    // read.
    const Manifest manifest = write_archive(make_request({src()}, src()), out());
    const auto entries = by_name(read_archive(out(), Codec::zstd));
    EXPECT_EQ(entries.count("0-src/"), 1U);
    EXPECT_EQ(entries.count("0-src/old.tar.zst"), 0U);
    EXPECT_TRUE(manifest.files.empty());
}

TEST_F(CreateArchive, NamesThatAreNotUtf8AreSkippedAndTheArchiveGoesOn) {
    // The byte 0xFF cannot occur in UTF-8, though Linux accepts it in a file name. A file, a
    // folder and a link are tried because each is a different kind of entry.
    const std::string bad = "bad\xff";
    write_file(src() / (bad + ".txt"), "data");
    fs::create_directory(src() / (bad + "dir"));
    fs::create_symlink("target", src() / (bad + "link"));
    write_file(src() / "good.txt", "good");
    const Manifest manifest = write_archive(make_request({src()}, jobs()), out());
    const auto entries = by_name(read_archive(out(), Codec::zstd));
    EXPECT_EQ(entries.count("0-src/good.txt"), 1U);
    // The source root and good.txt.
    EXPECT_EQ(entries.size(), 2U);
    std::map<std::string, std::string> skipped;
    for (const Skipped& s : manifest.skipped) {
        skipped.emplace(s.path, s.reason);
    }
    // The invalid byte is shown as U+FFFD, whose UTF-8 form is EF BF BD, so the record itself can
    // be written as JSON.
    const std::string shown = src().string() + "/bad\xEF\xBF\xBD";
    // Comparing maps leaves the order of the folder listing out of the result.
    EXPECT_EQ(skipped, (std::map<std::string, std::string>{{shown + ".txt", "path is not valid UTF-8"},
                                                           {shown + "dir", "path is not valid UTF-8"},
                                                           {shown + "link", "path is not valid UTF-8"}}));
}

TEST_F(CreateArchive, AFifoNeitherHangsTheRunNorLeavesARecord) {
    write_file(src() / "before", "b");
    // Opening a FIFO for reading blocks until someone opens it for writing. One lies inside a
    // source and one is a source itself, so both ways in are covered.
    ASSERT_EQ(run("mkfifo " + quoted(src() / "pipe") + " " + quoted(m_dir.path() / "pipe_source")), 0);
    const ArchiveRequest request = make_request({src(), m_dir.path() / "pipe_source"}, jobs());
    // Runs on another thread so that this one can give up waiting. The lambda holds request by
    // reference, which works because the future's destructor waits for the thread, and running is
    // destroyed before request.
    auto running = std::async(std::launch::async, [&] { return create_archive(request, out()); });
    if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Release the writer side so that the hung call can end before the test fails.
        (void)run("sh -c 'exec 3>" + (src() / "pipe").string() + "' & sleep 1; sh -c 'exec 3>" +
                  (m_dir.path() / "pipe_source").string() + "' & sleep 1");
        FAIL() << "create_archive waits on a FIFO";
    }
    const auto manifest = running.get();
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_TRUE(manifest->skipped.empty());
    const auto entries = by_name(read_archive(out(), Codec::zstd));
    EXPECT_EQ(entries.count("0-src/pipe"), 0U);
    EXPECT_EQ(entries.count("0-src/before"), 1U);
    // The FIFO given as a source is still listed, even though it adds no entry and no skipped
    // record.
    EXPECT_EQ(manifest->sources.size(), 2U);
}

TEST_F(CreateArchive, TheReadLimitPacesTheFileData) {
    // Repeated letters compress to almost nothing, so the delay can only come from counting the
    // bytes read, not those written.
    write_file(src() / "a.bin", std::string(300'000, 'a'));
    write_file(src() / "b.bin", std::string(200'000, 'b'));
    ArchiveRequest request = make_request({src()}, jobs());
    request.read_limit_mb = 1.0;  // 1,000,000 bytes per second over both files
    const auto start = std::chrono::steady_clock::now();
    write_archive(request, out());
    // 500,000 bytes at 1,000,000 per second take about 0.5 s; 450 ms leaves some slack. There is
    // no upper bound, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

// --- differential ---------------------------------------------------------------------------

class Differential : public CreateArchive {
  protected:
    void SetUp() override {
        // Creates src() and jobs(), which the writes below need.
        CreateArchive::SetUp();
        write_file(src() / "same.txt", "unchanged");
        write_file(src() / "edited.txt", "AAAA");  // edited later, size and time kept
        write_file(src() / "grown.txt", "short");
        write_file(src() / "flagged.txt", "flag");
        // Set after writing, because a write moves the time. All four files share one time, so
        // later differences come from the edits below.
        for (const char* name : {"same.txt", "edited.txt", "grown.txt", "flagged.txt"}) {
            test::set_mtime(src() / name, 1'650'000'000);
        }
        // Taken between the two rounds of writes: the base describes the first contents, and the
        // folder then moves on.
        m_base = write_archive(make_request({src()}, jobs()), out("base.tar.zst"));
        // Changes only the manifest in memory, which is what differential() passes on; the base
        // archive on disk stays as written.
        for (FileEntry& entry : m_base.files) {
            if (entry.path == "0-src/flagged.txt") {
                entry.changed = true;  // it changed while the base read it: never reused
            }
        }
        // Four bytes again and the old time restored, so the change can be seen only by reading
        // the content.
        write_file(src() / "edited.txt", "BBBB");
        test::set_mtime(src() / "edited.txt", 1'650'000'000);
        // Grows from 5 to 10 bytes with the time restored, so the size alone gives it away.
        write_file(src() / "grown.txt", "longer now");
        test::set_mtime(src() / "grown.txt", 1'650'000'000);
        write_file(src() / "new.txt", "new");
    }

    // Archives the edited folder against m_base. The file name of the base is a label to be
    // recorded: the base was written as "base.tar.zst", and no file of the given name exists in
    // the test folder.
    Manifest differential(config::ChangeDetection mode) {
        ArchiveRequest request = make_request({src()}, jobs());
        request.base = ArchiveBase{.file_name = "web-20240305-143000.tar.zst", .manifest = m_base};
        request.change_detection = mode;
        return write_archive(request, out("diff.tar.zst"));
    }

    Manifest m_base;
};

TEST_F(Differential, MetadataModeTrustsSizeAndTime) {
    const Manifest manifest = differential(config::ChangeDetection::metadata);
    EXPECT_EQ(manifest.kind, BackupKind::diff);
    EXPECT_EQ(manifest.base, "web-20240305-143000.tar.zst");
    const auto files = files_of(manifest);
    const auto entries = by_name(read_archive(out("diff.tar.zst"), Codec::zstd));
    EXPECT_TRUE(files.at("0-src/same.txt").in_base);
    EXPECT_EQ(files.at("0-src/same.txt").sha256, test::hex_sha256("unchanged"));
    EXPECT_EQ(files.at("0-src/same.txt").mtime, 1'650'000'000);
    EXPECT_TRUE(files.at("0-src/edited.txt").in_base) << "same size and time: taken as unchanged";
    // The record takes its hash from the base, so it is that of "AAAA" although the disk now holds
    // "BBBB". This is the price of not reading the file.
    EXPECT_EQ(files.at("0-src/edited.txt").sha256, test::hex_sha256("AAAA"));
    EXPECT_FALSE(files.at("0-src/grown.txt").in_base);
    // Size, time and content all match the base; the changed flag alone forces it to be stored
    // again.
    EXPECT_FALSE(files.at("0-src/flagged.txt").in_base);
    EXPECT_FALSE(files.at("0-src/new.txt").in_base);
    // A reused file keeps its manifest record but has no tar entry, so its data must come from the
    // base archive.
    EXPECT_EQ(entries.count("0-src/same.txt"), 0U);
    EXPECT_EQ(entries.count("0-src/edited.txt"), 0U);
    EXPECT_EQ(entries.count("0-src/grown.txt"), 1U);
    EXPECT_EQ(entries.count("0-src/flagged.txt"), 1U);
    EXPECT_EQ(entries.count("0-src/new.txt"), 1U);
    // The total counts all five files: 9 + 4 + 10 + 4 + 3 = 30. The stored sum drops same.txt and
    // edited.txt, which leaves 17.
    EXPECT_EQ(manifest.total_bytes, 9U + 4 + 10 + 4 + 3);
    EXPECT_EQ(manifest.stored_bytes, 10U + 4 + 3);
}

TEST_F(Differential, ContentModeHashesFilesOfTheSameSize) {
    const Manifest manifest = differential(config::ChangeDetection::content);
    const auto files = files_of(manifest);
    const auto entries = by_name(read_archive(out("diff.tar.zst"), Codec::zstd));
    EXPECT_TRUE(files.at("0-src/same.txt").in_base);
    // The size matches the base, but the hash of "BBBB" does not, so the file is stored with its
    // new hash.
    EXPECT_FALSE(files.at("0-src/edited.txt").in_base);
    EXPECT_EQ(files.at("0-src/edited.txt").sha256, test::hex_sha256("BBBB"));
    EXPECT_EQ(entries.count("0-src/edited.txt"), 1U);
    EXPECT_EQ(entries.count("0-src/same.txt"), 0U);
    // The flag wins here too, even though hashing would find the same content.
    EXPECT_FALSE(files.at("0-src/flagged.txt").in_base);
    // edited.txt is now stored as well: 4 + 10 + 4 + 3 = 21, which is the total of 30 without the
    // 9 bytes of same.txt.
    EXPECT_EQ(manifest.stored_bytes, 4U + 10 + 4 + 3);
}

TEST_F(Differential, AContentChangeWithANewTimeIsStoredInMetadataMode) {
    // SetUp put the old time back; one second more is enough to differ. The size is still 4, so
    // the time alone decides.
    test::set_mtime(src() / "edited.txt", 1'650'000'001);
    const auto files = files_of(differential(config::ChangeDetection::metadata));
    EXPECT_FALSE(files.at("0-src/edited.txt").in_base);
    EXPECT_EQ(files.at("0-src/edited.txt").mtime, 1'650'000'001);
}

}  // namespace
}  // namespace vardok::archive
