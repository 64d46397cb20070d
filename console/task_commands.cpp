// The commands that start background tasks (job_run, snapshot_action) and their worker bodies.

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "console/client.hpp"
#include "console/commands.hpp"
#include "console/settings.hpp"
#include "core/api/server.hpp"
#include "core/archive/restore.hpp"
#include "core/archive/snapshot.hpp"
#include "core/crypto/key_file.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/run_job.hpp"
#include "core/job/summary.hpp"
#include "platform/fs.hpp"

namespace vardok::console {

namespace {

constexpr std::size_t k_problems_shown = 20;

// True for a text made only of spaces and the control characters from tab to carriage return
// (codes 9 to 13). An empty text is blank too, since all_of holds for an empty range.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string no_such_job(std::string_view name) {
    return tf("cli.no_such_job", {{"job", std::string(name)}, {"jobs", "-"}});
}

TaskOutcome run_job_task(const config::Job& job, const config::General& general,
                         const std::filesystem::path& state_dir) {
    const job::RunReport report = job::run_job(job, general.notify, state_dir);
    // Every status other than failed counts as success for the task; the summary text carries the
    // finer result.
    return {report.status != job::RunStatus::failed, job::run_summary(report)};
}

// Everything a backup task's worker owns.
struct SnapshotWork {
    std::string action;
    std::vector<archive::SnapshotFile> snapshots;
    // Position in `snapshots`. The whole list is kept beside it because restoring and testing take
    // the list together with the position.
    std::size_t index = 0;
    std::string job;
    // Set only when the job names an encryption key file.
    std::optional<std::string> passphrase;
    std::optional<std::string> dest;
    std::optional<std::string> only;
    std::filesystem::path state_dir;
};

TaskOutcome restore_task(const SnapshotWork& work) {
    std::optional<std::string> only;
    // A filter left blank in the form means the whole backup: "  " is passed on as no filter, not
    // as a path to match.
    if (work.only && !blank(*work.only)) {
        only = work.only;
    }
    std::filesystem::path partial;
    const auto counts =
        archive::restore_snapshot(work.snapshots, work.index, work.passphrase,
                                  std::filesystem::path(work.dest.value_or("")), only, &partial);
    // restore_snapshot reports through `partial` where an unfinished restore was left. When that
    // path is set it is added on a second line, so the user can find the files; otherwise the
    // error stands alone.
    if (!counts) {
        if (partial.empty()) {
            return {false, counts.error()};
        }
        return {false, counts.error() + "\n" + tf("cli.restore_partial", {{"path", partial.string()}})};
    }
    if (!counts->mismatched.empty()) {
        // Files whose content does not match the backup's record are no successful restore.
        std::string text = tf("cli.restore_damaged", {{"count", std::to_string(counts->mismatched.size())}});
        for (const auto& path : counts->mismatched) {
            text += '\n';
            text += tf("archive.checksum_mismatch", {{"path", path}});
        }
        return {false, std::move(text)};
    }
    return {true, tf("cli.restore_done",
                     {{"files", std::to_string(counts->files)}, {"data", job::format_size(counts->bytes)}})};
}

// Runs on the worker thread and picks the operation by the action word. Anything but test and
// verify ends in restore_task, so the word has to be checked before the task starts, as
// snapshot_action_command does.
TaskOutcome snapshot_task_worker(const SnapshotWork& work) {
    if (work.action == "test") {
        const auto report = archive::test_restore(work.snapshots, work.index, work.passphrase,
                                                  archive::restore_test_dir(work.state_dir, work.job));
        if (!report) {
            return {false, report.error()};
        }
        return verify_bad_message(*report, "cli.test_restore_ok");
    }
    if (work.action == "verify") {
        const auto report = archive::verify_snapshot(work.snapshots[work.index], work.passphrase);
        if (!report) {
            return {false, report.error()};
        }
        return verify_bad_message(*report, "cli.verify_ok");
    }
    return restore_task(work);
}

}  // namespace

// Turns a report into a task result. `ok_key` lets test and verify share this code with different
// success messages, while a report with problems gives the same wording for both.
TaskOutcome verify_bad_message(const archive::VerifyReport& report, std::string_view ok_key) {
    if (report.problems.empty()) {
        return {true, tf(ok_key, {{"files", std::to_string(report.files)},
                                  {"data", job::format_size(report.bytes)}})};
    }
    std::string text = tf("cli.verify_bad", {{"count", std::to_string(report.problems.size())}});
    // The heading counts all problems but the list stops at k_problems_shown: 25 problems give the
    // count 25 followed by the first 20 lines.
    const std::size_t shown = std::min(report.problems.size(), k_problems_shown);
    for (std::size_t i = 0; i < shown; ++i) {
        text += '\n';
        text += report.problems[i];
    }
    return {false, std::move(text)};
}

// Runs `body` on a detached thread and records its outcome under `id`. The task must already be in
// the table, since finish_task only updates an existing entry. The worker holds its own
// shared_ptr, so the table lives until the worker is done even when the AppState has gone.
void start_task_worker(std::shared_ptr<TaskTable> table, std::uint64_t id, TaskBody body) {
    auto work = [table, id, body = std::move(body)]() {
        TaskOutcome outcome;
        // An exception that left a thread's function would terminate the whole program, so each
        // one becomes a failed outcome and the task still gets finished.
        try {
            outcome = body();
        } catch (const std::exception& error) {
            outcome = {false, error.what()};
        } catch (...) {
            outcome = {false, std::string(t("ui.task_failed"))};
        }
        table->finish_task(id, outcome.ok, std::move(outcome.message));
    };
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        // The std::thread constructor throws when the system cannot start a thread. The task is
        // already listed by then, and left unfinished it would make job_has_unfinished_task hold
        // for its job and block further runs.
        table->finish_task(id, false, error.what());
    }
}

