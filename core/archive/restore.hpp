#pragma once
// Restore of a backup into a folder, whole or below one path, and the restore test that restores
// into a scratch folder, checks every file against the backup's record and removes the folder.
//
// The target receives the entry paths unchanged below it (0-data/docs/a.txt becomes
// <target>/0-data/docs/a.txt). Unpacking an entry:
// - Its name is taken component by component (entry_components): the root, drive prefixes and "."
//   do not count; an entry with a ".." component, or with no component at all, is passed over.
// - Nothing is created or written outside the target: every folder on the way is entered by name
//   from the one above without following a link; a link met on the way fails the entry with
//   "trying to unpack outside of destination path". Existing files and links are deleted before
//   their entry is created, never opened or written through; an existing folder is kept.
// - Files get the entry's modification time as last-write and last-access time (0 counts as 1)
//   and lose their write permission when the entry's mode lacks the owner-write bit (octal 200).
//   Folders lose theirs the same way, but only after the whole archive has been unpacked, so that
//   a read-only folder still receives its contents.
// - Symbolic links are created with the stored target; a hard link's source is looked up below the
//   target by the same rules. Other entry types (devices, pipes, GNU specials) are passed over.
// There is no rollback: a failed restore leaves what it wrote. Blocks the caller, which does all
// the unpacking and writing in archive order, while threads that the call starts and joins read
// ahead (see restore_snapshot); two restore tests of one job must not overlap, since they share
// its scratch folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/archive/verify.hpp"
#include "core/util/result.hpp"
#include "core/util/workers.hpp"

namespace vardok::archive {

class FolderWalker;

inline constexpr std::string_view k_unpack_outside = "trying to unpack outside of destination path";

// What a restore wrote: regular files and the sum of their sizes as the headers give them; the
// entries that the sub-path filter let through (folders and links too, also the ones passed over
// for unsafe names), so that a sub-path naming nothing can be told from an empty one; and the
// entry paths of the files written whose size or SHA-256, taken as they were written, differ from
// the backup's record (the archive's own manifest entry, a differential's manifest, or the index),
// in the order written. A file the record does not list, or an archive whose manifest entry cannot
// be read, is not compared.
struct RestoreCounts {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;
    std::vector<std::string> mismatched;
};

// Decides from an entry path text whether an entry is restored.
using EntryFilter = std::function<bool(std::string_view path)>;

// Restores snapshots[index] into `target` (created with its parents when missing), whole or only
// the entries in the sub-path filter (normalize_sub_path).
// - A differential is restored on top of the full backup that its manifest names as base, which
//   must be in `snapshots`: first that full backup's files that the differential marks in_base,
//   then the differential's own entries. A base that is not named or not listed:
//   `archive.base_missing` {name: the differential's file name}, with nothing written.
// - A deduplicated snapshot goes to dedup_restore (dedup_bridge.hpp).
// Errors: the system's text when the target cannot be created; those of load_manifest and of
// extract_archive. When the restore ends in the middle of a file (its data could not be read or
// written), `partial` (if given) receives that file's path below the target; it stays empty
// otherwise.
// Up to `workers` threads, started and joined here: an archive is decompressed and decrypted on a
// thread of its own ahead of the calling thread, which unpacks and writes every entry in order
// (open_archive_entries); a deduplicated snapshot's chunks are read ahead (dedup_restore). What is
// written, in what order, and the error are those of the one-thread restore (workers = 1).
[[nodiscard]] Result<RestoreCounts> restore_snapshot(std::span<const SnapshotFile> snapshots,
                                                     std::size_t index, const std::optional<std::string>& key,
                                                     const std::filesystem::path& target,
                                                     const std::optional<std::string>& sub_path,
                                                     std::filesystem::path* partial = nullptr,
                                                     unsigned workers = util::call_workers());

// Unpacks the entries of one archive that `filter` lets through into the existing folder `target`,
// adding to `counts`. Entries below ".vardok/" are never unpacked.
// Errors: those of open_archive_reader; `archive.corrupt` {error} for a damaged stream or header;
// the entry's path text, ": " and the reason when an entry cannot be unpacked.
[[nodiscard]] Status extract_archive(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                     const std::filesystem::path& target, const EntryFilter& filter,
                                     RestoreCounts& counts);

// In the filter and one of the paths of `set`.
[[nodiscard]] bool entry_in_filter_and_set(const std::optional<std::string>& filter,
                                           const std::unordered_set<std::string>& set, std::string_view path);

// Removes `scratch`, restores snapshots[index] into it, and checks each file of the backup's record
// (every FileEntry, in_base ones included) by reading it back: a file that is missing, is not a
// regular file, or differs in size or SHA-256 is the problem `archive.checksum_mismatch` {path}.
// The scratch folder is removed again on every way out (write permission restored first, so that
// read-only folders go too). Errors: those of restore_snapshot and load_manifest. The restore runs
// on up to `workers` threads as restore_snapshot's does, and the restored files are read back and
// hashed on as many (check_files_parallel); the report is the one-thread one.
[[nodiscard]] Result<VerifyReport> test_restore(std::span<const SnapshotFile> snapshots, std::size_t index,
                                                const std::optional<std::string>& key,
                                                const std::filesystem::path& scratch,
                                                unsigned workers = util::call_workers());

// Reads the file at the entry path text `path` below `root` the way the restore test does: folders
// entered without following links, only a regular file read. Gives its size and SHA-256 text.
struct FileDigest {
    std::uint64_t size = 0;
    std::string sha256;
};

// Below these, reading the restored files back on one thread is the faster way.
inline constexpr std::size_t k_check_min_files = 64;
inline constexpr std::uint64_t k_check_min_bytes = std::uint64_t{1} << 20;
[[nodiscard]] bool check_pays(std::size_t files, std::uint64_t bytes, unsigned workers);

// The reading back of a restore test on `workers` threads: digest(i, walker, buffer) for every
// file i in [0, count) on a worker (each with a walker of its own below `root` and a 1 MiB buffer),
// and judge(i, digest) on the calling thread in the order of i. Error: `root` cannot be opened
// ("<root>: <system text>"), before anything is read.
using CheckDigest =
    std::function<Result<FileDigest>(std::size_t, FolderWalker&, std::vector<std::uint8_t>&)>;
[[nodiscard]] Status check_files_parallel(const std::filesystem::path& root, std::size_t count,
                                          unsigned workers, const CheckDigest& digest,
                                          const std::function<void(std::size_t, const Result<FileDigest>&)>& judge);
[[nodiscard]] Result<FileDigest> digest_restored_file(const std::filesystem::path& root,
                                                      std::string_view path);

// The regular file at the normal components `parts` (at least one) below the walker's root, read
// through `buffer` without following links. Callers check the components by their own path rule.
[[nodiscard]] Result<FileDigest> digest_file_at(FolderWalker& walker, std::span<const std::string_view> parts,
                                                std::vector<std::uint8_t>& buffer);

}  // namespace vardok::archive
