// The small synchronous commands: tasks, keygen, job_get, next_runs, servers_list.

#include <filesystem>

#include "console/commands.hpp"
#include "console/servers.hpp"
#include "console/settings.hpp"
#include "core/api/documents.hpp"
#include "core/api/server.hpp"
#include "core/config/job_json.hpp"
#include "core/crypto/key_file.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/schedule/schedule.hpp"
#include "core/util/date_time.hpp"
#include "core/util/json_reader.hpp"

namespace vardok::console {

Reply tasks_command(const CommandContext& context, const CommandArgs&) {
    auto reply = util::JsonValue::array();
    // newest_first gives a copy, so the table's lock is not held while the JSON is built and
    // workers can finish their tasks meanwhile.
    for (const Task& task : context.state.tasks->newest_first()) {
        reply.push(task_json(task));
    }
    return reply;
}

Reply keygen_command(const CommandContext&, const CommandArgs& args) {
    std::string path;
    VARDOK_TRY_ASSIGN(path, args.text("path"));
    VARDOK_TRY(crypto::create_key_file(std::filesystem::path(path)));
    // Success carries no data; a failure to create the key file has already left the function as
    // its error.
    return util::JsonValue::null();
}

Reply job_get_command(const CommandContext& context, const CommandArgs& args) {
    std::string name;
    VARDOK_TRY_ASSIGN(name, args.text("name"));
    config::Config config;
    VARDOK_TRY_ASSIGN(config, load_console_config(context.state.config_path));
    // The pointer leads into the local `config`, which therefore has to stay alive until the job
    // is converted.
    const config::Job* job = api::find_job(config.job, name);
    if (job == nullptr) {
        return fail(tf("cli.no_such_job", {{"job", name}, {"jobs", "-"}}));
    }
    std::string text;
    VARDOK_TRY_ASSIGN(text, config::job_to_json(*job));
    // The job's JSON comes as text from job_to_json and is read back into a value, so the reply is
    // an object and not a string holding JSON.
    return util::parse_json(text);
}

Reply next_runs_command(const CommandContext&, const CommandArgs& args) {
    std::string expr;
    VARDOK_TRY_ASSIGN(expr, args.text("expr"));
    schedule::Schedule parsed;
    VARDOK_TRY_ASSIGN(parsed, schedule::parse_schedule(expr));
    auto reply = util::JsonValue::array();
    util::DateTime from = util::local_now();
    for (int i = 0; i < 3; ++i) {
        // Each search starts from the time found before. For a schedule due daily at 03:00, asked
        // on Monday at 10:00, the three answers are 03:00 on Tuesday, Wednesday and Thursday.
        const auto next = schedule::next_run_after(parsed, from);
        if (!next) {
            // A schedule with no further run ends the list early, so the reply may hold fewer than
            // three times or none.
            break;
        }
        reply.push(util::JsonValue::string(api::document_time(*next)));
        from = *next;
    }
    return reply;
}

Reply servers_list_command(const CommandContext& context, const CommandArgs&) {
    auto reply = util::JsonValue::array();
    // The servers file is read again for every call, so the list reflects its current content.
    for (const Server& server : read_servers(context.state.servers_path)) {
        reply.push(server_json(server));
    }
    return reply;
}

}  // namespace vardok::console
