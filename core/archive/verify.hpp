#pragma once
// Verification of a backup against the record it carries (the manifest that is the last entry of an
// archive, or the index of a deduplicated snapshot), the cheapest way to fetch a backup's manifest,
// and the small pieces shared by the readers of snapshots: digest text, archive error texts and the
// sub-path filter of the restores.
//
// Errors end an operation and are returned instead of a result; problems are per-file findings
// collected in a VerifyReport while the operation goes on. Nothing here writes anything. Each call
// opens its own files: calls for different backups may run on different threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/tar_reader.hpp"
#include "core/crypto/digest.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

// Restore never writes anything below ".vardok/" (the manifest entry: k_manifest_entry_name).
inline constexpr std::string_view k_meta_prefix = ".vardok/";

// The result of a verification or of a restore test.
struct VerifyReport {
    std::vector<std::string> problems;  // in the order found; empty means intact
    std::uint64_t files = 0;            // files whose size and SHA-256 matched
    std::uint64_t bytes = 0;            // the sum of their sizes
};

// Re-reads the backup end to end and checks every file of its record. `key` is the job's
// passphrase, needed for encrypted backups.
// Archives: files marked in_base are neither examined nor counted (they live in the base); problems
// `archive.missing_in_archive` and `archive.checksum_mismatch` {path}. Errors: those of
// open_archive_reader, `archive.corrupt` {error} for a damaged stream, entry or manifest (also after
// the last entry, when the rest of the stream does not decompress or authenticate), and
// `archive.no_manifest`.
// Deduplicated snapshots: dedup_verify_snapshot (dedup_bridge.hpp).
//
// Up to `workers` threads (util::ordered_parallel, by default min(processors, 8)), started and
// joined by the call: for an archive, one decompresses and decrypts ahead of the calling thread,
// which reads the entries and hashes; for a deduplicated snapshot, they read, decode and check the
// chunks while the calling thread hashes each file in index order. Either way the report or error
// is the one-thread one, which small inputs and workers = 1 get.
[[nodiscard]] Result<VerifyReport> verify_snapshot(const SnapshotFile& snapshot,
                                                   const std::optional<std::string>& key);
[[nodiscard]] Result<VerifyReport> verify_snapshot(const SnapshotFile& snapshot,
                                                   const std::optional<std::string>& key, unsigned workers);

// The backup's manifest: a deduplicated snapshot's from its index (dedup_load_manifest); an
// unencrypted archive's from its sidecar when that reads, parses and lists the files (the archive is
// then not opened); else the last manifest entry of the archive, whose stream is read no further
// than the end of its entries. Errors as verify_snapshot.
[[nodiscard]] Result<Manifest> load_manifest(const SnapshotFile& snapshot,
                                             const std::optional<std::string>& key);

// 64 lowercase hexadecimal digits.
[[nodiscard]] std::string hex_digest(const crypto::Digest& digest);

// The sub-path filter of the restores: trim_slashes, then every "\" becomes "/". A text that is
// empty after that selects everything, as no filter does.
[[nodiscard]] std::optional<std::string> normalize_sub_path(const std::optional<std::string>& sub_path);

// Whether the entry path text `path` lies in the filter: no filter, the filter itself, or below it.
[[nodiscard]] bool entry_in_filter(const std::optional<std::string>& filter, std::string_view path);

// `archive.corrupt` with {error}.
[[nodiscard]] std::string corrupt_error(std::string_view error);

// The tar entries of an archive, opened through open_archive_reader and read in blocks
// (util::ReadAheadReader). Errors of the open are returned unchanged. With workers > 1 and an
// archive file of at least k_read_ahead_min_size bytes (read_ahead_pays), the blocks are
// decompressed and decrypted on a thread of their own ahead of the reader; the entries, their bytes
// and errors are the same either way.
inline constexpr std::uint64_t k_read_ahead_min_size = std::uint64_t{1} << 20;
[[nodiscard]] Result<TarReader> open_archive_entries(const SnapshotFile& snapshot,
                                                     const std::optional<std::string>& key, unsigned workers);
[[nodiscard]] bool read_ahead_pays(const SnapshotFile& snapshot, unsigned workers);

// Reads the rest of the current entry as a manifest (at most 4 GiB). Errors: `archive.corrupt`.
[[nodiscard]] Result<Manifest> read_manifest_entry(TarReader& reader);

}  // namespace vardok::archive
