// Verification, restore and the restore test of a deduplicated snapshot on 2 and 8 workers give
// what the one-thread run gives: the same report or error, the same first problem, the same bytes,
// times and modes written, and on a failure the same files left behind, with damage in the middle
// of the snapshot (missing, foreign and unreadable chunks, masked ones included).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/restore.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/verify.hpp"
#include "core/crypto/digest.hpp"
#include "tests/repo/dedup_support.hpp"
#include "tests/support/outcome.hpp"

namespace vardok::repo::test {
namespace {

// Appends words until size is reached and then cuts the last one, so the length is exact. A word
// takes six to eight bytes ("word", one to three digits, a separator), so the loop uses fewer
// random numbers than size / 4 + 8 asks for; the + 8 keeps the divisor above zero for sizes below
// 4.
std::string text_bytes(std::size_t size, std::uint64_t seed) {
    const std::vector<std::uint8_t> random = random_bytes(size / 4 + 8, seed);
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        out += "word" + std::to_string(random[i % random.size()]) + ((i % 9 == 0) ? "\n" : " ");
    }
    out.resize(size);
    return out;
}

// Many small files (enough steps for the workers to pay), files of several chunks, two of them
// sharing their chunks, compressible text, empty and read-only files.
void make_tree(const fs::path& root) {
    // Sizes run from 50 to 65,109 bytes (50 + 89 * 731), each with its own seed. The folder is i %
    // 5, which is why damage() looks for s47 in d2 and s54 in d4; another modulus would move the
    // paths named there.
    for (int i = 0; i < 90; ++i) {
        write_bytes(root / "a" / ("d" + std::to_string(i % 5)) / ("s" + std::to_string(i)),
                    text_bytes(50 + static_cast<std::size_t>(i) * 731, static_cast<std::uint64_t>(i)));
    }
    // Same size and seed as big1-copy below, hence the same bytes, so one chunk file serves two
    // records.
    write_bytes(root / "a" / "big1", random_bytes(5 << 20, 1));
    write_bytes(root / "b" / "big1-copy", random_bytes(5 << 20, 1));
    write_bytes(root / "b" / "text", text_bytes(3 << 20, 5));
    write_bytes(root / "b" / "empty", "");
    write_bytes(root / "b" / "deep" / "er" / "mid", random_bytes(1 << 20, 8));
    write_bytes(root / "b" / "ro", "read-only");
    fs::permissions(root / "b" / "ro", fs::perms::owner_write, fs::perm_options::remove);
    // One seed for all forty, but lengths from 10 to 49 bytes, so no two of these files are equal.
    for (int i = 0; i < 40; ++i) {
        write_bytes(root / "c" / ("t" + std::to_string(i)), text_bytes(10 + static_cast<std::size_t>(i), 99));
    }
}

using vardok::test::first_difference;
using vardok::test::Outcome;
using vardok::test::outcome_of;

// Flattens a restore into comparable text. The stopping point is given relative to the target
// because each worker count restores into its own folder, and absolute paths would differ for that
// reason alone. Mismatched paths keep the order they were reported in, so a change of order
// between runs counts as a difference too.
Outcome outcome_of(const Result<archive::RestoreCounts>& counts, const fs::path& partial, const fs::path& target) {
    if (!counts) {
        return Outcome{false, counts.error() + " | partial " + fs::relative(partial, target).generic_string()};
    }
    std::string text = std::to_string(counts->files) + " files " + std::to_string(counts->bytes) + " bytes " +
                       std::to_string(counts->entries) + " entries\n";
    for (const std::string& path : counts->mismatched) {
        text += path + "\n";
    }
    return Outcome{true, text};
}

// Kinds of harm done to a finished backup. Chunk files are removed, swapped or made unreadable;
// wrong_record leaves the chunks alone and changes the index instead.
enum class Damage { none, missing, foreign, masked_unreadable, unreadable, wrong_record };

struct DamageCase {
    const char* name;
    Damage damage;
};

// The source tree is built once per test instance and stays unchanged, while the repository is
// thrown away and made again for each passphrase setting.
class DedupReadsParallel : public ::testing::TestWithParam<DamageCase> {
  protected:
    DedupReadsParallel() { make_tree(source()); }

