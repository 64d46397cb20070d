// The deduplicating backup with workers writes what the one-thread run writes: the same index, the
// same sidecar and the same chunk files, on trees that mix small, large, duplicate and empty files,
// with a read failing in the middle of a file, and on a second run that reuses records.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/repo/chunk.hpp"
#include "core/repo/dedup_backup.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "tests/repo/dedup_support.hpp"

namespace vardok::repo::test {
namespace {

// Text that compresses, so that encoded chunks differ in size from their data.
std::string text_bytes(std::size_t size, std::uint64_t seed) {
    const std::vector<std::uint8_t> random = random_bytes(size / 4 + 8, seed);
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; out.size() < size; ++i) {
        out += "line ";
        out += std::to_string(random[i % random.size()]);
        out += (i % 7 == 0) ? "\n" : " ";
    }
    out.resize(size);
    return out;
}

void write_random(const fs::path& path, std::size_t size, std::uint64_t seed) {
    write_bytes(path, random_bytes(size, seed));
}

// Two sources: many small files (some alike), files of several chunks (two of them equal, so the
// same new chunk is cut twice while both are in flight), compressible text, empty files, folders,
// a link and a read-only file.
void make_tree(const fs::path& root) {
    const fs::path a = root / "a";
    const fs::path b = root / "b";
    for (int folder = 0; folder < 6; ++folder) {
        for (int i = 0; i < 40; ++i) {
            const fs::path file = a / ("f" + std::to_string(folder)) / ("s" + std::to_string(i));
            write_bytes(file, text_bytes(100 + static_cast<std::size_t>(i) * 997, i % 9));
        }
    }
    write_random(a / "big1", 9 << 20, 1);
    write_random(a / "f2" / "big1-copy", 9 << 20, 1);
    write_bytes(a / "text", text_bytes(7 << 20, 5));
    write_bytes(a / "empty", "");
    fs::create_directories(a / "empty-folder");
    fs::create_symlink("big1", a / "link");
    write_random(b / "mid", 3 << 20, 7);
    write_random(b / "deep" / "er" / "big2", 6 << 20, 8);
    write_bytes(b / "ro", "read-only");
    fs::permissions(b / "ro", fs::perms::owner_write, fs::perm_options::remove);
    write_bytes(b / "empty", "");
}

std::string file_bytes(const fs::path& path) {
    return read_text(path);
}

// What a run leaves in the job folder: every file by its path below it, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            out[fs::relative(entry.path(), folder).generic_string()] = file_bytes(entry.path());
        }
    }
    return out;
}

class DedupParallel : public ::testing::TestWithParam<unsigned> {
  protected:
    fs::path data() const { return m_dir.path() / "data"; }
    fs::path one() const { return m_dir.path() / "one" / "job"; }
    fs::path many() const { return m_dir.path() / "many" / "job"; }

    RepoBackupRequest request(const fs::path& folder, std::int64_t when,
                              std::optional<std::string> passphrase = std::nullopt) const {
        RepoBackupRequest r = request_for(folder, {data() / "a", data() / "b"}, when);
        r.passphrase = std::move(passphrase);
        return r;
    }

    // Runs the same request with one thread into one() and with the parameter's workers into
    // many(), both with the same read fault, and returns the two results.
    std::pair<Result<CreatedSnapshot>, Result<CreatedSnapshot>> both(
        std::int64_t when, const std::optional<std::string>& passphrase = std::nullopt,
        const std::function<Status(const fs::path&, std::uint64_t)>& fault = {}) const {
        auto first =
            backup_to_repo(request(one(), when, passphrase), BackupTuning{.workers = 1, .read_fault = fault});
        auto second = backup_to_repo(request(many(), when, passphrase),
                                     BackupTuning{.workers = GetParam(), .read_fault = fault});
        return {std::move(first), std::move(second)};
    }

    TempDir m_dir;
};

TEST_P(DedupParallel, PlainRepositoryFilesAreEqualByteForByteOverTwoRuns) {
    make_tree(data());
    {
        auto [first, second] = both(k_first_run);
        ASSERT_TRUE(first.has_value()) << first.error();
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(first->manifest, second->manifest);
        const auto files = folder_files(one());
        EXPECT_EQ(files, folder_files(many()));
        EXPECT_GT(files.size(), 10U);
    }

    // Second run: one file changed, one new file that repeats another, the rest reused.
    write_random(data() / "b" / "mid", 3 << 20, 70);
    write_random(data() / "a" / "f5" / "again", 6 << 20, 8);
    auto [first, second] = both(k_first_run + 60);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->manifest, second->manifest);
    EXPECT_EQ(folder_files(one()), folder_files(many()));
}

TEST_P(DedupParallel, AReadFailingInTheMiddleOfAFileSkipsItAlikeAndKeepsItsChunks) {
    make_tree(data());
    const fs::path failing = data() / "a" / "big1";
    const auto fault = [&](const fs::path& path, std::uint64_t done) -> Status {
        if (path == failing && done >= (5 << 20)) {
            return fail("Input/output error (os error 5)");
        }
        return ok();
    };
    auto [first, second] = both(k_first_run, std::nullopt, fault);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->manifest, second->manifest);
    EXPECT_EQ(folder_files(one()), folder_files(many()));
    ASSERT_EQ(second->manifest.skipped.size(), 1U);
    EXPECT_EQ(second->manifest.skipped[0].path, archive::path_text(failing));
    EXPECT_EQ(second->manifest.skipped[0].reason, "Input/output error (os error 5)");
    // The copy of the failing file was read whole, so the chunks cut before the failure are there.
    const Index index = index_of(second->file.path);
    EXPECT_EQ(find_file(index, "0-a/big1"), nullptr);
    ASSERT_NE(find_file(index, "0-a/f2/big1-copy"), nullptr);
}

