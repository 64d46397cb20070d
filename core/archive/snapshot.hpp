#pragma once
// Snapshot names: the file name of every backup of a job records which job made it, when, of
// which kind, with which compression and whether it is encrypted. Nothing else records it, so
// every reader finds backups through list_snapshots.
//
// Grammar (case-sensitive, compared byte by byte):
//
//   archive   := job "-" stamp [".diff"] (".tar.zst" | ".tar.gz" | ".tar") [".enc"]
//   dedup     := job "-" stamp ".snap" [".enc"]
//   stamp     := local wall-clock time as "%Y%m%d-%H%M%S" (20240305-021500)
//
// The stamp is read in the machine's current time zone: a time that occurs twice (clocks going
// back) is the earlier instant, a skipped one (clocks going forward) names no backup.
//
// Job names hold only letters, digits, "_" and "-", so a job name never contains ".tar",
// ".snap" or any dot; the stamp check is what keeps job "web" from taking the backups of job
// "web-2".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/codec.hpp"
#include "core/config/config.hpp"
#include "core/util/date_time.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

// In this order: full, diff (differential), dedup (deduplicated).
enum class BackupKind { full, diff, dedup };

// What a snapshot name says about its backup.
struct SnapshotName {
    util::DateTime created;  // the stamp's instant, in the local offset in force then
    BackupKind kind = BackupKind::full;
    Codec codec = Codec::none;
    bool encrypted = false;

    friend bool operator==(const SnapshotName&, const SnapshotName&) = default;
};

// One backup file found in a job folder.
struct SnapshotFile {
    std::filesystem::path path;  // the listed folder joined with the file's name
    std::string name;            // the file name as text (invalid UTF-8 replaced by U+FFFD)
    util::DateTime created;
    std::uint64_t size = 0;  // as the listing reports it
    BackupKind kind = BackupKind::full;
    Codec codec = Codec::none;
    bool encrypted = false;
};

// The file name of a new backup; `time` is written in the wall-clock time of its own offset.
// A dedup snapshot takes ".snap" whatever the codec.
[[nodiscard]] std::string snapshot_file_name(std::string_view job, const util::DateTime& time,
                                             BackupKind kind, Codec codec, bool encrypted);

// The same for an archive of a job: full or differential, with the codec of the job's compression.
[[nodiscard]] std::string snapshot_file_name(std::string_view job, const util::DateTime& time,
                                             bool differential, config::Compression compression,
                                             bool encrypted);

// The archive codec of a job's compression setting.
[[nodiscard]] Codec codec_of(config::Compression compression);

// None when `file_name` is not a backup of `job`.
[[nodiscard]] std::optional<SnapshotName> parse_snapshot_name(std::string_view job,
                                                              std::string_view file_name);

// The backups of `job` in `folder`, oldest first (by instant, then by name in byte order).
// Folders, symbolic links and names that are not backups of the job are skipped. A folder that
// does not exist gives an empty list. Failure: "<folder>: <system error>" when the folder cannot
// be opened, the system error alone when an entry cannot be read; never a partial list.
[[nodiscard]] Result<std::vector<SnapshotFile>> list_snapshots(const std::filesystem::path& folder,
                                                               std::string_view job);

// The folder of a job's backups: its destination joined with its name.
[[nodiscard]] std::filesystem::path job_folder(const config::Job& job);

// The name cut before the first ".tar" or ".snap", whichever comes first; the whole name when
// neither occurs. web-20240305-021500.diff.tar.gz has the stem web-20240305-021500.diff.
[[nodiscard]] std::string snapshot_stem(std::string_view file_name);

// The scratch folder of a job's restore tests: <state>/restore-test/<job>. Creates nothing.
[[nodiscard]] std::filesystem::path restore_test_dir(const std::filesystem::path& state_folder,
                                                     std::string_view job);

// `text` without its leading and trailing "/" characters; "\" and everything else stay.
[[nodiscard]] std::string trim_slashes(std::string_view text);

// The names of `snapshots`, in their order.
[[nodiscard]] std::vector<std::string> snapshot_names(std::span<const SnapshotFile> snapshots);

// The file name of a directory entry as text, each byte that is not part of valid UTF-8
// replaced by U+FFFD.
[[nodiscard]] std::string file_name_text(const std::filesystem::path& path);

}  // namespace vardok::archive
