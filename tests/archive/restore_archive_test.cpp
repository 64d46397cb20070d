/*
 * Unpacks archives into temporary folders and compares the resulting trees, counts, modes and
 * times with what went in. The archives come from three makers: GNU tar, the project's own writer,
 * and TarMaker for entries that need exact control. restore_snapshot gets a list of snapshots and
 * an index into it, because a differential needs its full backup from the same list; restore_one
 * covers the case of a single full one. Trees are compared as maps from relative path to a short
 * text, "d" for a folder and "f:" plus the content for a file, with " ro" added when it is
 * read-only.
 */
#include "core/archive/restore.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/archive/archive_writer.hpp"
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
using Tree = std::map<std::string, std::string>;

// A failed lookup is recorded as a test failure and gives -1, since ASSERT can't be used in a
// function that returns a value.
std::int64_t mtime_of(const fs::path& path) {
    const auto info = platform::file_info(path, false);
    EXPECT_TRUE(info.has_value()) << path;
    return info ? info->mtime : -1;
}

// The list holds this snapshot alone and no key is passed, so it suits unencrypted full backups; a
// differential would not find its base here.
Result<RestoreCounts> restore_one(const SnapshotFile& snapshot, const fs::path& target,
                                  const std::optional<std::string>& sub_path = std::nullopt) {
    const std::vector<SnapshotFile> list{snapshot};
    return restore_snapshot(list, 0, std::nullopt, target, sub_path);
}

// --- GNU tar as the maker --------------------------------------------------------------------

class GnuTarRestores : public ::testing::TestWithParam<const char*> {};

