#pragma once
// The JSON documents of the management interface's read routes, and the status document that the
// status command prints. Each is built afresh from the settings the caller has just read, the state
// folder and the job folders; nothing is cached and nothing is locked, so a document shows the files
// as they are while it is built (state.json is only ever replaced whole).
//
// clang-format off
//
// Every object's members come out in ascending byte order of their names (the order below).
// Numbers are unsigned 64-bit integers. A date-time is RFC 3339 in the local offset in force at that
// instant, the fraction only when not zero (3, 6 or 9 digits), the offset always numeric:
// 2025-03-04T02:00:00.500+03:00, 2025-03-04T23:00:00+00:00 (never "Z").
//
//   status   := {"app": "vardok", "host": text, "jobs": [job...], "time": date-time,
//                "version": "0.1.0"}
//   job      := {"enabled": bool, "keep": number,
//                "last_run": date-time|null, "last_snapshot": text|null,
//                "last_status": "ok"|"partial"|"failed"|null, "last_success": date-time|null,
//                "mode": "full"|"differential"|"dedup", "name": text,
//                "next_run": date-time|null, "remotes": [text...], "schedule": text|null,
//                "snapshots": number, "stored_bytes": number}
//   backups  := [{"created": date-time, "encrypted": bool, "kind": "full"|"diff"|"dedup",
//                 "name": text, "size": number}...]                         ; oldest first
//   history  := [{"archive_bytes", "bytes", "changed", "deleted", "error", "files", "finished",
//                 "job", "kind", "remotes", "restore_test", "skipped", "snapshot", "started",
//                 "status", "stored_files", "warnings"}...]
//               ; the values as a history line has them (its times keep "Z" for a zero offset),
//               ; absent optional values null, in the order given (the file's, oldest first)
//
// clang-format on
//
// Thread-safe: the functions share nothing; they read the local zone (platform/time.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/config/config.hpp"
#include "core/job/run_report.hpp"
#include "core/util/date_time.hpp"
#include "core/util/json_value.hpp"

namespace vardok::api {

// The program's name as the status document gives it.
inline constexpr std::string_view k_app_name = "vardok";

// One backup of a job folder, as the backup list shows it.
struct SnapshotInfo {
    util::DateTime created;
    bool encrypted = false;
    archive::BackupKind kind = archive::BackupKind::full;
    std::string name;
    std::uint64_t size = 0;
};

// One job of the status document. The four last_* members are none when the state holds no entry
// for the job's name (or the state could not be read).
struct JobStatusEntry {
    bool enabled = true;
    std::uint64_t keep = 0;
    std::optional<util::DateTime> last_run;
    std::optional<std::string> last_snapshot;
    std::optional<job::RunStatus> last_status;
    std::optional<util::DateTime> last_success;
    config::BackupMode mode = config::BackupMode::full;
    std::string name;
    std::optional<util::DateTime> next_run;  // enabled, scheduled, and a run was found
    std::vector<std::string> remotes;        // remote_label of each remote target, in settings order
    std::optional<std::string> schedule;     // exactly as in the settings, untrimmed
    std::uint64_t snapshots = 0;             // backups in the job folder
    std::uint64_t stored_bytes = 0;          // their sizes; a dedup job adds its chunk files
};

// The status document.
struct StatusReply {
    std::string app{k_app_name};
    std::string host;
    std::vector<JobStatusEntry> jobs;  // in the order of the settings
    util::DateTime time;
    std::string version;
};

// Date-time text of the status and backup documents: RFC 3339 in the local offset in force at the
// instant, the offset always as +hh:mm or -hh:mm.
[[nodiscard]] std::string document_time(const util::DateTime& time);

// The status of `jobs` at `now`: the state read once from `state_folder`, each job's next run
// searched from `now`, each job folder listed once. Never fails: a problem gives none, 0 or an
// empty list in the member concerned.
[[nodiscard]] StatusReply build_status(const std::vector<config::Job>& jobs,
                                       const std::filesystem::path& state_folder, const util::DateTime& now);

// The backup list entry of one backup.
[[nodiscard]] SnapshotInfo snapshot_info(const archive::SnapshotFile& snapshot);

// Bytes that a job's backups occupy: the sum of the listed sizes, plus for a dedup job every file
// below <job folder>/chunks (symbolic links and folders add nothing and are never followed; an
// entry that cannot be examined is skipped).
[[nodiscard]] std::uint64_t stored_bytes(const config::Job& job,
                                         const std::vector<archive::SnapshotFile>& snapshots);

[[nodiscard]] util::JsonValue to_json_value(const StatusReply& reply);
[[nodiscard]] util::JsonValue to_json_value(const JobStatusEntry& entry);
[[nodiscard]] util::JsonValue to_json_value(const SnapshotInfo& info);
[[nodiscard]] util::JsonValue to_json_value(const job::RunReport& report);

// The status document of `jobs` now (GET /v1/status, the status command).
[[nodiscard]] util::JsonValue status_json(const std::vector<config::Job>& jobs,
                                          const std::filesystem::path& state_folder);

// The backup list of the first job named exactly `name`, oldest first (an unlistable or missing
// folder gives an empty array); none when no job has that name.
[[nodiscard]] std::optional<util::JsonValue> snapshots_json(const std::vector<config::Job>& jobs,
                                                            std::string_view name);

// The history array of `reports`, in their order.
[[nodiscard]] util::JsonValue history_json(const std::vector<job::RunReport>& reports);

// The raw value of the first pair of `query` ("a=1&b=2") whose key is exactly `key`: no
// percent-decoding, "+" stays "+", everything after the first "=" belongs to the value. A pair
// without "=" is skipped; "job=" gives an empty text; none when no pair matches.
[[nodiscard]] std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace vardok::api
