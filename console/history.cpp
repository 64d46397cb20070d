// history and log_tail: the end of the job runner's history and log, read straight from the
// shared state folder. Both read the file from its end and stop once they have what they show,
// so a file of any size costs about the same. A file that is missing or unreadable, or whose part
// read is not valid UTF-8, gives the empty reply; nothing is written or reported.

#include <algorithm>
#include <vector>

#include "console/commands.hpp"
#include "core/job/run_report.hpp"
#include "core/job/summary.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/line_tail.hpp"
#include "core/util/unicode.hpp"

namespace vardok::console {

namespace {

constexpr std::size_t k_history_rows = 200;
constexpr std::size_t k_log_lines = 400;
// How far from the end the two readers look at most: far beyond what the shown rows and lines
// take, so only a file full of damaged or very long lines is cut.
constexpr std::size_t k_history_scan_bytes = 64 * 1024 * 1024;
constexpr std::size_t k_log_scan_bytes = 16 * 1024 * 1024;

}  // namespace

Reply history_command(const CommandContext& context, const CommandArgs& args) {
    std::optional<std::string> filter;
    VARDOK_TRY_ASSIGN(filter, args.optional_text("job"));
    if (filter && filter->empty()) {
        filter.reset();
    }

    std::vector<job::RunReport> reports;  // newest first
    bool valid = true;
    const auto scan = util::read_lines_backwards(
        context.state.state_dir / "history.jsonl", k_history_scan_bytes, [&](std::string_view line) {
            if (!util::is_valid_utf8(line)) {
                valid = false;
                return false;
            }
            if (auto report = job::parse_history_line(line, filter)) {
                reports.push_back(std::move(*report));
            }
            return reports.size() < k_history_rows;
        });
    auto rows = util::JsonValue::array();
    if (!scan || !valid) {
        return rows;
    }
    for (const job::RunReport& report : reports) {
        auto encoded = util::parse_json(job::history_line(report));
        if (!encoded) {
            continue;
        }
        auto row = util::JsonValue::object();
        row.set("report", std::move(*encoded));
        row.set("summary", util::JsonValue::string(job::run_summary(report)));
        rows.push(std::move(row));
    }
    return rows;
}

Reply log_tail_command(const CommandContext& context, const CommandArgs&) {
    std::vector<std::string> lines;  // newest first
    bool valid = true;
    const auto scan = util::read_lines_backwards(context.state.state_dir / "vardok.log", k_log_scan_bytes,
                                                 [&](std::string_view line) {
                                                     if (!util::is_valid_utf8(line)) {
                                                         valid = false;
                                                         return false;
                                                     }
                                                     lines.emplace_back(line);
                                                     return lines.size() < k_log_lines;
                                                 });
    if (!scan || !valid) {
        return util::JsonValue::string("");
    }
    std::string text;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it != lines.rbegin()) {
            text += '\n';
        }
        text += *it;
    }
    return util::JsonValue::string(std::move(text));
}

}  // namespace vardok::console
