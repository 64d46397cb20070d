#pragma once
// One run of a backup job, from its lock to its notification. run_job is the single entry point:
// the service loop, the run command and the console all call it and get the same behaviour.
//
// The order of a run (every step either succeeds, adds a warning and goes on, or ends the steps
// with an error text that fails the run):
// clang-format off
//   run_job        log job.started; take the job lock (held: the report fails at once, nothing
//                  else happens); run_job_steps; post-command with VARDOK_JOB, VARDOK_STATUS,
//                  VARDOK_FILE; finished time; release the lock; state.json, then one history line
//                  (none when state.json was not replaced); summary line; one job.warning line per
//                  warning; notification
//   run_job_steps  removal of what interrupted runs of the job left in its job folder (logged
//                  with job.leftovers_removed); pre-command (VARDOK_JOB); source snapshot; key file; listing of the job folder;
//                  pruning before the backup (prune_before); base of a differential; space check;
//                  the new archive through <name>.partial and a rename, with its sidecar (one
//                  that cannot be written is a warning), or a deduplicated snapshot; release of the source snapshot; counts; verification
//                  (a backup that fails it is deleted); the manifest copy in the state folder;
//                  status ok or partial; retention; garbage collection (dedup); removal of stale
//                  manifest copies; one copy per remote target; the restore test when due
// clang-format on
//
// Files written in the state folder besides state.json and history.jsonl: manifests/<job>/
// <stem>.manifest.json, the compact manifest of each backup with its whole file list (also for
// encrypted backups), which a later differential reads as its base without opening the archive.
//
// Everything runs on the caller's thread and blocks it; the writers may start worker threads of
// their own (zstd). Runs of one job never overlap (the job lock); runs of different jobs may run at
// once in different processes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/config/config.hpp"
#include "core/job/run_report.hpp"
#include "core/util/result.hpp"

namespace vardok::job {

// The backup a run has just written.
struct NewBackup {
    std::filesystem::path path;  // the archive file, or the deduplicated snapshot's index file
    std::string name;            // its file name
    std::uint64_t size = 0;      // bytes of that file
    archive::Manifest manifest;  // with every file listed, also for an encrypted backup
};

// Runs the job and returns its report. Never fails: every failure ends up in the report's error or
// warnings, or in a log line. Writes the log lines, state.json, the history line and sends the
// notification itself; callers only read the report.
[[nodiscard]] RunReport run_job(const config::Job& job, const config::Notify& notify,
                                const std::filesystem::path& state_dir);

// The steps between the job lock and the post-command, filling `report` in place (counts,
// snapshot, kind, deleted, remotes, warnings, restore_test; the status ok or partial once the
// backup is written and verified). Sets `restore_test_ran` when a restore test was started.
// Nothing on success; the error text that ends the run otherwise (the caller fails the report).
[[nodiscard]] Status run_job_steps(const config::Job& job, const std::filesystem::path& state_dir,
                                   RunReport& report, bool& restore_test_ran);

// The manifest of the base full `snapshot` of a differential: the state folder's copy
// (manifests/<job>/<stem>.manifest.json), else load_manifest of the snapshot with `passphrase`;
// none when neither gives one or the manifest has its file list omitted.
[[nodiscard]] std::optional<archive::Manifest> load_base_manifest(
    const std::filesystem::path& state_dir, std::string_view job, const archive::SnapshotFile& snapshot,
    const std::optional<std::string>& passphrase);

// The position of the first snapshot whose file name is `name` exactly; none when there is none.
[[nodiscard]] std::optional<std::size_t> find_snapshot_position(
    std::span<const archive::SnapshotFile> snapshots, std::string_view name);

// Pruning before a backup: the positions (ascending) of the snapshots to delete so that the one
// about to be made is the `keep`-th (0 counts as 1): the oldest n + 1 - keep of the n listed, then
// every differential whose nearest full before it goes.
[[nodiscard]] std::vector<std::size_t> prune_before_positions(
    std::span<const archive::SnapshotFile> snapshots, std::uint64_t keep);

// The state folder's copy of a backup's manifest: <state>/manifests/<job>/<stem>.manifest.json.
[[nodiscard]] std::filesystem::path manifest_copy_path(const std::filesystem::path& state_dir,
                                                       std::string_view job, std::string_view backup_name);

}  // namespace vardok::job
