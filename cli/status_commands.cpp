/*
 * Turns the settings and the recorded state into console text by two separate routes. The status
 * command has a JSON document built first and then prints it raw or hands it to print_status,
 * which works from that document alone. The jobs command skips the document: it reads the state
 * and each job's backup list directly and formats them itself. Both stop with an error when the
 * settings do not load or pass their check, while history needs only the state folder.
 */
#include "cli/status_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/helpers.hpp"
#include "core/api/documents.hpp"
#include "core/archive/snapshot.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/run_report.hpp"
#include "core/job/summary.hpp"
#include "core/schedule/schedule.hpp"
#include "core/state/state.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/unicode.hpp"

namespace vardok::cli {

namespace {

// Columns of the status lines and the label width of the jobs lines, in code points.
constexpr std::size_t k_name_width = 16;
constexpr std::size_t k_status_width = 12;
constexpr std::size_t k_label_width = 12;

// Shared by both routes, so a run status reads the same in the short and the long listing.
std::string_view run_status_text(job::RunStatus status) {
    return t(job::run_status_key(status));
}

// A member's text, empty when it is missing or not a string.
std::string member_text(const util::JsonValue& object, std::string_view key) {
    const util::JsonValue* value = object.find(key);
    return value != nullptr && value->type() == util::JsonType::string ? value->as_string() : std::string();
}

// The status word of a document's last_status; cli.never_ran for anything but the three words
// (the Turkish words that the state file also accepts never reach a document).
std::string_view status_word(const util::JsonValue& entry) {
    const std::string word = member_text(entry, "last_status");
    for (const auto status : {job::RunStatus::ok, job::RunStatus::partial, job::RunStatus::failed}) {
        if (job::run_status_word(status) == word) {
            return run_status_text(status);
        }
    }
    return t("cli.never_ran");
}

// A document time as date, blank, hours and minutes, in the zone it was written in: the first 16
// bytes (when the cut falls on a character boundary), every "T" a blank. "-" for a non-string.
std::string time_text(const util::JsonValue& entry, std::string_view key) {
    // Works on the text alone, without parsing a time: YYYY-MM-DDT03:15:00+03:00 (25 bytes) is cut
    // to 16 and becomes "YYYY-MM-DD 03:15".
    const util::JsonValue* value = entry.find(key);
    if (value == nullptr || value->type() != util::JsonType::string) {
        return "-";
    }
    std::string text = value->as_string();
    constexpr std::size_t k_cut = 16;
    // text[k_cut] is the first byte to be dropped. If it has the form 10xxxxxx it continues a
    // UTF-8 character, and cutting there would leave half of one, so the text stays whole. The
    // size test comes first because a text of 16 bytes or fewer needs no cut and may have no byte
    // to look at.
    if (text.size() > k_cut && (static_cast<unsigned char>(text[k_cut]) & 0xC0U) != 0x80U) {
        text.resize(k_cut);
    }
    for (char& c : text) {
        if (c == 'T') {
            c = ' ';
        }
    }
    return text;
}

// With a name and a status that fit their columns, the first label starts at column 32, counted
// from 0: 2 blanks, 16 for the name, 1 blank, 12 for the status, 1 blank.
std::string status_line(const util::JsonValue& entry) {
    std::string line = "  ";
    line += pad_right(member_text(entry, "name"), k_name_width);
    line += ' ';
    line += pad_right(std::string(status_word(entry)), k_status_width);
    line += ' ';
    line += t("cli.f_last");
    line += ": ";
    line += time_text(entry, "last_run");
    line += "  ";
    line += t("cli.f_next");
    line += ": ";
    line += time_text(entry, "next_run");
    line += "  ";
    line += t("cli.f_snapshots");
    line += ": ";
    // Written as JSON whatever its type, so a number appears as its digits and a missing member as
    // null instead of breaking the line.
    const util::JsonValue* snapshots = entry.find("snapshots");
    line += util::to_json(snapshots != nullptr ? *snapshots : util::JsonValue::null());
    return line;
}

// "  <label padded to 12> <value>", the form of every jobs line after the job's name.
std::string labelled(std::string_view label_key, std::string_view value) {
    std::string line = "  ";
    line += pad_right(std::string(t(label_key)), k_label_width);
    line += ' ';
    line += value;
    return line;
}

// The order of the tests sets which answer wins: a disabled job says so even if its schedule is
// blank or unreadable. "-" stands both for a schedule that does not parse and for one with no
// further run after now.
std::string next_run_text(const config::Job& job, const util::DateTime& now) {
    if (!job.enabled) {
        return std::string(t("cli.disabled"));
    }
    // The null test must stay first, since trim reads the schedule's text.
    if (!job.schedule || util::trim(*job.schedule).empty()) {
        return std::string(t("cli.manual"));
    }
    const auto parsed = schedule::parse_schedule(*job.schedule);
    if (!parsed) {
        return "-";
    }
    const auto found = schedule::next_run_after(*parsed, now);
    return found ? format_local_time(*found) : "-";
}

// A job without an entry in the state and one whose entry has no last_run give the same answer.
std::string last_run_text(const state::State& state, const std::string& name) {
    const state::JobState* found = state::find_job_state(state, name);
    if (found == nullptr || !found->last_run) {
        return std::string(t("cli.never_ran"));
    }
    // Converted to this machine's local time, unlike time_text, which keeps the zone of the
    // document.
    std::string text = format_local_time(util::to_local(*found->last_run));
    text += ' ';
    // A run recorded without a status shows its time alone, followed by the blank.
    if (found->last_status) {
        text += run_status_text(*found->last_status);
    }
    return text;
}

void print_job(const config::Job& job, const state::State& state, const util::DateTime& now) {
    print_line(job.name);

    // The schedule is shown as written in the settings, even when it does not parse. A job without
    // one gets "-", with the reason or next time in the brackets.
    std::string schedule = job.schedule ? *job.schedule : std::string("-");
    schedule += "  (";
    schedule += t("cli.f_next");
    schedule += ": ";
    schedule += next_run_text(job, now);
    schedule += ')';
    print_line(labelled("cli.f_schedule", schedule));

    std::string sources;
    for (std::size_t i = 0; i < job.sources.size(); ++i) {
        if (i > 0) {
            sources += ", ";
        }
        sources += job.sources[i].string();
    }
    print_line(labelled("cli.f_sources", sources));

    // The folder shown is the one searched for backups below, not the destination setting as
    // written.
    const auto folder = archive::job_folder(job);
    print_line(labelled("cli.f_destination", folder.string()));

    // Only the backup files themselves: a dedup job's chunk store is not counted here.
    const auto listed = archive::list_snapshots(folder, job.name);
    // Both stay 0 when the folder cannot be listed, so the line then looks like that of a job with
    // no backups yet.
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    if (listed) {
        count = listed->size();
        for (const auto& snapshot : *listed) {
            total += snapshot.size;
        }
    }
    // Backups found, then the job's keep setting, then their summed size: 3 files with keep 7
    // start the value with "3 / 7".
    print_line(labelled("cli.f_snapshots", std::to_string(count) + " / " + std::to_string(job.keep) + "  (" +
                                               job::format_size(total) + ")"));

    for (const auto& remote : job.remote) {
        print_line(labelled("cli.f_remote", config::remote_label(remote)));
    }
    print_line(labelled("cli.f_last", last_run_text(state, job.name)));
}

}  // namespace

// The header goes out before the job list is looked at, so a document without a usable list still
// prints one line.
void print_status(const util::JsonValue& document) {
    std::string header(t("app.name"));
    header += ' ';
    header += member_text(document, "version");
    header += " \u2014 ";
    header += member_text(document, "host");
    print_line(header);

    const util::JsonValue* jobs = document.find("jobs");
    if (jobs == nullptr || jobs->type() != util::JsonType::array) {
        return;
    }
    for (const auto& entry : jobs->elements()) {
        print_line(status_line(entry));
    }
}

CommandResult status(const DataPaths& paths, Args args) {
    const bool json = take_flag(args, {"--json", ""});
    const auto config = load_checked_config(paths.config);
    if (!config) {
        return fail(config.error());
    }
    // Both forms of output come from this one document, so they cannot disagree about a job.
    const util::JsonValue document = api::status_json(config->job, paths.state);
    if (json) {
        print_line(util::to_json(document, util::JsonStyle::pretty));
    } else {
        print_status(document);
    }
    return 0;
}

CommandResult jobs(const DataPaths& paths) {
    const auto config = load_checked_config(paths.config);
    if (!config) {
        return fail(config.error());
    }
    // Having no jobs is not an error: the message names the settings file and the exit code stays
    // 0.
    if (config->job.empty()) {
        print_line(tf("cli.no_jobs", {{"path", paths.config.string()}}));
        return 0;
    }
    // State and clock are read once, before the loop, so all jobs are described from the same
    // state and their next runs are counted from the same moment.
    const state::State state = state::load_state(paths.state);
    const util::DateTime now = util::local_now();
    for (const auto& job : config->job) {
        print_job(job, state, now);
    }
    return 0;
}

CommandResult history(const std::filesystem::path& state_folder, Args args) {
    const auto count = take_flag_number(args, {"--last", "--son"}, 20);
    if (!count) {
        return fail(count.error());
    }
    // Taken from what is left in args after the switch has been handled, so this must follow
    // take_flag_number. Arguments after the first are ignored.
    const std::optional<std::string> job =
        args.empty() ? std::nullopt : std::optional<std::string>(args.front());
    const auto reports = job::read_history(state_folder, job, static_cast<std::size_t>(*count));
    // An empty result gets the same message and code 0 with or without a job name, so a mistyped
    // name looks like a job that has no runs.
    if (reports.empty()) {
        print_line(t("cli.history_empty"));
        return 0;
    }
    for (const auto& report : reports) {
        std::string line = format_local_time(util::to_local(report.started));
        line += "  ";
        line += job::run_summary(report);
        print_line(line);
    }
    return 0;
}

}  // namespace vardok::cli
