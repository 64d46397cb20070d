#pragma once
// The record of one job run (RunReport), its JSON line and the history file of all runs.
//
// clang-format off
// history.jsonl in the state folder: UTF-8, one compact JSON RunReport per line, each ended by LF,
// in the order the runs finished; only ever appended to (one write per line, text and LF together).
//
//   line := "{" "\"job\":" string  ",\"started\":" time  ",\"finished\":" time  ",\"status\":" status
//           ",\"kind\":" ( kind | "null" )  ",\"snapshot\":" ( string | "null" )
//           ",\"files\":" u64  ",\"stored_files\":" u64  ",\"bytes\":" u64  ",\"archive_bytes\":" u64
//           ",\"skipped\":" u64  ",\"changed\":" u64
//           ",\"deleted\":" strings  ",\"remotes\":" strings
//           ",\"restore_test\":" ( "true" | "false" | "null" )  ",\"error\":" ( string | "null" )
//           ",\"warnings\":" strings  "}"
//   status  := "\"ok\"" | "\"partial\"" | "\"failed\""
//   kind    := "\"full\"" | "\"diff\"" | "\"dedup\""
//   strings := "[" [ string { "," string } ] "]"
//   time    := RFC 3339 local time: YYYY-MM-DDThh:mm:ss, ".fff", ".ffffff" or ".fffffffff" only
//              when the fraction is not zero (the fewest of 3, 6, 9 digits), then "Z" for a zero
//              offset, else +hh:mm / -hh:mm
//   string  := JSON string, UTF-8 unescaped above U+001F; bytes that are not UTF-8 become U+FFFD
//
// Reading a line (parse_history_line), each failure skips the line:
//   - exactly one JSON object; white space only before and after it;
//   - unknown members ignored whatever their value; a member given twice skips the line;
//   - required: job, started, finished, status, files, bytes, archive_bytes, skipped, changed, deleted;
//   - optional: kind, snapshot, restore_test, error (absent or null: none), stored_files (absent: 0),
//     remotes, warnings (absent: empty; null not accepted);
//   - counts are integers 0 .. 2^64-1; times RFC 3339 with any offset, turned into local time;
//   - status also reads "basarili", "kismi", "basarisiz"; status and kind also read the object form
//     {"ok":null}.
// clang-format on

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/util/date_time.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/result.hpp"

namespace vardok::job {

// The outcome of a run, in this order.
enum class RunStatus : std::uint8_t { ok, partial, failed };

// "ok", "partial", "failed": the JSON word, also the VARDOK_STATUS of the post-command.
[[nodiscard]] std::string_view run_status_word(RunStatus status);

// "ok", "partial", "failed", or the Turkish "basarili", "kismi", "basarisiz" (exact case).
// Another word: "unknown variant `word`, expected one of ..." naming the six words.
[[nodiscard]] Result<RunStatus> parse_run_status(std::string_view word);

// JSON: a status word as a string, or the object form {"word":null}.
[[nodiscard]] Status json_read(util::JsonReader& reader, RunStatus& out);
void json_write(util::JsonWriter& w, RunStatus status);

// One run of a job. A plain value owned by whoever holds it; members in the order of its JSON line.
struct RunReport {
    std::string job;
    util::DateTime started;   // local
    util::DateTime finished;  // local
    RunStatus status = RunStatus::ok;
    std::optional<archive::BackupKind> kind;  // none: the run ended before a backup kind was chosen
    std::optional<std::string> snapshot;      // file name of the backup written; none: none written
    std::uint64_t files = 0;
    std::uint64_t stored_files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t archive_bytes = 0;
    std::uint64_t skipped = 0;
    std::uint64_t changed = 0;
    std::vector<std::string> deleted;   // names of old backups deleted by this run
    std::vector<std::string> remotes;   // one result text per remote target
    std::optional<bool> restore_test;   // none: no restore test ran
    std::optional<std::string> error;   // the error that failed the run
    std::vector<std::string> warnings;  // in the order they arose

    friend bool operator==(const RunReport&, const RunReport&) = default;
};

// The date-time text of history lines and state.json (see `time` above).
[[nodiscard]] std::string format_record_time(const util::DateTime& time);

// RFC 3339 text with any offset, as local time; none when it is not such a text.
[[nodiscard]] std::optional<util::DateTime> parse_record_time(std::string_view text);

// The report as one compact JSON object, without line feed (the history line).
[[nodiscard]] std::string history_line(const RunReport& report);
void json_write(util::JsonWriter& w, const RunReport& report);

// Appends history_line and LF to <state folder>/history.jsonl in one write, creating the file when
// missing (not the folder). Failure: the system's text, without the path.
[[nodiscard]] Status append_history(const std::filesystem::path& state_dir, const RunReport& report);

// One history line as a report, or none when the line is to be skipped (the rules above) or when
// `job` is given and differs from the report's job (byte for byte).
[[nodiscard]] std::optional<RunReport> parse_history_line(std::string_view line,
                                                          const std::optional<std::string>& job);

// The last `count` reports of <state folder>/history.jsonl (of `job` only when given), oldest first.
// Never fails: a missing or unreadable file, or one that is not valid UTF-8 anywhere, gives none.
// Lines split at LF (a CR before it dropped); skipped lines count for nothing. Reads the whole
// file on each call; memory grows with the file and `count`, not with the reports dropped.
[[nodiscard]] std::vector<RunReport> read_history(const std::filesystem::path& state_dir,
                                                  const std::optional<std::string>& job, std::size_t count);

}  // namespace vardok::job