// Compares with a tree packed by an independent tool, so that a mistake shared by the project's
// writer and reader can't hide. The gnu and pax formats store long names in different ways, and
// both have to be read.
TEST_P(GnuTarRestores, TheTreeComesBackAsItWas) {
    const TempDir temp;
    const fs::path src = temp.path() / "src";
    const fs::path top = src / "0-data";
    // 144 characters here, 141 for the nested folders and 160 for the link target further down:
    // each is past the 100 bytes that a tar header has for a name or a link target.
    const std::string long_name = std::string(140, 'n') + ".txt";
    const std::string deep = std::string(70, 'a') + "/" + std::string(70, 'b');
    fs::create_directories(top / deep);
    fs::create_directories(top / "empty-folder");
    fs::create_directories(top / "Données");
    test::write_file(top / "plain.txt", "hello");
    test::write_file(top / "empty", "");
    test::write_file(top / long_name, "long");
    test::write_file(top / deep / "deep.txt", "deep");
    test::write_file(top / "Données" / "日本.txt", "unicode");
    test::write_file(top / "ro.txt", "read only");
    test::write_file(top / "epoch.txt", "epoch");
    fs::permissions(top / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink("plain.txt", top / "link");
    fs::create_symlink(std::string(160, 't'), top / "longlink");
    // tar stores the second name of a file as a link entry without data. The restore has to join
    // the two names again, which fs::equivalent checks below.
    fs::create_hard_link(top / "plain.txt", top / "hard");
    ASSERT_EQ(test::run("touch -d @1600000000 " + test::quoted(top / "plain.txt") + " " +
                        test::quoted(top / deep / "deep.txt")),
              0);
    // Time 0 is set on purpose, to meet the rule that it is restored as 1.
    ASSERT_EQ(test::run("touch -d @0 " + test::quoted(top / "epoch.txt")), 0);

    const fs::path folder = temp.path() / "backups";
    fs::create_directories(folder);
    const Bytes tar = test::gnu_tar(src, std::string("--format=") + GetParam(), {"0-data"});
    const SnapshotFile snapshot = test::write_snapshot(folder, 1, BackupKind::full, Codec::zstd, false, tar);

    const fs::path target = temp.path() / "target";
    const auto counts = restore_one(snapshot, target);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->files, 7u);  // the hard link is not a file entry
    // hello, long, deep, unicode, read only and epoch, 34 bytes in all; the empty file adds a
    // seventh to the count but no bytes.
    EXPECT_EQ(counts->bytes, 5u + 4 + 4 + 7 + 9 + 5);
    EXPECT_EQ(test::tree_of(target), test::tree_of(src));
    EXPECT_TRUE(fs::equivalent(target / "0-data" / "plain.txt", target / "0-data" / "hard"));
    EXPECT_EQ(mtime_of(target / "0-data" / "plain.txt"), 1'600'000'000);
    EXPECT_EQ(mtime_of(target / "0-data" / deep / "deep.txt"), 1'600'000'000);
    EXPECT_EQ(mtime_of(target / "0-data" / "epoch.txt"), 1);  // 0 is taken as 1
}

INSTANTIATE_TEST_SUITE_P(Formats, GnuTarRestores, ::testing::Values("gnu", "pax"));

// --- archives of the writer ------------------------------------------------------------------

struct CodecCase {
    Codec codec;
    bool encrypted;
};

class WrittenArchivesRestore : public ::testing::TestWithParam<CodecCase> {};

TEST_P(WrittenArchivesRestore, GiveBackEverySourceUnderItsTopFolder) {
    const TempDir temp;
    const fs::path data = temp.path() / "data";
    const fs::path www = temp.path() / "www";
    fs::create_directories(data / "docs");
    fs::create_directories(www / "site" / "empty");
    test::write_file(data / "docs" / "a.txt", "alpha");
    test::write_file(data / "docs" / (std::string(130, 'x') + ".txt"), "long name");
    test::write_file(data / "ro.txt", "read only");
    fs::permissions(data / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    test::write_file(www / "site" / "index.html", "<html>");
    fs::create_symlink("site/index.html", www / "home");

    const fs::path folder = temp.path() / "backups";
    fs::create_directories(folder);
    ArchiveRequest request = test::make_request({data, www}, folder);
    request.codec = GetParam().codec;
    // Needed twice, by the writer through the request and by restore_snapshot; it stays empty for
    // the unencrypted cases.
    std::optional<std::string> key;
    if (GetParam().encrypted) {
        key = std::string(test::k_passphrase);
        request.passphrase = key;
    }
    const std::string name =
        snapshot_file_name("web", request.created, BackupKind::full, request.codec, GetParam().encrypted);
    const Manifest manifest = test::write_archive(request, folder / name);
    const auto listed = list_snapshots(folder, "web");
    ASSERT_TRUE(listed.has_value() && listed->size() == 1u);

    // Neither of the two levels exists yet, so the restore has to create the target with its
    // parents.
    const fs::path target = temp.path() / "restored" / "below";
    const auto counts = restore_snapshot(*listed, 0, key, target, std::nullopt);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    // a.txt, the long name, ro.txt and index.html. The symlink home is restored but not counted.
    EXPECT_EQ(counts->files, 4u);
    EXPECT_EQ(counts->bytes, manifest.total_bytes);
    EXPECT_EQ(test::tree_of(target / "0-data"), test::tree_of(data));
    EXPECT_EQ(test::tree_of(target / "1-www"), test::tree_of(www));
    EXPECT_EQ(mtime_of(target / "0-data" / "docs" / "a.txt"), mtime_of(data / "docs" / "a.txt"));
    EXPECT_EQ(mtime_of(target / "1-www" / "site" / "index.html"), mtime_of(www / "site" / "index.html"));
    // The full listing shows what the tree comparisons can't: nothing else lies beside the two top
    // folders, so the manifest entry was not unpacked. It also proves that the empty folder is
    // kept.
    EXPECT_EQ(test::paths_below(target), (std::vector<std::string>{
                                             "0-data",
                                             "0-data/docs",
                                             "0-data/docs/a.txt",
                                             "0-data/docs/" + std::string(130, 'x') + ".txt",
                                             "0-data/ro.txt",
                                             "1-www",
                                             "1-www/home",
                                             "1-www/site",
                                             "1-www/site/empty",
                                             "1-www/site/index.html",
                                         }));
}

INSTANTIATE_TEST_SUITE_P(Codecs, WrittenArchivesRestore,
                         ::testing::Values(CodecCase{Codec::none, false}, CodecCase{Codec::gzip, false},
                                           CodecCase{Codec::zstd, false}, CodecCase{Codec::zstd, true}));

// --- entries and their attributes ------------------------------------------------------------

TEST(RestoreSnapshot, AttributesOfFilesAndTheManifestEntry) {
    const TempDir temp;
    TarMaker m;
    m.folder("0-data/")
        .file("0-data/ro", "r", 0444)
        .file("0-data/rw", "w", 0644)
        .file("0-data/zero", "z", 0644, 0);
    // The manifest lists no files, yet all three are expected back: a full backup is restored from
    // its entries, not from this list.
    m.manifest(test::make_manifest(BackupKind::full, {})).end();
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, m.bytes());
    const fs::path target = temp.path() / "t";
    ASSERT_TRUE(restore_one(snapshot, target).has_value());
    EXPECT_EQ(test::tree_of(target),
              (Tree{{"0-data", "d"}, {"0-data/ro", "f:r ro"}, {"0-data/rw", "f:w"}, {"0-data/zero", "f:z"}}));
    // The mode is compared exactly, as the " ro" mark would not tell 0444 from another read-only
    // mode.
    EXPECT_EQ(fs::status(target / "0-data" / "ro").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The time TarMaker gives when none is passed. The entry named zero passes 0 and must come
    // back as 1.
    EXPECT_EQ(mtime_of(target / "0-data" / "rw"), 1'700'000'000);
    EXPECT_EQ(mtime_of(target / "0-data" / "zero"), 1);
}

TEST(RestoreSnapshot, ExistingFilesAndLinksAreReplacedAndFoldersKept) {
    const TempDir temp;
    const fs::path target = temp.path() / "t";
    fs::create_directories(target / "0-data" / "keep");
    test::write_file(target / "0-data" / "keep" / "other", "stays");
    // Longer than the new content and made read-only below, so writing over it in place would fail
    // or leave old bytes behind the new ones.
    test::write_file(target / "0-data" / "file", "old content, longer than the new one");
    fs::permissions(target / "0-data" / "file", fs::perms::owner_read);
    const fs::path aside = temp.path() / "aside";
    test::write_file(aside, "not to be written through");
    // Opening this path for writing would follow the link and change the file aside. The link
    // itself has to be replaced by a plain file, and the last check of the test confirms that
    // aside is untouched.
    fs::create_symlink(aside, target / "0-data" / "was-link");
    TarMaker m;
    m.folder("0-data/")
        .folder("0-data/keep/")
        .file("0-data/file", "new")
        .file("0-data/was-link", "plain")
        .end();
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, m.bytes());
    ASSERT_TRUE(restore_one(snapshot, target).has_value());
    EXPECT_EQ(test::tree_of(target), (Tree{{"0-data", "d"},
                                           {"0-data/file", "f:new"},
                                           {"0-data/keep", "d"},
                                           {"0-data/keep/other", "f:stays"},
                                           {"0-data/was-link", "f:plain"}}));
    EXPECT_EQ(test::read_file(aside), "not to be written through");
}

// The entry for 0-data/g comes after the read-only folders 0-data and 0-data/sub. If a folder got
// its mode as soon as its entry was read, the files below could not be created, so the modes have
// to wait until the contents are in place.
TEST(RestoreSnapshot, ReadOnlyFoldersGetTheirContentsFirst) {
    const TempDir temp;
    TarMaker m;
    m.folder("0-data/", 0555).folder("0-data/sub/", 0555).file("0-data/sub/f", "inside", 0444);
    m.file("0-data/g", "also inside").end();
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, m.bytes());
    const fs::path target = temp.path() / "t";
    ASSERT_TRUE(restore_one(snapshot, target).has_value());
    EXPECT_EQ(test::tree_of(target), (Tree{{"0-data", "d ro"},
                                           {"0-data/g", "f:also inside"},
                                           {"0-data/sub", "d ro"},
                                           {"0-data/sub/f", "f:inside ro"}}));
    // Removing the tree (as the restore test does) hands write permission back first.
    ASSERT_TRUE(platform::remove_tree(target).has_value());
    EXPECT_FALSE(fs::exists(target));
}

// --- sub-paths ------------------------------------------------------------------------------

TEST(RestoreSnapshot, BelowASubPath) {
    const TempDir temp;
    TarMaker m;
    m.folder("0-data/").folder("0-data/docs/").file("0-data/docs/a.txt", "a").folder("0-data/docs/in/");
    m.file("0-data/docs/in/b.txt", "b").folder("0-data/docs2/").file("0-data/docs2/x", "x");
    m.file("0-data/top.txt", "t").folder("1-www/").file("1-www/docs", "w").end();
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::gzip, false, m.bytes());
    const Tree docs{{"0-data", "d"},
                    {"0-data/docs", "d"},
                    {"0-data/docs/a.txt", "f:a"},
                    {"0-data/docs/in", "d"},
                    {"0-data/docs/in/b.txt", "f:b"}};
    struct Case {
        std::optional<std::string> sub_path;
        Tree tree;
        std::uint64_t files;
    };
    // Parents of a match are created even though they don't match themselves, as in the row for
    // b.txt. A path that matches nothing is no error: 0-data/doc gives 0 files and an empty tree.
    // "/" means no filter, so all five files come back.
    const Case cases[] = {
        {"/0-data/docs/", docs, 2},
        {"0-data\\docs", docs, 2},
        {"0-data/docs/in/b.txt",
         {{"0-data", "d"}, {"0-data/docs", "d"}, {"0-data/docs/in", "d"}, {"0-data/docs/in/b.txt", "f:b"}},
         1},
        {"0-data/doc", {}, 0},
        {"/", {}, 5},
    };
    // Each case gets its own target, t0 to t4, so that nothing left by one case can show up in the
    // tree of the next.
    int n = 0;
    for (const Case& c : cases) {
        const fs::path target = temp.path() / ("t" + std::to_string(n++));
        const auto counts = restore_one(snapshot, target, c.sub_path);
        ASSERT_TRUE(counts.has_value()) << counts.error();
        EXPECT_EQ(counts->files, c.files) << *c.sub_path;
        // The row for "/" leaves its tree empty as a shorthand and is judged by its count alone.
        if (c.sub_path != "/") {
            EXPECT_EQ(test::tree_of(target), c.tree) << *c.sub_path;
        }
    }
}

// --- differentials --------------------------------------------------------------------------

struct Chain {
    // In the order of the file names' numbers, with the differential last. Its index is 3, or 2
    // when make_chain has taken out the base.
    std::vector<SnapshotFile> list;
    Manifest diff_manifest;
};

// full 1 (old), full 2 (the base), full 3 (newer than the base), then the differential of full 2.
Chain make_chain(const fs::path& folder, bool keep_base, bool sidecar) {
    // Each content ends in the number of its backup, so a restored "a2" tells that it came from
    // full 2 and from no other.
    const auto full = [&](int n, const std::string& v) {
        TarMaker m;
        m.folder("0-data/").file("0-data/a", "a" + v).file("0-data/b", "b" + v).file("0-data/c", "c" + v);
        m.manifest(test::make_manifest(BackupKind::full, {test::file_entry("0-data/a", "a" + v),
                                                          test::file_entry("0-data/b", "b" + v),
                                                          test::file_entry("0-data/c", "c" + v)}))
            .end();
        return test::write_snapshot(folder, n, BackupKind::full, Codec::zstd, false, m.bytes());
    };
    Chain chain;
    chain.list.push_back(full(1, "1"));
    chain.list.push_back(full(2, "2"));
    chain.list.push_back(full(3, "3"));
    // Since full 2: a unchanged, b changed, c deleted, d new.
    chain.diff_manifest =
        test::make_manifest(BackupKind::diff,
                            {test::file_entry("0-data/a", "a2", true), test::file_entry("0-data/b", "b4"),
                             test::file_entry("0-data/d", "d4")},
                            chain.list[1].name, Codec::zstd);
    TarMaker m;
    // The archive holds just the changed b and the new d. The unchanged a is listed in the
    // manifest as being in the base, and c is not listed at all.
    m.folder("0-data/").file("0-data/b", "b4").file("0-data/d", "d4").manifest(chain.diff_manifest).end();
    chain.list.push_back(test::write_snapshot(folder, 4, BackupKind::diff, Codec::zstd, false, m.bytes()));
    if (sidecar) {
        test::write_sidecar(chain.list.back(), chain.diff_manifest);
    }
    // The base goes from the disk and from the list, which leaves full 1, full 3 and the
    // differential; the later entries move down by one.
    if (!keep_base) {
        fs::remove(chain.list[1].path);
        chain.list.erase(chain.list.begin() + 1);
    }
    return chain;
}

TEST(RestoreDifferential, OnTopOfTheFullBackupItNames) {
    // The manifest of the differential is read from the sidecar in one round and from inside the
    // archive in the other. The result has to be the same.
    for (const bool sidecar : {false, true}) {
        const TempDir temp;
        const Chain chain = make_chain(temp.path(), true, sidecar);
        const fs::path target = temp.path() / "t";
        const auto counts = restore_snapshot(chain.list, 3, std::nullopt, target, std::nullopt);
        ASSERT_TRUE(counts.has_value()) << counts.error();
        // a comes from the base, b and d from the differential, two bytes each. The c of the base
        // is not restored, because the manifest of the differential no longer lists it.
        EXPECT_EQ(counts->files, 3u);
        EXPECT_EQ(counts->bytes, 6u);
        EXPECT_EQ(test::tree_of(target),
                  (Tree{{"0-data", "d"}, {"0-data/a", "f:a2"}, {"0-data/b", "f:b4"}, {"0-data/d", "f:d4"}}));
    }
}

// The file asked for lies in the base alone, so the filter has to reach the entries taken from
// there as well as those of the differential.
TEST(RestoreDifferential, BelowASubPath) {
    const TempDir temp;
    const Chain chain = make_chain(temp.path(), true, false);
    const fs::path target = temp.path() / "t";
    const auto counts = restore_snapshot(chain.list, 3, std::nullopt, target, std::string("0-data/a"));
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(test::tree_of(target), (Tree{{"0-data", "d"}, {"0-data/a", "f:a2"}}));
}

// Full 3 is newer and holds files of the same names, but the differential names full 2, and mixing
// in another would give a state that never existed. The base must therefore be found before the
// first file is written.
TEST(RestoreDifferential, WithoutItsBaseFailsAndWritesNothingEvenWhenAnotherFullIsThere) {
    const TempDir temp;
    const Chain chain = make_chain(temp.path(), false, false);
    ASSERT_EQ(chain.list.size(), 3u);
    const fs::path target = temp.path() / "t" / "u";
    const auto counts = restore_snapshot(chain.list, 2, std::nullopt, target, std::nullopt);
    ASSERT_FALSE(counts.has_value());
    EXPECT_EQ(counts.error(), tf("archive.base_missing", {{"name", chain.list[2].name}}));
    // The literal text pins the catalogue's wording. The name in it is that of the differential,
    // not of the base that is gone.
    EXPECT_EQ(counts.error(),
              "the full backup that job-20240101-000004.diff.tar.zst depends on was not found");
    // The target folder itself may already have been made when the error is found; it just has to
    // be empty.
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(test::paths_below(target), std::vector<std::string>{});
}

TEST(RestoreDifferential, RoundTripThroughTheWriter) {
    const TempDir temp;
    const fs::path data = temp.path() / "data";
    fs::create_directories(data);
    test::write_file(data / "same", "same");
    test::write_file(data / "changes", "before");
    test::write_file(data / "goes", "gone later");
    const fs::path folder = temp.path() / "backups";
    fs::create_directories(folder);

    ArchiveRequest request = test::make_request({data}, folder);
    const std::string full_name =
        snapshot_file_name("web", request.created, BackupKind::full, request.codec, false);
    const Manifest full = test::write_archive(request, folder / full_name);

    test::write_file(data / "changes", "after, and longer");
    fs::remove(data / "goes");
    test::write_file(data / "new", "new");
    // An hour later, so the differential gets a name and a time of its own and is the second of
    // the two listed.
    request.created.utc_seconds += 3600;
    // The base is given by name and manifest: the name is what the restore later looks for in the
    // list, and the manifest tells the writer what the full backup holds.
    request.base = ArchiveBase{full_name, full};
    const std::string diff_name =
        snapshot_file_name("web", request.created, BackupKind::diff, request.codec, false);
    const Manifest diff = test::write_archive(request, folder / diff_name);
    ASSERT_EQ(diff.kind, BackupKind::diff);

    const auto listed = list_snapshots(folder, "web");
    ASSERT_TRUE(listed.has_value() && listed->size() == 2u);
    const fs::path target = temp.path() / "t";
    const auto counts = restore_snapshot(*listed, 1, std::nullopt, target, std::nullopt);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    // data now stands as it was when the differential was made, so a match means that the change
    // and the new file arrived and the deleted one did not come back from the full backup.
    EXPECT_EQ(test::tree_of(target / "0-data"), test::tree_of(data));
}

}  // namespace
}  // namespace vardok::archive