    fs::path source() const { return m_dir.path() / "data"; }
    fs::path repo() const { return m_dir.path() / "job"; }

    // Takes the snapshot from the listing instead of the backup's own result, as the archive
    // functions are given listed entries. The repository must hold no earlier snapshot, since
    // exactly one is expected.
    archive::SnapshotFile backup(const std::optional<std::string>& passphrase) {
        auto request = request_for(repo(), {source()});
        request.passphrase = passphrase;
        (void)backup_ok(request);
        auto listed = archive::list_snapshots(repo(), "job");
        EXPECT_TRUE(listed.has_value() && listed->size() == 1);
        return listed->at(0);
    }

    // n counts from 0, so 1 means the second chunk. The size check also guards the tree: a file
    // that no longer splits into enough chunks fails here with its path.
    ChunkId chunk_of(const Index& index, std::string_view path, std::size_t n) {
        const IndexFile* file = find_file(index, path);
        EXPECT_NE(file, nullptr) << path;
        EXPECT_GT(file->chunks.size(), n) << path;
        return file->chunks.at(n);
    }

    // A chunk file that is there and cannot be read, even by root: a folder in its place.
    void make_unreadable(const ChunkId& id) {
        // The file has to go first, as a folder cannot be created over it. Permission bits would
        // not do, because root reads past them; reading a folder fails for root as well, with the
        // "Is a directory" error expected further down.
        fs::remove(chunk_path(repo(), id));
        fs::create_directories(chunk_path(repo(), id));
    }

    void damage(Damage kind, const archive::SnapshotFile& snapshot, const std::optional<std::string>& passphrase) {
        // The index is read before anything is damaged, and every chunk is looked up in this copy,
        // so removing one chunk does not hinder finding the next.
        const Index index = index_of(snapshot.path, passphrase);
        switch (kind) {
            case Damage::none:
                break;
            case Damage::missing:
                // The second chunk of two files that share it, in the middle of the snapshot.
                fs::remove(chunk_path(repo(), chunk_of(index, "0-data/a/big1", 1)));
                break;
            case Damage::foreign: {
                const fs::path replaced = chunk_path(repo(), chunk_of(index, "0-data/a/d2/s47", 0));
                // Overwriting opens the existing file for writing, which a read-only chunk file
                // would refuse to an ordinary user.
                fs::permissions(replaced, fs::perms::owner_write, fs::perm_options::add);
                // The replacement is a whole container from the same repository, only with another
                // file's content. It is there and can be read, so the harm shows only when the
                // content is checked against the chunk that was asked for.
                fs::copy_file(chunk_path(repo(), chunk_of(index, "0-data/a/d3/s48", 0)), replaced,
                              fs::copy_options::overwrite_existing);
                break;
            }
            case Damage::masked_unreadable:
                // The first chunk missing: the file is a problem and its later, unreadable chunk
                // is never read by the one-thread run, so it must not end the parallel one either.
                fs::remove(chunk_path(repo(), chunk_of(index, "0-data/b/text", 0)));
                make_unreadable(chunk_of(index, "0-data/b/text", 1));
                break;
            case Damage::unreadable:
                // A problem first, then an unreadable chunk that ends the verification, then more.
                fs::remove(chunk_path(repo(), chunk_of(index, "0-data/a/d1/s21", 0)));
                // This read error must decide the outcome at any worker count, even if a worker
                // comes across the missing chunk of c/t7 earlier in time.
                make_unreadable(chunk_of(index, "0-data/b/deep/er/mid", 0));
                fs::remove(chunk_path(repo(), chunk_of(index, "0-data/c/t7", 0)));
                break;
            case Damage::wrong_record: {
                Index changed = index;
                for (IndexFile& file : changed.files) {
                    if (file.path == "0-data/a/d4/s54" || file.path == "0-data/b/big1-copy") {
                        // Has the length of a real digest, so the record still parses and only the
                        // comparison fails. One target is a small file; the other shares its
                        // chunks with a/big1, whose record stays right, so the problem has to be
                        // reported per record and not per chunk.
                        file.sha256 = std::string(64, 'f');
                    }
                }
                auto handle = open_repo(repo(), passphrase, config::Compression::zstd, std::nullopt, false);
                ASSERT_TRUE(handle.has_value());
                std::string json;
                index_to_json(changed, json);
                // The index is stored in the same container form as a chunk, with the repository's
                // own settings, so this works for the encrypted repository too. Writing to the old
                // path keeps the listed snapshot entry valid.
                const auto container = encode_chunk(chunk_settings(*handle), crypto::as_bytes(json));
                ASSERT_TRUE(container.has_value());
                ASSERT_TRUE(write_file_atomic(snapshot.path, *container).has_value());
                break;
            }
        }
    }

