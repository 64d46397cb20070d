#pragma once
// Garbage collection of a job's chunk store: the chunk files that no deduplicated snapshot of the
// job folder lists any more (their snapshots were removed by retention, or a backup that ended
// early wrote chunks but no index) are deleted.
//
// The rule that keeps it safe: a chunk is deleted only when every snapshot that could need it has
// been read. Any doubt (a listing, an index or a snapshot name that cannot be read) ends the
// collection before anything is deleted.
//
// Runs inside one run of the job: the job lock keeps backups of the same job, which add chunks
// and indexes, away while it works. It takes no lock of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace vardok::repo {

struct GcResult {
    std::uint64_t chunks_removed = 0;
    std::uint64_t bytes_freed = 0;  // the lengths of the deleted chunk files

    friend bool operator==(const GcResult&, const GcResult&) = default;
};

// Whether `name` has the shape of a deduplicated snapshot of `job` (<job>-*.snap, <job>-*.snap.enc),
// whatever its time stamp says.
[[nodiscard]] bool named_like_snapshot(std::string_view name, std::string_view job);

// Deletes the chunks of `folder` that no deduplicated snapshot of `job` in it lists. `passphrase`
// is the job's, from its key file, or none.
//
// A folder without repo.json has no repository: (0, 0). Failures, with nothing deleted:
//   the repository does not open: the text of open_repo;
//   the snapshots cannot be listed: the text of list_snapshots;
//   a file named like a snapshot of the job (<job>-*.snap, <job>-*.snap.enc) is not a listed
//     snapshot, for example because its time falls into an hour that the local clock skips:
//     repo.unlisted_snapshot with its path, since the chunks it names would otherwise be lost;
//   an index cannot be read: the text of read_index.
// A chunk file that cannot be deleted is passed over and tried again at the next collection.
// Only chunk files are ever deleted: never repo.json, snapshots, temporary files, other names or
// folders.
[[nodiscard]] Result<GcResult> collect_garbage(const std::filesystem::path& folder, std::string_view job,
                                               const std::optional<std::string>& passphrase);

}  // namespace vardok::repo
