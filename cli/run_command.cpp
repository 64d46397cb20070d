// run JOB | --all | --hepsi: jobs run in the foreground through the job runner.

#include <utility>
#include <vector>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/host.hpp"
#include "core/job/run_job.hpp"

namespace vardok::cli {

// The settings are checked before the arguments, so a settings problem is reported even when the
// job word is missing too.
CommandResult run(const DataPaths& paths, Args args) {
    auto loaded = load_checked_config(paths.config);
    if (!loaded) {
        return fail(std::move(loaded).error());
    }
    if (args.empty()) {
        return fail(std::string(t("cli.job_or_all")));
    }
    config::Config settings = std::move(*loaded);
    std::vector<config::Job> jobs;
    // Disabled jobs are skipped only here; a job called by its name runs even when disabled.
    if (args.front() == "--all" || args.front() == "--hepsi") {
        for (const auto& job : settings.job) {
            if (job.enabled) {
                jobs.push_back(job);
            }
        }
    } else {
        auto chosen = require_job(paths.config, args.front());
        if (!chosen) {
            return fail(std::move(chosen).error());
        }
        // require_job has read the file again, so its settings replace the first ones: job, notify
        // and low_priority then come from the same reading.
        settings = std::move(chosen->config);
        jobs.push_back(std::move(chosen->job));
    }
    if (settings.general.low_priority) {
        (void)job::set_low_priority();
    }
    // A failed job does not stop the later ones. Failure (1) outranks partial (2): partial,
    // failed, partial gives 2, then 1, and stays 1. With no enabled job the code is 0.
    int code = 0;
    for (const auto& job : jobs) {
        const job::RunReport report = job::run_job(job, settings.general.notify, paths.state);
        if (report.status == job::RunStatus::failed) {
            code = 1;
        } else if (report.status == job::RunStatus::partial && code != 1) {
            code = 2;
        }
    }
    return code;
}

}  // namespace vardok::cli
