/*
 * Builds the interface's JSON documents in two steps: plain structs are filled from the settings,
 * the state folder and the job folders, then the to_json_value overloads turn them into JSON
 * objects. For the status, build_status loads the state once and calls job_entry for each job,
 * which gathers the last run, the next run and the stored bytes. The backup list takes the same
 * folder listing through snapshot_info, while the history converts finished run reports without
 * touching the disk. Failed lookups become none, zero or an empty list along the way, so one
 * unreadable job folder does not spoil the document.
 */
#include "core/api/documents.hpp"

#include <utility>

#include "core/archive/manifest.hpp"
#include "core/job/host.hpp"
#include "core/schedule/schedule.hpp"
#include "core/state/state.hpp"
#include "core/util/time_format.hpp"
#include "core/util/unicode.hpp"
#include "platform/fs.hpp"

namespace vardok::api {

namespace fs = std::filesystem;

using util::JsonValue;

namespace {

// Null stands only for an unset value; a text that is set but empty stays an empty JSON string, so
// the two remain distinguishable.
JsonValue text_or_null(const std::optional<std::string>& text) {
    return text ? JsonValue::string(*text) : JsonValue::null();
}

// Uses document_time, so the offset is numeric. Times of run reports go through report_time
// instead, and the two must not be swapped, because they write a zero offset differently.
JsonValue time_or_null(const std::optional<util::DateTime>& time) {
    return time ? JsonValue::string(document_time(*time)) : JsonValue::null();
}

JsonValue texts(const std::vector<std::string>& items) {
    JsonValue array = JsonValue::array();
    for (const auto& item : items) {
        array.push(JsonValue::string(item));
    }
    return array;
}

// A history time in the form of its history line: "Z" for a zero offset.
JsonValue report_time(const util::DateTime& time) {
    return JsonValue::string(job::format_record_time(time));
}

// The listing of the job's folder; an error counts as no backups.
std::vector<archive::SnapshotFile> job_snapshots(const config::Job& job) {
    auto listed = archive::list_snapshots(archive::job_folder(job), job.name);
    return listed ? std::move(*listed) : std::vector<archive::SnapshotFile>{};
}

// Disabled, unscheduled, unreadable schedule and no run found all give the same none, so a null
// next_run alone does not tell which of them applied.
std::optional<util::DateTime> next_run(const config::Job& job, const util::DateTime& now) {
    // The order of the tests matters: the optional is checked before it is dereferenced, and a
    // schedule of nothing but white space counts as no schedule.
    if (!job.enabled || !job.schedule || util::trim(*job.schedule).empty()) {
        return std::nullopt;
    }
    const auto parsed = schedule::parse_schedule(*job.schedule);
    if (!parsed) {
        return std::nullopt;
    }
    return schedule::next_run_after(*parsed, now);
}

JobStatusEntry job_entry(const config::Job& job, const state::State& state, const util::DateTime& now) {
    JobStatusEntry entry;
    entry.enabled = job.enabled;
    entry.keep = job.keep;
    entry.mode = job.mode;
    entry.name = job.name;
    entry.schedule = job.schedule;
    for (const auto& remote : job.remote) {
        entry.remotes.push_back(config::remote_label(remote));
    }
    // The pointer is null when the state has no entry for this name, and the last_* members then
    // keep their initial none. The values are copied out, so the entry does not depend on the
    // state once it is returned.
    if (const state::JobState* last = state::find_job_state(state, job.name)) {
        entry.last_run = last->last_run;
        entry.last_snapshot = last->last_snapshot;
        entry.last_status = last->last_status;
        entry.last_success = last->last_success;
    }
    entry.next_run = next_run(job, now);
    // One listing serves both the count and the byte sum. Listing the folder a second time could
    // give figures that disagree, as backups may come or go in between.
    const auto snapshots = job_snapshots(job);
    entry.snapshots = snapshots.size();
    entry.stored_bytes = stored_bytes(job, snapshots);
    return entry;
}

}  // namespace

std::string document_time(const util::DateTime& time) {
    // The time is first moved to the local offset and then written, so the instant stays the same
    // while its text may change: with a local offset of +03:00, 2025-03-04T00:00:00Z becomes
    // 2025-03-04T03:00:00+03:00.
    return util::format_rfc3339(util::to_local(time), util::ZeroOffset::numeric);
}

// Adds the listed sizes first, then the chunk files if the job's mode is dedup. With backups of
// 100 and 50 bytes and chunk files of 1000 and 2000 bytes, a dedup job gives 3150 and a job of
// another mode gives 150.
std::uint64_t stored_bytes(const config::Job& job, const std::vector<archive::SnapshotFile>& snapshots) {
    std::uint64_t total = 0;
    for (const auto& snapshot : snapshots) {
        total += snapshot.size;
    }
    if (job.mode != config::BackupMode::dedup) {
        return total;
    }
    std::vector<fs::path> entries;
    job::list_dir_recursive(archive::job_folder(job) / "chunks", entries);
    for (const auto& entry : entries) {
        // Nothing is locked, so a chunk may vanish between the listing and this look; the missing
        // info then skips that entry alone and the sum goes on.
        const auto info = platform::file_info(entry, false);
        if (info && info->kind == platform::FileKind::file) {
            total += info->size;
        }
    }
    return total;
}

StatusReply build_status(const std::vector<config::Job>& jobs, const fs::path& state_folder,
                         const util::DateTime& now) {
    // Loaded before the loop, so all jobs are described from the same state even if the file is
    // replaced meanwhile.
    const state::State state = state::load_state(state_folder);
    StatusReply reply;
    reply.host = job::host_name();
    // The same instant is reported here and used for each next-run search, so next_run can be read
    // relative to the document's time.
    reply.time = now;
    reply.version = archive::k_app_version;
    reply.jobs.reserve(jobs.size());
    for (const auto& job : jobs) {
        reply.jobs.push_back(job_entry(job, state, now));
    }
    return reply;
}

SnapshotInfo snapshot_info(const archive::SnapshotFile& snapshot) {
    // The values are matched by position, so their order must follow the member declarations of
    // SnapshotInfo.
    return SnapshotInfo{snapshot.created, snapshot.encrypted, snapshot.kind, snapshot.name, snapshot.size};
}

// Members are set in byte order of their names; sort_members keeps that true should one be added
// out of place.
JsonValue to_json_value(const JobStatusEntry& entry) {
    JsonValue out = JsonValue::object();
    out.set("enabled", JsonValue::boolean(entry.enabled));
    out.set("keep", JsonValue::u64(entry.keep));
    out.set("last_run", time_or_null(entry.last_run));
    out.set("last_snapshot", text_or_null(entry.last_snapshot));
    out.set("last_status", entry.last_status
                               ? JsonValue::string(std::string(job::run_status_word(*entry.last_status)))
                               : JsonValue::null());
    out.set("last_success", time_or_null(entry.last_success));
    out.set("mode", JsonValue::string(std::string(config::to_word(entry.mode))));
    out.set("name", JsonValue::string(entry.name));
    out.set("next_run", time_or_null(entry.next_run));
    out.set("remotes", texts(entry.remotes));
    out.set("schedule", text_or_null(entry.schedule));
    out.set("snapshots", JsonValue::u64(entry.snapshots));
    out.set("stored_bytes", JsonValue::u64(entry.stored_bytes));
    out.sort_members();
    return out;
}

JsonValue to_json_value(const StatusReply& reply) {
    // Each job object is already sorted by its own overload when it is pushed, and the array keeps
    // the order of the settings. It is moved into the reply object below and must not be used
    // after that.
    JsonValue jobs = JsonValue::array();
    for (const auto& entry : reply.jobs) {
        jobs.push(to_json_value(entry));
    }
    JsonValue out = JsonValue::object();
    out.set("app", JsonValue::string(reply.app));
    out.set("host", JsonValue::string(reply.host));
    out.set("jobs", std::move(jobs));
    out.set("time", JsonValue::string(document_time(reply.time)));
    out.set("version", JsonValue::string(reply.version));
    out.sort_members();
    return out;
}

JsonValue to_json_value(const SnapshotInfo& info) {
    JsonValue out = JsonValue::object();
    out.set("created", JsonValue::string(document_time(info.created)));
    out.set("encrypted", JsonValue::boolean(info.encrypted));
    out.set("kind", JsonValue::string(std::string(archive::kind_word(info.kind))));
    out.set("name", JsonValue::string(info.name));
    out.set("size", JsonValue::u64(info.size));
    out.sort_members();
    return out;
}

JsonValue to_json_value(const job::RunReport& report) {
    JsonValue out = JsonValue::object();
    out.set("archive_bytes", JsonValue::u64(report.archive_bytes));
    out.set("bytes", JsonValue::u64(report.bytes));
    out.set("changed", JsonValue::u64(report.changed));
    out.set("deleted", texts(report.deleted));
    out.set("error", text_or_null(report.error));
    out.set("files", JsonValue::u64(report.files));
    out.set("finished", report_time(report.finished));
    out.set("job", JsonValue::string(report.job));
    out.set("kind", report.kind ? JsonValue::string(std::string(archive::kind_word(*report.kind)))
                                : JsonValue::null());
    out.set("remotes", texts(report.remotes));
    // There are three outcomes: true, false, and null when the report holds no restore test
    // result.
    out.set("restore_test",
            report.restore_test ? JsonValue::boolean(*report.restore_test) : JsonValue::null());
    out.set("skipped", JsonValue::u64(report.skipped));
    out.set("snapshot", text_or_null(report.snapshot));
    out.set("started", report_time(report.started));
    out.set("status", JsonValue::string(std::string(job::run_status_word(report.status))));
    out.set("stored_files", JsonValue::u64(report.stored_files));
    out.set("warnings", texts(report.warnings));
    out.sort_members();
    return out;
}

JsonValue status_json(const std::vector<config::Job>& jobs, const fs::path& state_folder) {
    // The clock is read here and handed down; build_status itself takes the time as an argument,
    // so a caller can ask for the status at a chosen instant.
    return to_json_value(build_status(jobs, state_folder, util::local_now()));
}

std::optional<JsonValue> snapshots_json(const std::vector<config::Job>& jobs, std::string_view name) {
    for (const auto& job : jobs) {
        if (job.name != name) {
            continue;
        }
        JsonValue out = JsonValue::array();
        for (const auto& snapshot : job_snapshots(job)) {
            out.push(to_json_value(snapshot_info(snapshot)));
        }
        // Returning inside the loop ends the search at the first match. A known job without
        // backups leaves here with an empty array, which differs from the none below for an
        // unknown name.
        return out;
    }
    return std::nullopt;
}

JsonValue history_json(const std::vector<job::RunReport>& reports) {
    JsonValue out = JsonValue::array();
    for (const auto& report : reports) {
        out.push(to_json_value(report));
    }
    return out;
}

// Walks the pairs from left to right and returns the first match. For the query "a=1&job=x=y" and
// the key "job", the first pair "a=1" does not match, start moves to 4, and the rest "job=x=y" is
// split at its first "=", which gives "x=y".
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = query.find('&', start);
        // Without a further "&" the npos is passed on as the length, which takes the rest of the
        // query; otherwise end - start leaves the "&" out.
        const std::string_view pair = query.substr(start, end == std::string_view::npos ? end : end - start);
        if (const std::size_t equals = pair.find('='); equals != std::string_view::npos) {
            if (pair.substr(0, equals) == key) {
                return std::string(pair.substr(equals + 1));
            }
        }
        // Tested only after the pair was examined, so that the last pair is not missed. After a
        // trailing "&", start equals the query's length, which substr allows; the empty pair has
        // no "=" and the search ends here.
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        start = end + 1;
    }
}

}  // namespace vardok::api
