#pragma once
// Helpers shared by the command handlers: flags taken out of a command's argument list, and the
// texts several commands print or return.
//
// A flag may stand anywhere after the command word; both spellings (English, Turkish) are
// accepted, compared with whole arguments byte for byte; only its first occurrence is taken. A
// handler takes all its flags first, in the order its command fixes, then reads the remaining
// arguments by position (`--only --overwrite`: the switch goes first, leaving --only valueless).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command.hpp"
#include "core/archive/snapshot.hpp"
#include "core/config/config.hpp"
#include "core/util/date_time.hpp"

namespace vardok::cli {

// The spellings of one flag; `turkish` is empty for a flag with a single spelling (--json).
struct Flag {
    std::string_view english;
    std::string_view turkish;
};

// Removes the first argument equal to either spelling and reports true; false (list unchanged)
// when there is none. A repeated switch stays behind as an ordinary argument.
[[nodiscard]] bool take_flag(Args& args, Flag flag);

// The value after the first argument equal to either spelling (whatever it looks like, even empty
// or another flag), both removed; none when the flag is absent. A flag that is the last argument
// gives cli.flag_needs_value with the spelling typed, the list unchanged.
[[nodiscard]] Result<std::optional<std::string>> take_flag_value(Args& args, Flag flag);

// take_flag_value read as an unsigned 64-bit decimal (an optional "+", then digits 0-9, at most
// 18446744073709551615); `fallback` when the flag is absent. Anything else gives
// cli.flag_needs_number naming the English spelling.
[[nodiscard]] Result<std::uint64_t> take_flag_number(Args& args, Flag flag, std::uint64_t fallback);

// The settings, loaded and found valid. A file that cannot be loaded gives the loader's text, and
// when the path cannot even be examined (no file there) a second line with cli.hint_init;
// problems give cli.config_has_problems followed by one indented line per problem.
[[nodiscard]] Result<config::Config> load_checked_config(const std::filesystem::path& config_path);

struct JobChoice {
    config::Config config;
    config::Job job;
};

// load_checked_config, then the first job whose name is `name` exactly; cli.no_such_job otherwise.
[[nodiscard]] Result<JobChoice> require_job(const std::filesystem::path& config_path, std::string_view name);

struct SnapshotChoice {
    std::vector<archive::SnapshotFile> snapshots;  // the job's backups, oldest first
    std::size_t index = 0;                         // the chosen one
};

// The job's backups and the one that `name` picks: none, "latest" or "en-son" the newest; else the
// first whose file name or stem is `name`. cli.no_snapshots or cli.snapshot_not_found otherwise.
[[nodiscard]] Result<SnapshotChoice> select_snapshot(const config::Job& job,
                                                     const std::optional<std::string>& name);

// cli.usage with the program's name and version.
[[nodiscard]] std::string usage_text();

[[nodiscard]] std::string err_job_required();
[[nodiscard]] std::string err_path_required();

// `text` padded with blanks to `width` code points, on the right (left-aligned) or on the left
// (right-aligned); a longer text stays whole.
[[nodiscard]] std::string pad_right(std::string text, std::size_t width);
[[nodiscard]] std::string pad_left(const std::string& text, std::size_t width);

// The time in its own offset as "%Y-%m-%d %H:%M".
[[nodiscard]] std::string format_local_time(const util::DateTime& time);

// The system's text of an error code: its message and " (os error N)".
[[nodiscard]] std::string os_message(const std::error_code& error);

// Creates or truncates `path` and writes `text` (no temporary file). Failure: the system's text.
[[nodiscard]] Status write_text_file(const std::filesystem::path& path, std::string_view text);

// "<path>: <message>", the form of every error about one file.
[[nodiscard]] std::string path_error(const std::filesystem::path& path, std::string_view message);

}  // namespace vardok::cli
