#pragma once
// What interrupted runs of a job leave in its job folder, and its removal at the start of the next
// run. A run that is killed (or loses power) keeps its space for good otherwise: nothing else
// looks at these names (listings and garbage collection only know finished backups and chunks).
//
// The leftovers of job J in its job folder, every other name being left alone:
//
//   J-<stamp><archive suffix>.partial        an archive being written       (archive writer)
//   J-<stamp>.tmp, J-<stamp>.snap.tmp        an index being written         (write_file_atomic of
//                                                                            J-<stamp>.snap[.enc])
//   J-<stamp>[.diff].manifest.tmp            a sidecar being written        (write_sidecar_manifest)
//   chunks/<sub>/<64 hex digits>.tmp         a chunk file waiting for its name (deduplicating backup)
//
// where J-<stamp>... must be a snapshot name of J (parse_snapshot_name), so that job "web" never
// takes what job "web-2" is writing in a folder they would share. Only regular files are removed,
// never folders or links.
//
// Precondition: the caller holds the job's lock, so that no live writer owns any of these files.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vardok::repo {

struct LeftoversRemoved {
    std::uint64_t files = 0;  // files removed
    std::uint64_t bytes = 0;  // their lengths, summed
};

// Removes the leftovers of `job` from its job folder `folder`. A folder that does not exist, names
// that cannot be listed and files that cannot be removed are passed over (they are tried again at
// the next run); it never fails.
[[nodiscard]] LeftoversRemoved remove_run_leftovers(const std::filesystem::path& folder, std::string_view job);

}  // namespace vardok::repo
