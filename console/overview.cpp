// overview: the whole installation at a glance. Never fails: every problem becomes a problem text,
// a null, a zero or false in the document.

#include "console/client.hpp"
#include "console/commands.hpp"
#include "console/settings.hpp"
#include "core/api/documents.hpp"
#include "core/config/validate.hpp"
#include "core/job/host.hpp"
#include "core/job/run_report.hpp"
#include "core/util/date_time.hpp"
#include "core/util/unicode.hpp"
#include "platform/fs.hpp"

namespace vardok::console {

namespace {

// A path may hold bytes that are not valid UTF-8, which JSON text cannot carry, so the text is
// made valid first. It is meant for display and may differ from the real path.
util::JsonValue path_text(const std::filesystem::path& path) {
    return util::JsonValue::string(util::to_valid_utf8(path.string()));
}

util::JsonValue optional_time(const std::optional<util::DateTime>& time) {
    return time ? util::JsonValue::string(api::document_time(*time)) : util::JsonValue::null();
}

// Joins two sources: the job's settings and the entry computed from its recorded runs. Nothing
// here checks that the two belong together, so the caller must pass a matching pair. A time or
// status the entry lacks becomes null.
util::JsonValue job_card(const config::Job& job, const api::JobStatusEntry& entry) {
    auto card = util::JsonValue::object();
    card.set("name", util::JsonValue::string(job.name));
    card.set("enabled", util::JsonValue::boolean(job.enabled));
    card.set("schedule", job.schedule ? util::JsonValue::string(*job.schedule) : util::JsonValue::null());
    card.set("next_run", optional_time(entry.next_run));
    card.set("last_run", optional_time(entry.last_run));
    card.set("last_status", entry.last_status ? util::JsonValue::string(
                                                    std::string(job::run_status_word(*entry.last_status)))
                                              : util::JsonValue::null());
    card.set("last_success", optional_time(entry.last_success));
    card.set("snapshots", util::JsonValue::u64(entry.snapshots));
    card.set("stored_bytes", util::JsonValue::u64(entry.stored_bytes));
    card.set("keep", util::JsonValue::u64(job.keep));
    card.set("mode", util::JsonValue::string(std::string(config::to_word(job.mode))));
    // Tells only that a key file is configured; the file itself is not looked at.
    card.set("encrypted", util::JsonValue::boolean(job.encryption_key_file.has_value()));
    card.set("remotes", util::JsonValue::u64(job.remote.size()));
    auto sources = util::JsonValue::array();
    for (const auto& source : job.sources) {
        sources.push(path_text(source));
    }
    card.set("sources", std::move(sources));
    card.set("destination", path_text(archive::job_folder(job)));
    return card;
}

}  // namespace

// Settings that fail to load leave one problem text and an empty config, and the rest of the reply
// is still built from that, with an empty job list. Settings that load but break a rule add one
// text for each problem and keep their jobs.
Reply overview_command(const CommandContext& context, const CommandArgs&) {
    const AppState& state = context.state;
    auto loaded = load_console_config(state.config_path);
    config::Config config;  // the empty settings of a file that does not parse
    auto problems = util::JsonValue::array();
    if (loaded) {
        config = std::move(*loaded);
        for (auto& problem : config::validate_config(config)) {
            problems.push(util::JsonValue::string(std::move(problem)));
        }
    } else {
        problems.push(util::JsonValue::string(std::move(loaded).error()));
    }

    const api::StatusReply status = api::build_status(config.job, state.state_dir, util::local_now());
    auto jobs = util::JsonValue::array();
    // Cards are paired by position, so the status entries must stay in the order of config.job.
    // Both sizes bound the loop: three jobs with two entries would give two cards, not a read past
    // the end.
    for (std::size_t i = 0; i < config.job.size() && i < status.jobs.size(); ++i) {
        jobs.push(job_card(config.job[i], status.jobs[i]));
    }

    auto reply = util::JsonValue::object();
    reply.set("host", util::JsonValue::string(job::host_name()));
    reply.set("config_path", path_text(state.config_path));
    // Asked of the file system apart from loading, so the page can tell a file that exists but
    // does not parse from one that is not there.
    reply.set("config_exists",
              util::JsonValue::boolean(platform::file_info(state.config_path, true).has_value()));
    reply.set("problems", std::move(problems));
    reply.set("service_running", util::JsonValue::boolean(probe_service(state.state_dir, config)));
    reply.set("jobs", std::move(jobs));
    return reply;
}

}  // namespace vardok::console
