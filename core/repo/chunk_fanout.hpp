#pragma once
// Reading the chunks of a list of indexed files on several threads while the calling thread takes
// them in file order: what verification, restore and the restore test of a deduplicated snapshot
// share. Workers only read, decode and check chunks (read_chunk); everything that is written,
// hashed as a whole file or reported happens on the calling thread in the order of the one-thread
// loop, so the outcome is that loop's.
//
// Memory: at most 2 x workers chunks are being read or wait, besides the one being consumed; one
// that is read holds at most its chunk file (k_chunk_file_max, a little over 4 MiB) and the chunk
// being decoded (k_chunk_max, 4 MiB), one that waits its chunk. So 8 workers hold at most
// 8 x 8 MiB + 9 x 4 MiB = 100 MiB beyond the index (about a quarter of that on chunks of average
// size, 1.25 MiB).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/util/workers.hpp"

namespace vardok::repo {

// One step of the walk: chunk `chunk` of files[file], or, for a file without chunks, the file alone
// (chunk == k_no_chunk). `last` marks the last step of its file.
struct ChunkStep {
    static constexpr std::size_t k_no_chunk = std::numeric_limits<std::size_t>::max();
    std::size_t file = 0;
    std::size_t chunk = k_no_chunk;
    bool last = false;

    [[nodiscard]] bool first() const { return chunk == 0 || chunk == k_no_chunk; }
    [[nodiscard]] bool has_chunk() const { return chunk != k_no_chunk; }
};

// What read_chunk gave for a step (nothing is read for a step without chunk).
struct ChunkRead {
    Result<Bytes> data = Bytes{};
    ChunkFailure failure = ChunkFailure::damaged;
};

// Below these the threads cost more than they bring: one thread reads everything.
inline constexpr std::uint64_t k_fanout_min_bytes = std::uint64_t{1} << 20;
inline constexpr std::size_t k_fanout_min_steps = 64;

// Every step of `files`, in order.
[[nodiscard]] inline std::vector<ChunkStep> chunk_steps(std::span<const IndexFile* const> files) {
    std::vector<ChunkStep> steps;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const std::size_t chunks = files[f]->chunks.size();
        if (chunks == 0) {
            steps.push_back(ChunkStep{.file = f, .chunk = ChunkStep::k_no_chunk, .last = true});
        }
        for (std::size_t c = 0; c < chunks; ++c) {
            steps.push_back(ChunkStep{.file = f, .chunk = c, .last = c + 1 == chunks});
        }
    }
    return steps;
}

// Whether reading `files` with `workers` threads pays.
[[nodiscard]] inline bool fanout_pays(std::span<const IndexFile* const> files, unsigned workers) {
    if (workers <= 1) {
        return false;
    }
    std::uint64_t bytes = 0;
    std::size_t steps = 0;
    for (const IndexFile* file : files) {
        bytes += file->size;
        steps += std::max<std::size_t>(file->chunks.size(), 1);
    }
    return bytes >= k_fanout_min_bytes || steps >= k_fanout_min_steps;
}

// Calls consume(step, ChunkRead&&) for every step of `files` in order on the calling thread, the
// chunks read by `workers` threads ahead of it; consume returns false to stop. `repo` is only read
// (read_chunk on a const handle is safe on several threads at once).
template <class Consume>
void read_chunks_in_order(const Repo& repo, std::span<const IndexFile* const> files, unsigned workers,
                          Consume&& consume) {
    const std::vector<ChunkStep> steps = chunk_steps(files);
    util::ordered_parallel<ChunkRead>(
        steps.size(), workers, std::size_t{2} * workers,
        [&](std::size_t i, unsigned /*worker*/) {
            ChunkRead read;
            const ChunkStep& step = steps[i];
            if (step.has_chunk()) {
                read.data = read_chunk(repo, files[step.file]->chunks[step.chunk], &read.failure);
            }
            return read;
        },
        [&](std::size_t i, ChunkRead&& read) { return consume(steps[i], std::move(read)); });
}

// What hashing one file's chunks in order gave: its length and SHA-256 (hex) when every chunk read,
// else the failure of its first chunk that did not (`error` and `failure`); its later chunks are
// then not looked at, as in the one-thread loop.
struct FileHash {
    std::uint64_t size = 0;
    std::string sha256;
    std::optional<std::string> error;
    ChunkFailure failure = ChunkFailure::damaged;
};

// Calls judge(i, FileHash&&) for every file i of `files` in order on the calling thread; judge
// returns false to stop. The chunks are read, decoded, checked and hashed file by file on
// `workers` threads: a chunk is hashed into its file by whichever worker finds it next in line, so
// files are hashed in parallel with each other and the calling thread only judges. At most
// 2 x workers chunks are being read or wait to be hashed (the memory bound above).
void hash_files_in_order(const Repo& repo, std::span<const IndexFile* const> files, unsigned workers,
                         const std::function<bool(std::size_t, FileHash&&)>& judge);

}  // namespace vardok::repo
