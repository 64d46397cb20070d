#pragma once
// Remote copies: after a run has made a new backup, the backup goes to each remote target of the
// job, then the target's own retention is applied to the backups kept there. Both copies work only
// through RemoteStore, so they are the same for S3 and SFTP targets.
//
// What a copy keeps in the remote folder of a job:
//
// clang-format off
//   entry                                           archive jobs            deduplicating jobs
//   <job>-<YYYYmmdd-HHMMSS>[.diff].tar[.gz|.zst]     one per copied backup   -
//     [.enc]
//   <job>-<YYYYmmdd-HHMMSS>.snap[.enc]              -                       one per copied backup
//   <stem>.manifest.json (sidecar_name)             beside each backup      beside each index file
//   repo.json                                       -                       sent once, never replaced
//   chunk-<id>                                      -                       one per chunk id, flat
// clang-format on
//
// Every file is an unchanged copy of the local file of the same role (chunk files and repo.json as
// stored in the local repository: compressed and, for encrypted jobs, encrypted).
//
// Retention on the target: keep = the target's `keep`, else the job's; max_age_days = the job's;
// now = the current local time. The newest remote backup (the one just sent) is never deleted.
//
// Both copies run on the calling thread, one store operation at a time. A failure ends the copy at
// once; nothing already sent or deleted is rolled back, and the local backup and repository are
// never changed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/config/config.hpp"
#include "core/util/result.hpp"

namespace vardok::remote {

// The outcome of a successful copy.
struct RemoteSyncResult {
    std::vector<std::string> deleted;  // remote backups deleted by the target's retention, in order
    std::uint64_t uploaded = 0;        // files sent to the target by this copy
};

// snapshot_stem(name) followed by ".manifest.json".
[[nodiscard]] std::string sidecar_name(std::string_view name);

// Copies a new archive backup (full or differential) and its side manifest to `remote`, then
// deletes the remote backups the target's retention lets go (each with its side manifest when the
// listing holds one). A missing local side manifest fails the copy.
// Errors: open_remote's and the store operations' texts.
[[nodiscard]] Result<RemoteSyncResult> sync_remote_archives(const config::Job& job,
                                                            const config::Remote& remote,
                                                            const std::filesystem::path& backup_path,
                                                            const std::filesystem::path& sidecar_path);

// Copies a new deduplicated snapshot to `remote`: repo.json when the target has none, every chunk
// of the new index the target does not list, then the index file and its side manifest; then
// applies the target's retention and deletes the remote chunk files no kept backup needs.
// `snapshot` is the new index file (its path and name, in the job's folder that holds the local
// repository); `key` is the job's passphrase, none for a job without encryption.
// A kept backup that exists only remotely is downloaded into a private working folder
// (`vardok-remote-<job>-<process id>` in the system temporary folder) to read its index; when any
// kept index cannot be read, no chunk file is deleted and the copy still succeeds.
// Errors: open_remote's, the store operations', open_index's and open_repo's texts, the system's
// text for the working folder, and remote.repo_differs when the target holds a repo.json that is
// not the local repository's (then nothing is sent).
[[nodiscard]] Result<RemoteSyncResult> sync_remote_repository(const config::Job& job,
                                                              const config::Remote& remote,
                                                              const archive::SnapshotFile& snapshot,
                                                              const std::optional<std::string>& key);

}  // namespace vardok::remote
