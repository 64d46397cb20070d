/*
 * Restores deduplicated snapshots into a folder and checks what arrives there: contents, times,
 * modes, chosen sub paths, and the errors for a missing repository, index or chunk. The fixture
 * backs up one small tree before each of its tests. A test then restores that snapshot as it is,
 * or loads its index, alters the records and stores them through write_index as a further
 * snapshot. Altered records keep the chunk lists of the first backup, so no new data has to be
 * stored for them. The path splitting is also tested by itself, without a repository.
 */
#include "core/repo/dedup_restore.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/archive/restore.hpp"
#include "core/archive/verify.hpp"
#include "core/crypto/digest.hpp"
#include "tests/repo/dedup_support.hpp"

namespace vardok::repo::test {
namespace {

// Everything lies below one temporary folder: source, repository and target side by side, so tests
// can also look for files written next to the target.
class DedupRestore : public ::testing::Test {
  protected:
    // The entries are picked for the tests below: docs2 shares its first letters with docs, hollow
    // and empty have no content, ro.txt loses its write bits and link is a symlink. Times and
    // modes are set after the writes and before the backup, so that the index records them.
    DedupRestore() {
        write_bytes(source() / "top.txt", "top");
        write_bytes(source() / "docs" / "a.txt", "document a");
        write_bytes(source() / "docs" / "sub" / "big.bin", random_bytes(7 << 20, 21));
        write_bytes(source() / "docs2" / "x", "not below docs");
        write_bytes(source() / "docs" / "empty", "");
        fs::create_directories(source() / "docs" / "hollow");
        write_bytes(source() / "ro.txt", "read only");
        set_mtime(source() / "docs" / "a.txt", 1'500'000'000);
        set_mtime(source() / "docs" / "empty", 1'400'000'000);
        fs::permissions(source() / "ro.txt",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        fs::create_symlink("top.txt", source() / "link");
        m_created = backup_ok(request_for(repo(), {source()}));
    }

    fs::path source() const { return m_dir.path() / "data"; }
    fs::path repo() const { return m_dir.path() / "job"; }
    fs::path target() const { return m_dir.path() / "target"; }

    // Writes `index` as a further snapshot of the repository and returns its path.
    fs::path write_index(const Index& index, std::int64_t when) {
        // Only the index is written, so the chunks it names must already be in the repository. It
        // is encoded with that repository's chunk settings, or the restore could not read it back.
        // The time goes into the file name alone; the index keeps whatever it holds.
        auto handle = open_repo(repo(), std::nullopt, config::Compression::zstd, std::nullopt, false);
        EXPECT_TRUE(handle.has_value());
        std::string json;
        index_to_json(index, json);
        const auto container = encode_chunk(chunk_settings(*handle), crypto::as_bytes(json));
        EXPECT_TRUE(container.has_value());
        const fs::path path =
            repo() / archive::snapshot_file_name("job", at(when), archive::BackupKind::dedup,
                                                 archive::Codec::none, false);
        EXPECT_TRUE(write_file_atomic(path, *container).has_value());
        return path;
    }

    // Folders count as paths here too, so the expected sets must list the parents of a file as
    // well.
    std::set<std::string> restored_paths() const {
        std::set<std::string> out;
        for (const auto& [path, item] : tree_of(target())) {
            out.insert(path);
        }
        return out;
    }

    TempDir m_dir;
    CreatedSnapshot m_created;
};

TEST_F(DedupRestore, WholeSnapshotReproducesTheTree) {
    const auto counts = restore_from_repo(m_created.file.path, std::nullopt, target(), std::nullopt);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    // top.txt, ro.txt, docs2/x and the three files in docs; the link is not counted.
    EXPECT_EQ(counts->files, 6U);
    EXPECT_EQ(counts->bytes, m_created.manifest.total_bytes);

    auto expected = tree_of(source());
    expected.erase("link");  // links are recorded but not recreated
    std::map<std::string, TreeItem> restored;
    // A source is stored under its position and folder name, here 0-data, so the comparison starts
    // one level below the target.
    for (auto& [path, item] : tree_of(target() / "0-data")) {
        restored[path] = item;
    }
    EXPECT_EQ(restored, expected);
    // symlink_status looks at the link itself. A plain exists() would follow it, and a link with a
    // broken target would pass as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target() / "0-data" / "link")));
    EXPECT_FALSE(restored.at("ro.txt").writable);
    EXPECT_EQ(restored.at("docs/a.txt").mtime, 1'500'000'000);

    // Again over the first restore: the read-only file is replaced all the same.
    const auto again = restore_from_repo(m_created.file.path, std::nullopt, target(), std::nullopt);
    ASSERT_TRUE(again.has_value()) << again.error();
    // Equal counts show that the second restore writes each file again and does not leave out
    // those already in place.
    EXPECT_EQ(again->files, counts->files);
    EXPECT_EQ(again->bytes, counts->bytes);
    EXPECT_EQ(read_text(target() / "0-data" / "ro.txt"), "read only");
}

TEST_F(DedupRestore, SubPathSelectsAFolderOrAFileAndNothingBesideIt) {
    struct Case {
        std::string sub_path;
        std::set<std::string> paths;
        std::uint64_t files;
    };
    // Three files and two folders below 0-data/docs, the empty one included, and the parent 0-data
    // that has to be made on the way. docs2 must not appear.
    const std::set<std::string> docs = {"0-data",
                                        "0-data/docs",
                                        "0-data/docs/a.txt",
                                        "0-data/docs/sub",
                                        "0-data/docs/sub/big.bin",
                                        "0-data/docs/empty",
                                        "0-data/docs/hollow"};
    // Slashes at both ends are trimmed, however many, and a backslash between names works as a
    // separator. A leading backslash is not trimmed, so the last case matches nothing.
    // "0-data/doc" matches nothing either, because whole names are compared and not leading
    // letters. An empty selection is a success with no files.
    const std::vector<Case> cases = {
        {"0-data/docs", docs, 3},
        {"/0-data/docs/", docs, 3},
        {"//0-data/docs//", docs, 3},
        {"0-data\\docs", docs, 3},
        {"0-data/docs/a.txt", {"0-data", "0-data/docs", "0-data/docs/a.txt"}, 1},
        {"0-data/doc", {}, 0},
        {"\\0-data/docs", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub_path);
        // Without this, files of the case before would show up in restored_paths().
        fs::remove_all(target());
        const auto counts = restore_from_repo(m_created.file.path, std::nullopt, target(), c.sub_path);
        ASSERT_TRUE(counts.has_value()) << counts.error();
        EXPECT_EQ(counts->files, c.files);
        EXPECT_EQ(restored_paths(), c.paths);
    }
}

TEST_F(DedupRestore, HostileIndexPathsStayInsideTheTarget) {
    Index index = index_of(m_created.file.path);
    // A copy, not the pointer: clearing index.files below would leave a pointer into it dangling.
    const IndexFile model = *find_file(index, "0-data/top.txt");
    // Two folders that must be refused and one that is accepted after its "." is dropped. 420 is
    // 0644 in decimal.
    index.dirs = {IndexDir{.path = "../outside-dir", .mode = 420}, IndexDir{.path = "/abs-dir", .mode = 420},
                  IndexDir{.path = "ok/./dir", .mode = 420}};
    index.files.clear();
    for (const std::string& path : std::vector<std::string>{
             "../evil.txt", "a/../../x", "/abs.txt", "./dot.txt", "", "a/..", "..",
             std::string("nul\0byte", 8), "ok/./inner.txt", "ok//double.txt", "ok/trailing/"}) {
        // Each record differs from a good one in its path alone, so a file that is left out was
        // refused for that path. The length given with the nul name is needed, since the string
        // would otherwise end at the zero byte.
        IndexFile file = model;
        file.path = path;
        index.files.push_back(file);
    }
    const fs::path hostile = write_index(index, k_first_run + 1);

    // The target sits one level down in an otherwise empty folder, so that a path climbing out by
    // one ".." would leave a visible entry beside "t".
    const fs::path jail = m_dir.path() / "jail";
    const fs::path inner = jail / "t";
    const auto counts = restore_from_repo(hostile, std::nullopt, inner, std::nullopt);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    // Of eleven paths the three below ok/ are written. The other eight are passed over without
    // making the restore fail.
    EXPECT_EQ(counts->files, 3U);
    EXPECT_EQ(names_in(jail), (std::vector<std::string>{"t"}));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    EXPECT_FALSE(fs::exists("/abs-dir"));
    std::set<std::string> restored;
    for (const auto& [path, item] : tree_of(inner)) {
        restored.insert(path);
    }
    // The "." and the doubled slash disappear from the names, and "ok/trailing/" becomes an
    // ordinary file despite its last slash.
    EXPECT_EQ(restored,
              (std::set<std::string>{"ok", "ok/dir", "ok/inner.txt", "ok/double.txt", "ok/trailing"}));
    EXPECT_EQ(read_text(inner / "ok" / "trailing"), "top");
}

TEST_F(DedupRestore, LinksAlreadyInTheTargetAreNeverWrittenThrough) {
    const fs::path outside = m_dir.path() / "outside";
    // Bears the name of a file in the snapshot, so a restore that followed the link at 0-data
    // would overwrite exactly this one.
    write_bytes(outside / "top.txt", "must stay");
    fs::create_directories(target());
    fs::create_directory_symlink(outside, target() / "0-data");
    const auto through_folder = restore_from_repo(m_created.file.path, std::nullopt, target(), std::nullopt);
    // A link in place of a folder ends the restore with an error, as everything below it would
    // land outside the target.
    ASSERT_FALSE(through_folder.has_value());
    EXPECT_EQ(through_folder.error(), archive::k_unpack_outside);
    EXPECT_EQ(read_text(outside / "top.txt"), "must stay");

    // Removes the link only, not the folder it points to. The second half then tries a link in
    // place of a file.
    fs::remove(target() / "0-data");
    fs::create_directories(target() / "0-data");
    fs::create_symlink(outside / "top.txt", target() / "0-data" / "top.txt");
    const auto over_file = restore_from_repo(m_created.file.path, std::nullopt, target(), std::nullopt);
    ASSERT_TRUE(over_file.has_value()) << over_file.error();
    EXPECT_EQ(read_text(outside / "top.txt"), "must stay");
    // A link at the file's own place is no error: it is replaced by a regular file, and what it
    // pointed to keeps its content.
    EXPECT_FALSE(fs::is_symlink(target() / "0-data" / "top.txt"));
    EXPECT_EQ(read_text(target() / "0-data" / "top.txt"), "top");
}

TEST_F(DedupRestore, TimesAndModesFollowTheIndex) {
    Index index = index_of(m_created.file.path);
    // Copied before the list is cleared. Its chunks serve all four records below, which differ
    // only in path, time and mode.
    IndexFile model = *find_file(index, "0-data/top.txt");
    index.dirs.clear();
    index.files.clear();
    // 420 is 0644 and 292 is 0444 in decimal, so the third file has no write bit, while 0600 still
    // lets the owner write.
    for (const auto& [path, mtime, mode] :
         {std::tuple{"negative", std::int64_t{-5}, 420U}, std::tuple{"no-mode", std::int64_t{7}, 0U},
          std::tuple{"read-only", std::int64_t{1'000}, 292U},
          std::tuple{"odd-mode", std::int64_t{9}, 0600U}}) {
        IndexFile file = model;
        file.path = path;
        file.mtime = mtime;
        file.mode = mode;
        index.files.push_back(file);
    }
    const auto counts =
        restore_from_repo(write_index(index, k_first_run + 1), std::nullopt, target(), std::nullopt);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    const auto tree = tree_of(target());
    // A time before the epoch is set to 0 instead of being passed on as negative.
    EXPECT_EQ(tree.at("negative").mtime, 0);
    EXPECT_TRUE(tree.at("negative").writable);
    EXPECT_EQ(tree.at("no-mode").mtime, 7);
    // Mode 0 does not take the write permission away, although it has no write bit either; compare
    // 0444 in the next check.
    EXPECT_TRUE(tree.at("no-mode").writable);
    EXPECT_FALSE(tree.at("read-only").writable);
    EXPECT_TRUE(tree.at("odd-mode").writable);
}

// An index whose chunk list does not make up the file it records: the files are written as the
// chunks give them, and each one that differs in size or digest is named, in index order.
TEST_F(DedupRestore, FilesThatDifferFromTheirRecordAreNamed) {
    Index index = index_of(m_created.file.path);
    const IndexFile model = *find_file(index, "0-data/top.txt");
    index.dirs.clear();
    index.links.clear();
    IndexFile good = model;
    good.path = "good";
    IndexFile wrong_digest = model;
    wrong_digest.path = "wrong-digest";
    // Size and chunks stay right here, so only the digest can give this file away.
    wrong_digest.sha256 = std::string(64, '0');
    IndexFile wrong_size = model;
    wrong_size.path = "wrong-size";
    // Records 4 bytes where the chunks give the 3 of "top". The digest still fits, so the size
    // alone must be enough to name the file.
    wrong_size.size += 1;
    // Deliberately not in alphabetical order: the expected list starts with wrong-size, which
    // sorting by name would put last.
    index.files = {wrong_size, good, wrong_digest};
    fs::path partial;
    const auto counts = restore_from_repo(write_index(index, k_first_run + 1), std::nullopt, target(),
                                          std::nullopt, &partial);
    ASSERT_TRUE(counts.has_value()) << counts.error();
    EXPECT_EQ(counts->mismatched, (std::vector<std::string>{"wrong-size", "wrong-digest"}));
    // Files that differ are counted like the good one. With folders and links cleared, entries
    // comes to the same 3.
    EXPECT_EQ(counts->files, 3u);
    EXPECT_EQ(counts->entries, 3u);
    EXPECT_EQ(read_text(target() / "wrong-digest"), "top");
    // Differences do not stop the restore, so there is no file it stopped in.
    EXPECT_TRUE(partial.empty());
}

TEST_F(DedupRestore, AMissingChunkStopsTheRestoreAndKeepsWhatWasWritten) {
    const Index index = index_of(m_created.file.path);
    const IndexFile* big = find_file(index, "0-data/docs/sub/big.bin");
    ASSERT_NE(big, nullptr);
    // The last chunk, so that the gap comes at the end of the file and any chunks before it can
    // still be written.
    const ChunkId lost = big->chunks.back();
    fs::remove(chunk_path(repo(), lost));
    std::set<ChunkId> elsewhere;
    fs::path partial;
    const auto counts =
        restore_from_repo(m_created.file.path, std::nullopt, target(), std::nullopt, &partial);
    ASSERT_FALSE(counts.has_value());
    // The message carries the first 12 hex digits of the chunk id, followed by further detail that
    // is not compared.
    EXPECT_TRUE(
        counts.error().starts_with("data chunk " + chunk_id_hex(lost).substr(0, 12) + " is missing: "))
        << counts.error();
    EXPECT_EQ(partial, target() / big->path);
    // Files before big.bin in index order are complete.
    for (const IndexFile& file : index.files) {
        // Compares addresses: big points into index.files, so the loop has to go by reference over
        // that same unchanged index. Only the files ahead of big.bin are checked, since the
        // restore never got to the later ones.
        if (&file == big) {
            break;
        }
        EXPECT_EQ(read_text(target() / file.path).size(), file.size) << file.path;
    }
}

TEST_F(DedupRestore, RepositoryAndIndexErrorsComeFirst) {
    const auto no_repo = restore_from_repo(m_dir.path() / "nowhere" / "job-20240101-000000.snap",
                                           std::nullopt, target(), std::nullopt);
    // The repository description is looked for in the snapshot's own folder and before the
    // snapshot, so its path is the one in the error.
    ASSERT_FALSE(no_repo.has_value());
    EXPECT_EQ(no_repo.error(),
              (m_dir.path() / "nowhere" / "repo.json").string() + ": No such file or directory (os error 2)");
    const auto no_index =
        restore_from_repo(repo() / "job-20240101-000000.snap", std::nullopt, target(), std::nullopt);
    // Here the repository opens, and the error names the snapshot file itself.
    ASSERT_FALSE(no_index.has_value());
    EXPECT_EQ(no_index.error(),
              (repo() / "job-20240101-000000.snap").string() + ": No such file or directory (os error 2)");
    const auto with_key =
        restore_from_repo(m_created.file.path, std::string("a passphrase"), target(), std::nullopt);
    ASSERT_FALSE(with_key.has_value());
    // A passphrase given for a plain repository is refused, not ignored.
    EXPECT_NE(with_key.error().find("different encryption setting"), std::string::npos);
    // None of the three attempts may create the target: it is touched only once the repository and
    // the index have been read.
    EXPECT_FALSE(fs::exists(target()));
}

TEST(SafeIndexPath, OrdinaryNamesOnly) {
    using Parts = std::vector<std::string_view>;
    // Only "/" separates names. A "." after the first name and a trailing slash are dropped, while
    // a backslash is an ordinary character, so "a\..\b" is one single name that cannot climb. "C:"
    // is a plain name as well.
    EXPECT_EQ(safe_index_path("a/b"), (Parts{"a", "b"}));
    EXPECT_EQ(safe_index_path("a/./b/"), (Parts{"a", "b"}));
    EXPECT_EQ(safe_index_path("a\\..\\b"), (Parts{"a\\..\\b"}));
    EXPECT_EQ(safe_index_path("C:/x"), (Parts{"C:", "x"}));
    // Refused as a whole, not repaired: no name at all, a leading slash or ".", and ".." at any
    // place, even in "a/../b", which would stay inside.
    for (const std::string_view bad : {"", "/a", "./a", "a/../b", "..", "a/..", "/", "."}) {
        EXPECT_FALSE(safe_index_path(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace vardok::repo::test
