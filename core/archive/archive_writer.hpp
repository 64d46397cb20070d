#pragma once
// One full or differential backup of a job as a single archive file.
//
// File: the tar stream (entries of source 0, 1, ..., each under its top folder; then the manifest
// entry ".vardok/manifest.json" holding the manifest's indented JSON; then two zero blocks),
// compressed into one zstd frame or one gzip member or left as it is, and with a passphrase wrapped
// in the encrypted container (core/crypto/container.hpp). The chain, top to bottom:
//
//   tar writer -> zstd / gzip / nothing -> container (encrypted only) -> 1 MiB buffer -> file

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/archive_entries.hpp"
#include "core/archive/codec.hpp"
#include "core/archive/manifest.hpp"
#include "core/archive/source_walk.hpp"
#include "core/config/config.hpp"
#include "core/util/date_time.hpp"
#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

// A differential's base: the base full snapshot's file name and its manifest.
struct ArchiveBase {
    std::string file_name;
    Manifest manifest;
};

// Everything create_archive needs; the caller keeps it for the duration of the call.
struct ArchiveRequest {
    std::string job;
    std::vector<BackupSource> sources;  // in the order of the job's settings
    std::vector<std::string> exclude;   // the job's exclude patterns
    std::filesystem::path job_folder;   // only used to keep the archive's own folder out
    util::DateTime created;             // the moment the backup step began (local offset)
    std::optional<ArchiveBase> base;    // present exactly for a differential
    Codec codec = Codec::zstd;
    std::optional<std::int32_t> level;
    bool long_distance = false;
    config::ChangeDetection change_detection = config::ChangeDetection::metadata;
    std::optional<std::string> passphrase;  // present: the archive is encrypted
    std::optional<double> read_limit_mb;
};

// The compression and encryption stages over a new file at `output` (created or truncated): zstd
// (level clamped to 1..19, 3 when absent; min(processors, 8) workers on a machine with more than
// one; long-distance matching with window log 27 when asked; content checksum; no content size),
// gzip (level clamped to 0..9, 6 when absent) or none; inside the container when a passphrase is
// given. finish() completes the stream and writes the file through to stable storage.
// Failure: the output path, ": ", the system's text; the derivation's text; zstd's error name.
[[nodiscard]] Result<std::unique_ptr<util::Writer>> create_archive_stream(
    const std::filesystem::path& output, Codec codec, std::optional<std::int32_t> level, bool long_distance,
    const std::optional<std::string>& passphrase);

// Writes the archive of `request` to `output` and returns the manifest stored in it. On success the
// file is complete and on stable storage. On failure the file holds an unusable remainder that the
// caller deletes. Items of the sources that cannot be read are skipped records of the manifest, not
// failures. Blocks the calling thread until done. On a machine with more than one processor the
// call spreads its work over threads that it starts and joins itself (default_archive_tuning):
// zstd's workers compress; one worker hashes files of 1 MiB and more while they are written; up to
// three open the files of folder sources ahead of the walk and read and hash the smaller ones whole
// (not with a read limit, which paces the calling thread's reading); one writes the output file
// behind a second 1 MiB buffer. Threads started after the process lowered its
// priority inherit it. The archive is the same byte for byte either way, and a failure on a worker
// ends the call with the error the one-thread writer gives.
// Memory beyond zstd's and the manifest's, at most: two 1 MiB read buffers for the calling thread,
// 1 MiB per read-ahead worker, 16 MiB of file data read ahead plus the file being written (under
// 1 MiB), and two 1 MiB output buffers: 24 MiB.
[[nodiscard]] Result<Manifest> create_archive(const ArchiveRequest& request,
                                              const std::filesystem::path& output);

// How create_archive spreads its work; every field off (the default) is the one-thread writer.
struct ArchiveTuning {
    bool hash_ahead = false;  // hash large files on a worker while they are written
    // Workers that open the files of folder sources ahead of the walk and read and hash those of at
    // most read_ahead_limit bytes whole (0: none). Not used with a read limit, which paces reading.
    unsigned read_ahead = 0;
    std::size_t read_ahead_limit = 0;
    bool write_behind = false;  // the output file written on a worker while the next 1 MiB fills
    // When set: called before each read of a source file with its path and the bytes read from it
    // so far; an error it returns is taken as that read's error (tests make reads fail with it).
    std::function<Status(const std::filesystem::path&, std::uint64_t)> read_fault;
};

// What create_archive(request, output) uses on this machine.
[[nodiscard]] ArchiveTuning default_archive_tuning();

[[nodiscard]] Result<Manifest> create_archive(const ArchiveRequest& request,
                                              const std::filesystem::path& output,
                                              const ArchiveTuning& tuning);

}  // namespace vardok::archive