// Starts a job through the service when that accepts it, otherwise inside the console. The reply
// tells which: "service" means no task was added to the table here, "local" means one was.
Reply job_run_command(const CommandContext& context, const CommandArgs& args) {
    std::string name;
    VARDOK_TRY_ASSIGN(name, args.text("name"));
    config::Config config;
    VARDOK_TRY_ASSIGN(config, load_console_config(context.state.config_path));
    const config::Job* found = api::find_job(config.job, name);
    if (found == nullptr) {
        return fail(no_such_job(name));
    }
    const std::shared_ptr<TaskTable>& table = context.state.tasks;
    // This looks at the console's own tasks alone and comes before the service is asked, so a job
    // being run or restored here is not also handed to the service.
    if (table->job_has_unfinished_task(found->name)) {
        return fail(tf("job.already_running", {{"job", found->name}}));
    }
    if (const auto target = local_api_target(context.state.state_dir, config)) {
        // The job's name goes into the path exactly as the settings hold it: the service takes the
        // rest of the path as the name.
        const auto response = api_request(*target, "POST", "/v1/run/" + found->name);
        // Only code 202 counts as accepted. No answer or any other code falls through to a local
        // run.
        if (response && response->code == 202) {
            return util::JsonValue::string("service");
        }
    }
    const std::uint64_t id = table->add_task("run", found->name, "");
    start_task_worker(table, id,
                      [job = *found, general = config.general, state_dir = context.state.state_dir]() {
                          return run_job_task(job, general, state_dir);
                      });
    return util::JsonValue::string("local");
}

// Does every check that can fail before add_task, so a refused request leaves no entry in the
// table. The order is settings, job, backup list, named backup, key file and, for a restore, the
// destination.
Result<std::uint64_t> start_snapshot_task(const AppState& state, const SnapshotRequest& request) {
    config::Config config;
    VARDOK_TRY_ASSIGN(config, load_console_config(state.config_path));
    const config::Job* found = api::find_job(config.job, request.job);
    if (found == nullptr) {
        return fail(no_such_job(request.job));
    }
    SnapshotWork work;
    auto listed = archive::list_snapshots(archive::job_folder(*found), found->name);
    if (!listed) {
        return fail(std::move(listed).error());
    }
    work.snapshots = std::move(*listed);
    const auto index = job::find_snapshot_position(work.snapshots, request.name);
    if (!index) {
        return fail(tf("cli.snapshot_not_found", {{"name", request.name}, {"job", found->name}}));
    }
    work.index = *index;
    if (found->encryption_key_file) {
        // The key is read here and not in the worker, so an unreadable key file is reported as the
        // command's own error instead of as a failed task.
        auto passphrase = crypto::read_key_file(*found->encryption_key_file);
        if (!passphrase) {
            return fail(std::move(passphrase).error());
        }
        work.passphrase = std::move(*passphrase);
    }
    if (request.action == "restore") {
        if (!request.dest || blank(*request.dest)) {
            return fail(std::string(t("cli.path_required")));
        }
        if (!request.overwrite) {
            // Without `overwrite`, a destination that lists at least one entry is refused. A
            // destination that gives no listing passes on to the restore itself.
            const auto entries = platform::list_folder(std::filesystem::path(*request.dest));
            if (entries && !entries->empty()) {
                return fail(tf("cli.dest_not_empty", {{"path", *request.dest}}));
            }
        }
    }
    work.action = request.action;
    work.job = found->name;
    work.dest = request.dest;
    work.only = request.only;
    work.state_dir = state.state_dir;
    const std::uint64_t id = state.tasks->add_task(request.action, found->name, request.dest.value_or(""));
    // `work` is moved into the closure, so nothing may use it after this line. The worker shares
    // no data with the caller apart from the task table.
    start_task_worker(state.tasks, id, [work = std::move(work)]() { return snapshot_task_worker(work); });
    return id;
}

Reply snapshot_action_command(const CommandContext& context, const CommandArgs& args) {
    std::string job;
    std::string name;
    std::string action;
    std::optional<std::string> dest;
    std::optional<std::string> only;
    bool overwrite = false;
    VARDOK_TRY_ASSIGN(job, args.text("job"));
    VARDOK_TRY_ASSIGN(name, args.text("name"));
    VARDOK_TRY_ASSIGN(action, args.text("action"));
    VARDOK_TRY_ASSIGN(dest, args.optional_text("dest"));
    VARDOK_TRY_ASSIGN(only, args.optional_text("only"));
    VARDOK_TRY_ASSIGN(overwrite, args.boolean("overwrite"));
    // Only the three actions start a task; any other word is refused before one is added.
    if (std::find(std::begin(k_snapshot_actions), std::end(k_snapshot_actions), action) ==
        std::end(k_snapshot_actions)) {
        return fail(args.error(
            "action", "unknown variant `" + action + "`, expected one of `verify`, `test`, `restore`"));
    }
    // The values are given by position and have to follow the order of SnapshotRequest's fields.
    // The strings are moved out, so `action` is used for the check above and not afterwards.
    const SnapshotRequest request{std::move(job),  std::move(name), std::move(action),
                                  std::move(dest), std::move(only), overwrite};
    auto id = start_snapshot_task(context.state, request);
    if (!id) {
        return fail(std::move(id).error());
    }
    return util::JsonValue::u64(*id);
}

}  // namespace vardok::console
