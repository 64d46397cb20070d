#pragma once
// The deduplicating backup: the sources of a job go into the repository of its job folder as
// content-defined chunks (core/repo/chunk.hpp), and the new snapshot is one index file
// (core/repo/index.hpp) with a sidecar manifest beside it.
//
// What a run stores:
//   - every chunk whose id the chunk store does not hold yet (the ids come from one listing of the
//     store at the start and grow with the chunks written), each file written whole under a
//     temporary name and renamed into place once it is durable. The flushes are batched: up to
//     16,384 files or 512 MiB wait under their temporary names for one flush of the volume, and
//     then get their names, so that a chunk file with its name is always complete on disk;
//   - in metadata mode, a file whose size and mtime equal its record in the newest earlier dedup
//     snapshot, whose record is not marked changed and whose chunks are all in the store, is not
//     opened: its record is reused. In content mode every file is read, and deduplication works
//     chunk by chunk;
//   - then the index, after the names of the new chunks have been made durable too, and last the
//     sidecar manifest (reduced in an encrypted repository).
// A run that ends early leaves only chunks that no index names; garbage collection removes them.
//
// Files are read in blocks of 1 MiB into a buffer made for 8 MiB; a chunk is cut only when 4 MiB
// are buffered or the file has ended, and the whole-file SHA-256 is computed on the way.
//
// Linux: files are opened without following a final link and without waiting, and only regular
// files are read; FIFOs, sockets and devices are left out without a record; a name that is not
// valid UTF-8 becomes a skipped record; a source that is a link to a file backs up that file.
//
// Threads: the call blocks its caller (the job runner's thread, which holds the job lock) until it
// is done. Up to min(processors, 8) workers of its own, started and joined within the call, hash,
// compress, encrypt and write the chunks while the calling thread reads, digests and cuts; they
// share nothing with other calls and inherit the caller's priority. What a run writes (chunk
// files, index, sidecar) is byte for byte what one thread writes, apart from the random nonces of
// an encrypted repository. Memory: the 8 MiB read buffer plus two chunks (at most 4 MiB each) in
// flight per worker and one encoded chunk per worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/source_walk.hpp"
#include "core/config/config.hpp"
#include "core/util/date_time.hpp"
#include "core/util/result.hpp"

namespace vardok::repo {

// Reads happen in blocks of this size into a buffer of k_dedup_buffer bytes.
inline constexpr std::size_t k_dedup_read_block = 1 << 20;
inline constexpr std::size_t k_dedup_buffer = 8 << 20;

// The reason of the skipped record of a name that is not valid UTF-8.
inline constexpr std::string_view k_name_not_utf8 = "path is not valid UTF-8";

struct RepoBackupRequest {
    std::string job;
    std::filesystem::path folder;  // the job folder, which is also the repository folder
    std::vector<archive::BackupSource> sources;
    std::vector<std::string> exclude;  // glob patterns, letter case ignored, "*" crossing "/"
    config::Compression compression = config::Compression::zstd;  // of chunks and the index
    std::optional<std::int32_t> level;
    config::ChangeDetection change_detection = config::ChangeDetection::metadata;
    std::optional<double> read_limit_mb;
    std::optional<std::string> passphrase;  // present exactly when the job is encrypted
    util::DateTime created;                 // names the snapshot; the manifest's `created`
};

struct CreatedSnapshot {
    archive::SnapshotFile file;  // the new index file
    archive::Manifest manifest;  // complete (never the reduced sidecar copy)
};

// Backs the request's sources up into a new deduplicated snapshot. On success the index file and
// the sidecar exist. Errors: open_repo's; archive.already_exists {path} for a snapshot of the same
// name; "<pattern>: <glob error>"; the texts of encode_chunk and of the system for a chunk or the
// index that cannot be written (nothing names the chunks written so far); the system's text when
// the index's size cannot be read or the sidecar cannot be written (the index exists then).
// Items that cannot be read are skipped records of the manifest, never errors.
[[nodiscard]] Result<CreatedSnapshot> backup_to_repo(const RepoBackupRequest& request);
// How a run spreads its work over threads, and a seam for tests.
struct BackupTuning {
    unsigned workers = 1;  // 1: everything on the calling thread
    // When set: called before each read of a source file with its path and the bytes read from it
    // so far; an error it returns is taken as that read's error (tests make reads fail with it).
    std::function<Status(const std::filesystem::path&, std::uint64_t)> read_fault;
};

// backup_to_repo with the given tuning; the plain form uses min(processors, 8) workers.
[[nodiscard]] Result<CreatedSnapshot> backup_to_repo(const RepoBackupRequest& request,
                                                     const BackupTuning& tuning);

// The normal components of a relative path joined with "/", invalid UTF-8 replaced by U+FFFD;
// roots, ".", ".." and empty components dropped. Names entries and is what excludes are matched on.
[[nodiscard]] std::string slash_path(const std::filesystem::path& relative);

}  // namespace vardok::repo
