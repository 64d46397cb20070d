#pragma once
// What verification, manifest loading, restore and the restore test need of deduplicated
// snapshots. The deduplicating repository builds on this module, so this module cannot call it
// directly: the functions are declared here and defined by the repository's code
// (core/repo/dedup_bridge.cpp).

#include <filesystem>
#include <optional>
#include <string>

#include "core/archive/manifest.hpp"
#include "core/archive/restore.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/verify.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

// verify_snapshot of a deduplicated snapshot: open_repo of its folder with the key (no creation),
// read_index, and every IndexFile's chunks read, hashed and compared. A missing or damaged chunk is
// a problem of each file that uses it; a chunk file that is there but cannot be read (no right to
// it) ends the verification with that read error (repo::ChunkFailure::unreadable), since it tells
// nothing about the backup. The chunks are read on up to `workers` threads (verify_snapshot).
[[nodiscard]] Result<VerifyReport> dedup_verify_snapshot(const SnapshotFile& snapshot,
                                                         const std::optional<std::string>& key,
                                                         unsigned workers);

// load_manifest of a deduplicated snapshot: the manifest of its index (open_index).
[[nodiscard]] Result<Manifest> dedup_load_manifest(const SnapshotFile& snapshot,
                                                   const std::optional<std::string>& key);

// restore_snapshot of a deduplicated snapshot: restore_from_repo with its path, the key, the target,
// the sub-path as given (not yet normalised) and the place for the file it may end in.
// The chunks are read ahead on up to `workers` threads.
[[nodiscard]] Result<RestoreCounts> dedup_restore(const SnapshotFile& snapshot,
                                                  const std::optional<std::string>& key,
                                                  const std::filesystem::path& target,
                                                  const std::optional<std::string>& sub_path,
                                                  std::filesystem::path* partial, unsigned workers);

// The checking part of test_restore for a deduplicated snapshot, after dedup_restore into `scratch`:
// open_index, then every IndexFile read back from `scratch` (digest_restored_file serves) and
// compared; each failure is the problem `archive.checksum_mismatch` {path}. test_restore removes the
// scratch folder before and after. The files are read back on up to `workers` threads
// (check_files_parallel).
[[nodiscard]] Result<VerifyReport> dedup_check_restored(const SnapshotFile& snapshot,
                                                        const std::optional<std::string>& key,
                                                        const std::filesystem::path& scratch, unsigned workers);

}  // namespace vardok::archive
