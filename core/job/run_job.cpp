/*
 * Surrounds run_job_steps with locking, recording, logging and notification. One RunReport travels
 * through the whole run: the steps fill it, the post-command and the recording may add warnings,
 * and the log and the notification then read it. A failure after the lock is taken does not cut
 * the run short, so the later stages still happen.
 */
#include "core/job/run_job.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/i18n/catalogue.hpp"
#include "core/job/hook.hpp"
#include "core/job/host.hpp"
#include "core/job/job_lock.hpp"
#include "core/job/log.hpp"
#include "core/job/summary.hpp"
#include "core/notify/notify.hpp"
#include "core/state/state.hpp"
#include "core/util/unicode.hpp"

namespace vardok::job {

namespace fs = std::filesystem;

namespace {

// The post-command, after the steps whatever their outcome.
void run_post_command(const config::Job& job, RunReport& report) {
    // A blank command counts as none. Trimming serves only this test; the hook receives the
    // command untrimmed.
    if (!job.post_command || util::trim(*job.post_command).empty()) {
        return;
    }
    std::string file;
    // Without a snapshot VARDOK_FILE is still set, but empty. Otherwise destination "/bk", job
    // "nightly" and snapshot "a.zst" give "/bk/nightly/a.zst".
    if (report.snapshot) {
        file = (job.destination / fs::path(job.name) / fs::path(*report.snapshot)).string();
    }
    const HookVariables variables = {
        {"VARDOK_JOB", job.name},
        {"VARDOK_STATUS", std::string(run_status_word(report.status))},
        {"VARDOK_FILE", std::move(file)},
    };
    if (auto ran = run_hook(*job.post_command, variables); !ran) {
        report.warnings.push_back(tf("job.post_failed", {{"error", hook_error_text(ran.error())}}));
    }
}

// state.json, then the history line; a failure adds one warning and ends the recording.
void record_run(const fs::path& state_dir, RunReport& report, bool restore_test_ran) {
    auto updated = state::update_state(state_dir, [&](state::State& state) {
        state::JobState& entry = state.jobs[report.job];
        entry.last_run = report.started;
        entry.last_status = report.status;
        // A run that made no snapshot keeps the name recorded by an earlier one.
        if (report.snapshot) {
            entry.last_snapshot = report.snapshot;
        }
        // A partial run counts as a success here. The counter goes from 4 to 5, or to 0 when a
        // restore test ran; a failed run leaves both fields alone.
        if (report.status != RunStatus::failed) {
            entry.last_success = report.started;
            entry.runs_since_test = restore_test_ran ? 0 : entry.runs_since_test + 1;
        }
    });
    if (!updated) {
        report.warnings.push_back(std::move(updated).error());
        return;
    }
    if (auto appended = append_history(state_dir, report); !appended) {
        report.warnings.push_back(std::move(appended).error());
    }
}

// The notification of the run: title, body (summary and warnings) and whether it reports a problem.
std::vector<std::string> notify_run(const config::Notify& notify, const config::Job& job,
                                    const RunReport& report) {
    const std::string title = tf("notify.title", {{"app", t("app.name")},
                                                  {"host", host_name()},
                                                  {"job", job.name},
                                                  {"status", t(run_status_key(report.status))}});
    std::string body = run_summary(report);
    for (const auto& warning : report.warnings) {
        body += '\n';
        body += warning;
    }
    // The last value is the problem flag, so a partial run is reported as a problem too.
    return notify::send_notification(notify, {title, std::move(body), report.status != RunStatus::ok});
}

}  // namespace

RunReport run_job(const config::Job& job, const config::Notify& notify, const fs::path& state_dir) {
    RunReport report;
    report.job = job.name;
    report.started = util::local_now();
    report.finished = report.started;
    report.status = RunStatus::failed;

    log_line(state_dir, tf("job.started", {{"job", job.name}}));
    auto lock = lock_job(state_dir, job.name);
    // Returns before record_run, so the job's recorded status and counter stay as they were.
    if (!lock) {
        report.error = lock.error();
        report.finished = util::local_now();
        log_line(state_dir, tf("job.skipped", {{"job", job.name}, {"error", lock.error()}}));
        return report;
    }

    bool restore_test_ran = false;
    if (auto steps = run_job_steps(job, state_dir, report, restore_test_ran); !steps) {
        // The steps may already have set ok or partial before a later one failed, so the status is
        // set again.
        report.status = RunStatus::failed;
        report.error = std::move(steps).error();
    }
    // Still under the job lock, so no other run of this job starts while the command works, and
    // its time counts towards `finished`.
    run_post_command(job, report);
    report.finished = util::local_now();
    // Recording and notification happen without the job lock, so a slow notification does not hold
    // up the job's next run.
    lock->release();

    record_run(state_dir, report, restore_test_ran);
    log_line(state_dir, run_summary(report));
    // Must follow record_run, which can add warnings of its own.
    for (const auto& warning : report.warnings) {
        log_line(state_dir, tf("job.warning", {{"job", job.name}, {"warning", warning}}));
    }
    // These errors go only to the log, because the report has already been recorded and sent.
    for (const auto& error : notify_run(notify, job, report)) {
        log_line(state_dir, tf("notify.failed", {{"error", error}}));
    }
    return report;
}

}  // namespace vardok::job