// Chunk ids are keyed per repository and nonces are random, so the two repositories are compared
// through their contents: the same records, and at every place of every chunk list the same bytes.
TEST_P(DedupParallel, EncryptedRepositoryHoldsTheSameRecordsAndChunks) {
    make_tree(data());
    const std::string passphrase = "correct horse";
    auto [first, second] = both(k_first_run, passphrase);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->manifest, second->manifest);
    Index index_one = index_of(first->file.path, passphrase);
    Index index_many = index_of(second->file.path, passphrase);
    EXPECT_EQ(index_one.new_chunks, index_many.new_chunks);
    ASSERT_EQ(index_one.files.size(), index_many.files.size());

    auto repo_one = open_repo(one(), passphrase, config::Compression::zstd, std::nullopt, false);
    auto repo_many = open_repo(many(), passphrase, config::Compression::zstd, std::nullopt, false);
    ASSERT_TRUE(repo_one.has_value() && repo_many.has_value());
    for (std::size_t f = 0; f < index_one.files.size(); ++f) {
        const IndexFile& a = index_one.files[f];
        const IndexFile& b = index_many.files[f];
        ASSERT_EQ(a.path, b.path);
        ASSERT_EQ(a.chunks.size(), b.chunks.size()) << a.path;
        for (std::size_t c = 0; c < a.chunks.size(); ++c) {
            auto bytes_one = read_chunk(*repo_one, a.chunks[c]);
            auto bytes_many = read_chunk(*repo_many, b.chunks[c]);
            ASSERT_TRUE(bytes_one.has_value() && bytes_many.has_value()) << a.path;
            EXPECT_EQ(*bytes_one, *bytes_many) << a.path << " chunk " << c;
        }
        index_one.files[f].chunks.clear();
        index_many.files[f].chunks.clear();
    }
    EXPECT_EQ(index_one, index_many);

    // As many chunk files, of the same sizes.
    std::vector<std::uintmax_t> sizes_one;
    std::vector<std::uintmax_t> sizes_many;
    for (const auto& [name, size] : chunk_files(one())) {
        sizes_one.push_back(size);
    }
    for (const auto& [name, size] : chunk_files(many())) {
        sizes_many.push_back(size);
    }
    std::sort(sizes_one.begin(), sizes_one.end());
    std::sort(sizes_many.begin(), sizes_many.end());
    EXPECT_EQ(sizes_one, sizes_many);
    drop_repo(*repo_one);
    drop_repo(*repo_many);
}

// A record whose chunks are missing from the store is reused only when an earlier file of the
// same run stores them again; with workers those chunks may still be in flight when the record is
// looked at. The file's content was changed in place behind an unchanged size and mtime, so a
// re-read instead of the reuse would show in the index.
TEST_P(DedupParallel, ReuseSeesChunksStoredEarlierInTheSameRun) {
    write_random(data() / "b" / "kept", 6 << 20, 3);
    fs::create_directories(data() / "a");
    auto [first, second] = both(k_first_run);
    ASSERT_TRUE(first.has_value() && second.has_value());
    const Index before = index_of(second->file.path);
    const IndexFile* kept = find_file(before, "1-b/kept");
    ASSERT_NE(kept, nullptr);
    for (const fs::path& folder : {one(), many()}) {
        for (const ChunkId& id : kept->chunks) {
            fs::remove(chunk_path(folder, id));
        }
    }
    // Source a, walked first, now holds the old content; b/kept gets other bytes, same size and time.
    write_random(data() / "a" / "old", 6 << 20, 3);
    const std::int64_t mtime = mtime_of(data() / "b" / "kept");
    write_random(data() / "b" / "kept", 6 << 20, 4);
    set_mtime(data() / "b" / "kept", mtime);

    auto [third, fourth] = both(k_first_run + 60);
    ASSERT_TRUE(third.has_value() && fourth.has_value());
    const Index after = index_of(fourth->file.path);
    const IndexFile* reused = find_file(after, "1-b/kept");
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->sha256, kept->sha256);
    EXPECT_EQ(third->manifest, fourth->manifest);
    EXPECT_EQ(folder_files(one()), folder_files(many()));
}

TEST_P(DedupParallel, AChunkThatCannotBeWrittenEndsBothRunsWithTheSameError) {
    make_tree(data());
    // The folder of a chunk that both runs must write is taken by a file.
    const CreatedSnapshot scratch = backup_ok(request(m_dir.path() / "scratch" / "job", k_first_run));
    const Index index = index_of(scratch.file.path);
    const IndexFile* big = find_file(index, "1-b/deep/er/big2");
    ASSERT_NE(big, nullptr);
    const std::string blocked = chunk_id_hex(big->chunks.back()).substr(0, 2);
    write_bytes(one() / "chunks" / blocked, "in the way");
    write_bytes(many() / "chunks" / blocked, "in the way");

    auto [first, second] = both(k_first_run);
    ASSERT_FALSE(first.has_value());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(first.error(), "Not a directory (os error 20)");
    EXPECT_EQ(second.error(), first.error());
    for (const fs::path& folder : {one(), many()}) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
            EXPECT_NE(entry.path().extension(), ".snap") << entry.path();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, DedupParallel, ::testing::Values(2U, 8U));

}  // namespace
}  // namespace vardok::repo::test
