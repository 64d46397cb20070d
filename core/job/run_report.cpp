/*
 * Turns the record of one job run into a single JSON line and back, and keeps those lines in a
 * history that grows only at its end. A report goes through the JSON writer into a compact string,
 * which is appended together with its line feed. Reading loads the whole history, cuts it at line
 * feeds and hands each piece to the line parser, which drops whatever does not fit instead of
 * reporting an error. Both directions use the same pair of date-time helpers, and no state is kept
 * in memory between calls.
 */
#include "core/job/run_report.hpp"

#include <deque>
#include <limits>
#include <utility>

#include "core/archive/manifest.hpp"
#include "core/util/time_format.hpp"
#include "core/util/unicode.hpp"
#include "platform/output.hpp"
#include "platform/read_file.hpp"

namespace vardok::job {

namespace {

// Used for reading only: run_status_word has its own switch, so a new status has to be added in
// both places. Several words may map to one status, which is why a line read with "kismi" is
// written again as "partial".
constexpr util::JsonVariant<RunStatus> k_status_words[] = {
    {"ok", RunStatus::ok},       {"partial", RunStatus::partial}, {"failed", RunStatus::failed},
    {"basarili", RunStatus::ok}, {"kismi", RunStatus::partial},   {"basarisiz", RunStatus::failed},
};

constexpr std::string_view k_status_expected = "enum RunStatus";

// A date-time member: an RFC 3339 string with an offset, kept as local time.
Status read_time(util::JsonReader& reader, util::DateTime& out) {
    // `out` is assigned only after both the string and the time were accepted, so a failed read
    // leaves the report's member as it was.
    std::string text;
    VARDOK_TRY(reader.read_string(text));
    auto time = parse_record_time(text);
    if (!time) {
        return fail(reader.error("invalid date-time"));
    }
    out = *time;
    return ok();
}

// The member pointer is a template argument, so the lambda captures nothing and the field can
// stand in a constexpr table.
template <auto Member>
constexpr util::JsonField<RunReport> time_field(std::string_view name) {
    return {name, util::JsonNeed::required,
            [](util::JsonReader& reader, RunReport& report) { return read_time(reader, report.*Member); }};
}

}  // namespace

std::string_view run_status_word(RunStatus status) {
    switch (status) {
        case RunStatus::ok:
            return "ok";
        case RunStatus::partial:
            return "partial";
        case RunStatus::failed:
            return "failed";
    }
    // Reached only by a value outside the enum, such as one cast from an integer. Since the switch
    // has no default label, a compiler can still warn about an enumerator without a case.
    return "failed";
}

Result<RunStatus> parse_run_status(std::string_view word) {
    // Filled while searching. The error is built only after the loop has run to its end, so by
    // then each entry is set; an early match returns and leaves the rest unused.
    std::string_view words[std::size(k_status_words)];
    for (std::size_t i = 0; i < std::size(k_status_words); ++i) {
        words[i] = k_status_words[i].word;
        if (k_status_words[i].word == word) {
            return k_status_words[i].value;
        }
    }
    return fail(util::unknown_variant_message(word, words));
}

Status json_read(util::JsonReader& reader, RunStatus& out) {
    return util::read_json_variant(reader, k_status_words, k_status_expected, out);
}

void json_write(util::JsonWriter& w, RunStatus status) {
    w.string(run_status_word(status));
}

std::string format_record_time(const util::DateTime& time) {
    return util::format_rfc3339(time, util::ZeroOffset::z);
}

std::optional<util::DateTime> parse_record_time(std::string_view text) {
    auto time = util::parse_rfc3339(text);
    if (!time) {
        return std::nullopt;
    }
    // The instant stays the same and only its offset changes: 09:00:00Z becomes 12:00:00+03:00 on
    // a machine three hours ahead of UTC.
    return util::to_local(*time);
}

// A member added here also needs an entry in k_fields of parse_history_line. Without one it is
// written but lost on reading, because unknown members are ignored there.
void json_write(util::JsonWriter& w, const RunReport& report) {
    w.begin_object();
    util::json_member(w, "job", report.job);
    util::json_member(w, "started", format_record_time(report.started));
    util::json_member(w, "finished", format_record_time(report.finished));
    w.key("status");
    json_write(w, report.status);
    w.key("kind");
    if (report.kind) {
        archive::json_write(w, *report.kind);
    } else {
        w.null();
    }
    util::json_member(w, "snapshot", report.snapshot);
    util::json_member(w, "files", report.files);
    util::json_member(w, "stored_files", report.stored_files);
    util::json_member(w, "bytes", report.bytes);
    util::json_member(w, "archive_bytes", report.archive_bytes);
    util::json_member(w, "skipped", report.skipped);
    util::json_member(w, "changed", report.changed);
    util::json_member(w, "deleted", report.deleted);
    util::json_member(w, "remotes", report.remotes);
    util::json_member(w, "restore_test", report.restore_test);
    util::json_member(w, "error", report.error);
    util::json_member(w, "warnings", report.warnings);
    w.end_object();
}

std::string history_line(const RunReport& report) {
    std::string out;
    util::JsonWriter w(out, util::JsonStyle::compact);
    json_write(w, report);
    return out;
}

Status append_history(const std::filesystem::path& state_dir, const RunReport& report) {
    std::string line = history_line(report);
    // Joined to the text before the call, which leaves no gap where another append could land and
    // glue two records into one unreadable line.
    line += '\n';
    return platform::append_to_file(state_dir / "history.jsonl", line);
}

std::optional<RunReport> parse_history_line(std::string_view line, const std::optional<std::string>& job) {
    using util::JsonNeed;
    // A member added later must not be marked required, or the lines already in the history would
    // all be skipped.
    static constexpr util::JsonField<RunReport> k_fields[] = {
        util::json_field<&RunReport::job>("job", JsonNeed::required),
        time_field<&RunReport::started>("started"),
        time_field<&RunReport::finished>("finished"),
        util::json_field<&RunReport::status>("status", JsonNeed::required),
        util::json_field<&RunReport::kind>("kind"),
        util::json_field<&RunReport::snapshot>("snapshot"),
        util::json_field<&RunReport::files>("files", JsonNeed::required),
        util::json_field<&RunReport::stored_files>("stored_files"),
        util::json_field<&RunReport::bytes>("bytes", JsonNeed::required),
        util::json_field<&RunReport::archive_bytes>("archive_bytes", JsonNeed::required),
        util::json_field<&RunReport::skipped>("skipped", JsonNeed::required),
        util::json_field<&RunReport::changed>("changed", JsonNeed::required),
        util::json_field<&RunReport::deleted>("deleted", JsonNeed::required),
        util::json_field<&RunReport::remotes>("remotes"),
        util::json_field<&RunReport::restore_test>("restore_test"),
        util::json_field<&RunReport::error>("error"),
        util::json_field<&RunReport::warnings>("warnings"),
    };
    RunReport report;
    util::JsonReader reader(line);
    // finish() refuses text after the object, so two records on one line are skipped rather than
    // read as the first of them.
    if (!util::read_json_record(reader, "struct RunReport", k_fields, report) || !reader.finish()) {
        return std::nullopt;
    }
    if (job && report.job != *job) {
        return std::nullopt;
    }
    return report;
}

std::vector<RunReport> read_history(const std::filesystem::path& state_dir,
                                    const std::optional<std::string>& job, std::size_t count) {
    // Saves reading the file. The loop would give the same empty result, as each report pushed
    // would be popped at once.
    if (count == 0) {
        return {};
    }
    auto text =
        platform::read_file_start(state_dir / "history.jsonl", std::numeric_limits<std::size_t>::max());
    if (!text || !util::is_valid_utf8(*text)) {
        return {};
    }
    // Only the newest `count` are kept while reading, so a long history costs no more memory.
    std::deque<RunReport> kept;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last piece without LF must empty `rest` explicitly: npos + 1 wraps to 0, so substr
        // would return the same text again and the loop would not end.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        auto report = parse_history_line(line, job);
        if (!report) {
            continue;
        }
        kept.push_back(std::move(*report));
        // With `count` 2 and reports A, B, C, the deque holds three after C, A is dropped, and B
        // and C remain.
        if (kept.size() > count) {
            kept.pop_front();
        }
    }
    return {std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end())};
}

}  // namespace vardok::job
