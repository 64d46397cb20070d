// snapshots and next: lists for people, one line feed after every line.

#include <string>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/summary.hpp"
#include "core/schedule/schedule.hpp"
#include "core/util/date_time.hpp"
#include "core/util/time_format.hpp"

namespace vardok::cli {

namespace {

// weekday.d0 (Monday) .. weekday.d6 (Sunday) for the date that `time` shows.
std::string_view weekday_name(const util::DateTime& time) {
    // The keys start at Monday while from_sunday counts from Sunday as 0, so the index is shifted:
    // Sunday 0 becomes 6, Monday 1 becomes 0, Saturday 6 becomes 5.
    static constexpr std::string_view k_keys[] = {"weekday.d0", "weekday.d1", "weekday.d2", "weekday.d3",
                                                  "weekday.d4", "weekday.d5", "weekday.d6"};
    const auto wall = time.wall();
    const auto from_sunday = util::weekday_of(wall.year, wall.month, wall.day);
    return t(k_keys[(from_sunday + 6) % 7]);
}

// The full case leaves the switch for the shared return at the end, so every path returns a text.
// There is no default label, which lets a compiler warn when a new kind is not handled.
std::string_view kind_text(archive::BackupKind kind) {
    switch (kind) {
        case archive::BackupKind::diff:
            return t("kind.diff");
        case archive::BackupKind::dedup:
            return t("kind.dedup");
        case archive::BackupKind::full:
            break;
    }
    return t("kind.full");
}

// Name, size and kind are padded to 44, 10 and 6 code points; a longer text is not cut but pushes
// the rest of its line to the right. The lock sign follows the padded columns, so it shifts only
// the detail after it.
std::string snapshot_line(const archive::SnapshotFile& snapshot) {
    std::string line = "  ";
    line += util::format_time(snapshot.created.wall(), "%Y-%m-%d %H:%M:%S");
    line += "  ";
    line += pad_right(snapshot.name, 44);
    line += ' ';
    line += pad_left(job::format_size(snapshot.size), 10);
    line += "  ";
    line += pad_right(std::string(kind_text(snapshot.kind)), 6);
    if (snapshot.encrypted) {
        line += " \U0001F512";
    }
    line += ' ';
    // The detail is optional: a manifest that cannot be read shortens the line but does not fail
    // the listing. With files_omitted the count is shown as "-", because the size of the list
    // would not be the number of files.
    if (const auto manifest = archive::read_sidecar_manifest(snapshot)) {
        const std::string files = manifest->files_omitted ? "-" : std::to_string(manifest->files.size());
        line +=
            tf("cli.snapshot_detail", {{"files", files}, {"data", job::format_size(manifest->total_bytes)}});
    }
    return line;
}

}  // namespace

// Lists the folder itself instead of calling select_snapshot, which treats an empty list as an
// error; here a job without backups prints the header with count 0 and succeeds.
CommandResult snapshots(const std::filesystem::path& config_path, const std::string& job_name) {
    const auto chosen = require_job(config_path, job_name);
    if (!chosen) {
        return fail(chosen.error());
    }
    const auto folder = archive::job_folder(chosen->job);
    const auto listed = archive::list_snapshots(folder, chosen->job.name);
    if (!listed) {
        return fail(listed.error());
    }
    print_line(tf(
        "cli.snapshots_header",
        {{"job", chosen->job.name}, {"count", std::to_string(listed->size())}, {"path", folder.string()}}));
    // list_snapshots gives the oldest first; walking backwards puts the newest on top.
    for (auto it = listed->rbegin(); it != listed->rend(); ++it) {
        print_line(snapshot_line(*it));
    }
    return 0;
}

// The count flag is taken out first, then all remaining words are joined with single blanks, so a
// schedule may be given as one quoted argument or as several. A count of 0 still has the schedule
// checked but prints no times.
CommandResult next(Args args) {
    const auto count = take_flag_number(args, {"--count", "--adet"}, 5);
    if (!count) {
        return fail(count.error());
    }
    std::string expression;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            expression += ' ';
        }
        expression += args[i];
    }
    const auto parsed = schedule::parse_schedule(expression);
    if (!parsed) {
        return fail(parsed.error());
    }
    util::DateTime time = util::local_now();
    // Each time found becomes the start of the next search. A schedule with no further run ends
    // the list early, still with exit code 0.
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto found = schedule::next_run_after(*parsed, time);
        if (!found) {
            break;
        }
        time = *found;
        print_line(fmt::format("{} ({})", format_local_time(time), weekday_name(time)));
    }
    return 0;
}

}  // namespace vardok::cli