    TempDir m_dir;
};

TEST_P(DedupReadsParallel, GiveTheOneThreadResults) {
    for (const std::optional<std::string>& passphrase :
         {std::optional<std::string>(), std::optional<std::string>("passphrase x")}) {
        SCOPED_TRACE(passphrase ? "encrypted" : "plain");
        // A repository keeps its encryption setting, so the encrypted round needs a new one. This
        // also clears the damage of the plain round and leaves backup() a single snapshot to list.
        fs::remove_all(repo());
        const archive::SnapshotFile snapshot = backup(passphrase);
        damage(GetParam().damage, snapshot, passphrase);
        const std::vector<archive::SnapshotFile> list{snapshot};

        // Results by worker count. Entry 1 is the reference the others are compared with after all
        // runs are done.
        std::map<unsigned, Outcome> verified;
        std::map<unsigned, Outcome> restored;
        std::map<unsigned, std::map<std::string, TreeItem>> trees;
        std::map<unsigned, Outcome> tested;
        for (const unsigned workers : {1U, 2U, 8U}) {
            SCOPED_TRACE(workers);
            verified[workers] = outcome_of(archive::verify_snapshot(snapshot, passphrase, workers));

            // Each worker count has its own target, and it is kept between the rounds: the
            // encrypted round restores over the files of the plain one.
            const fs::path target = m_dir.path() / ("target-" + std::to_string(workers));
            fs::path partial;
            // The restore fills partial while the arguments are being evaluated. outcome_of takes
            // it by reference and reads it only in its body, after the restore; passed by value,
            // it could be copied while still empty.
            restored[workers] = outcome_of(
                archive::restore_snapshot(list, 0, passphrase, target, std::nullopt, &partial, workers), partial,
                target);
            // Taken after failed restores as well, so the files left behind are compared and not
            // only the error.
            trees[workers] = tree_of(target);
            if (!partial.empty()) {
                // The file the restore stopped in keeps the time of its writing.
                trees[workers].at(fs::relative(partial, target).generic_string()).mtime = 0;
            }

            // The same scratch folder for every worker count, so each run has to clear it away,
            // also when the test restore fails on a damaged chunk.
            const fs::path scratch = m_dir.path() / "state" / "restore-test" / "job";
            tested[workers] = outcome_of(archive::test_restore(list, 0, passphrase, scratch, workers));
            EXPECT_FALSE(fs::exists(scratch));
        }
        for (const unsigned workers : {2U, 8U}) {
            SCOPED_TRACE(workers);
            EXPECT_EQ(verified[workers], verified[1]);
            EXPECT_EQ(restored[workers], restored[1]);
            // Compared inside EXPECT_TRUE so that a failure prints the first difference and not
            // two whole trees.
            EXPECT_TRUE(trees[workers] == trees[1]) << first_difference(trees[workers], trees[1]);
            EXPECT_EQ(tested[workers], tested[1]);
        }

        // And the one-thread results are the expected ones.
        switch (GetParam().damage) {
            case Damage::none:
                // 90 + 1 files in a, 5 in b and 40 in c make 136. The bytes are 2,932,155 for the
                // small files in a, 10,485,760 for the two big ones, 3,145,728 for text, 1,048,576
                // for mid, 9 for ro and 1,180 in c. Shared chunks count once per file, so any
                // change to make_tree changes this line.
                EXPECT_EQ(verified[1], (Outcome{true, "136 files 17613408 bytes\n"}));
                EXPECT_TRUE(restored[1].ok);
                EXPECT_TRUE(tested[1].ok);
                EXPECT_EQ(tested[1].text, verified[1].text);
                break;
            case Damage::missing:
                // Verification notes a missing chunk and goes on, so it succeeds and names both
                // files that share the chunk. A restore cannot fill the gap and stops.
                EXPECT_TRUE(verified[1].ok);
                EXPECT_NE(verified[1].text.find("0-data/a/big1: data chunk "), std::string::npos);
                EXPECT_NE(verified[1].text.find("0-data/b/big1-copy: data chunk "), std::string::npos);
                EXPECT_FALSE(restored[1].ok);
                EXPECT_NE(restored[1].text.find("partial 0-data/"), std::string::npos) << restored[1].text;
                EXPECT_FALSE(tested[1].ok);
                break;
            case Damage::foreign:
                EXPECT_NE(verified[1].text.find("0-data/a/d2/s47: data chunk "), std::string::npos);
                EXPECT_NE(verified[1].text.find(" is damaged\n"), std::string::npos);
                break;
            case Damage::masked_unreadable:
                // Still a success: the missing first chunk settles the file, and the read error
                // behind it must not surface.
                EXPECT_TRUE(verified[1].ok) << verified[1].text;
                EXPECT_NE(verified[1].text.find("0-data/b/text: data chunk "), std::string::npos);
                break;
            case Damage::unreadable:
                // Unlike a missing chunk, one that is there but cannot be read ends the
                // verification with an error instead of an entry in the report.
                EXPECT_FALSE(verified[1].ok);
                EXPECT_NE(verified[1].text.find(": Is a directory (os error 21)"), std::string::npos) << verified[1].text;
                break;
            case Damage::wrong_record:
                EXPECT_TRUE(verified[1].ok);
                // Each check looks for one of the two changed records. The restore lists bare
                // paths, the other two put the reason in front.
                EXPECT_NE(verified[1].text.find("checksum does not match: 0-data/a/d4/s54\n"), std::string::npos);
                EXPECT_NE(restored[1].text.find("0-data/b/big1-copy\n"), std::string::npos) << restored[1].text;
                EXPECT_NE(tested[1].text.find("checksum does not match: 0-data/b/big1-copy\n"), std::string::npos);
                break;
        }
    }
}

// The generator turns the case name into the end of the test name, as in
// Damage/DedupReadsParallel.GiveTheOneThreadResults/intact, so the names must differ from each
// other.
INSTANTIATE_TEST_SUITE_P(Damage, DedupReadsParallel,
                         ::testing::Values(DamageCase{"intact", Damage::none},
                                           DamageCase{"missing", Damage::missing},
                                           DamageCase{"foreign", Damage::foreign},
                                           DamageCase{"masked_unreadable", Damage::masked_unreadable},
                                           DamageCase{"unreadable", Damage::unreadable},
                                           DamageCase{"wrong_record", Damage::wrong_record}),
                         [](const ::testing::TestParamInfo<DamageCase>& param) { return std::string(param.param.name); });

TEST(DedupReadsParallelSubPath, RestoresBelowASubPathAlike) {
    TempDir dir;
    make_tree(dir.path() / "data");
    (void)backup_ok(request_for(dir.path() / "job", {dir.path() / "data"}));
    auto listed = archive::list_snapshots(dir.path() / "job", "job");
    ASSERT_TRUE(listed.has_value());
    std::map<unsigned, std::map<std::string, TreeItem>> trees;
    for (const unsigned workers : {1U, 8U}) {
        const fs::path target = dir.path() / ("t" + std::to_string(workers));
        // The slashes around the sub path are trimmed, and a null partial pointer means the
        // stopping point is not wanted.
        const auto counts = archive::restore_snapshot(*listed, 0, std::nullopt, target, std::string("/0-data/a/"),
                                                      nullptr, workers);
        ASSERT_TRUE(counts.has_value()) << counts.error();
        EXPECT_EQ(counts->files, 91U);
        // 91 files (90 small ones and big1) plus six folders: a itself and d0 to d4. The parent
        // 0-data is not among the 97.
        EXPECT_EQ(counts->entries, 97U);
        trees[workers] = tree_of(target);
    }
    EXPECT_TRUE(trees[8] == trees[1]);
    EXPECT_FALSE(trees[8].contains("0-data/b"));
}

}  // namespace
}  // namespace vardok::repo::test
