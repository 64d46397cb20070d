/*
 * Looks up a command by name in a constant table and runs its body either on the calling thread or
 * on a runtime worker, as the table entry says. Each body gets a CommandContext with the shared
 * state and dialogs, and a CommandArgs through which it reads its JSON arguments. Readers in
 * CommandArgs turn a missing or wrongly typed argument into one uniform error text, which the body
 * returns before doing its work. invoke is a blocking wrapper that waits on a promise filled by
 * invoke_handler's reply.
 */
#include "console/bridge.hpp"

#include <future>
#include <utility>

#include "console/commands.hpp"
#include "console/edit_commands.hpp"
#include "core/util/json_reader.hpp"

namespace vardok::console {

namespace {

// The run mode decides which thread a body occupies. A sync body holds up the caller until it has
// replied, so bodies that wait for a dialog or a network exchange belong under async. Names must
// be unique, because the lookup stops at the first match.
constexpr Command k_commands[] = {
    {"overview", CommandRun::async, overview_command},
    {"snapshots", CommandRun::async, snapshots_command},
    {"pick_folder", CommandRun::async, pick_folder_command},
    {"pick_file", CommandRun::async, pick_file_command},
    {"save_file", CommandRun::async, save_file_command},
    {"tasks", CommandRun::sync, tasks_command},
    {"keygen", CommandRun::sync, keygen_command},
    {"job_get", CommandRun::sync, job_get_command},
    {"job_new", CommandRun::sync, job_new_command},
    {"job_save", CommandRun::sync, job_save_command},
    {"job_delete", CommandRun::sync, job_delete_command},
    {"next_runs", CommandRun::sync, next_runs_command},
    {"history", CommandRun::sync, history_command},
    {"log_tail", CommandRun::sync, log_tail_command},
    {"i18n_state", CommandRun::sync, i18n_state_command},
    {"set_language", CommandRun::sync, set_language_command},
    {"notify_get", CommandRun::sync, notify_get_command},
    {"notify_save", CommandRun::sync, notify_save_command},
    {"notify_test", CommandRun::async, notify_test_command},
    {"servers_list", CommandRun::sync, servers_list_command},
    {"job_run", CommandRun::async, job_run_command},
    {"snapshot_action", CommandRun::sync, snapshot_action_command},
    {"servers_save", CommandRun::sync, servers_save_command},
    {"server_status", CommandRun::async, server_status_command},
    {"server_run", CommandRun::async, server_run_command},
    {"service_state", CommandRun::async, service_state_command},
    {"service_install", CommandRun::async, service_install_command},
    {"service_uninstall", CommandRun::async, service_uninstall_command},
};

// The result points into the constant table, so it stays valid for the life of the process and may
// be handed to a worker.
const Command* find_command(std::string_view name) {
    for (const Command& command : k_commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace

const util::JsonValue* CommandArgs::find(std::string_view name) const {
    // The type is checked before the member lookup, so an array, a string or null as the argument
    // value simply has no members.
    if (m_args.type() != util::JsonType::object) {
        return nullptr;
    }
    return m_args.find(name);
}

// For example, "snapshots" called without its job gives: invalid args `job` for command
// `snapshots`: missing field `job`.
std::string CommandArgs::error(std::string_view name, std::string_view message) const {
    std::string text = "invalid args `";
    text += name;
    text += "` for command `";
    text += m_command;
    text += "`: ";
    text += message;
    return text;
}

// Only an absent member fails here. A member that is present but null is returned as it is, and
// the caller's reader decides whether null is acceptable.
Result<const util::JsonValue*> CommandArgs::value(std::string_view name) const {
    const util::JsonValue* member = find(name);
    if (member == nullptr) {
        return fail(error(name, "missing field `" + std::string(name) + "`"));
    }
    return member;
}

Result<std::string> CommandArgs::text(std::string_view name) const {
    const auto member = value(name);
    if (!member) {
        return fail(member.error());
    }
    util::JsonReader reader(**member);
    std::string out;
    if (auto read = reader.read_string(out); !read) {
        return fail(error(name, read.error()));
    }
    return out;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view name) const {
    const util::JsonValue* member = find(name);
    // Absent and null both give an empty optional, while an empty string is kept as a present
    // value. Any other type is an argument error, not an empty result.
    if (member == nullptr || member->is_null()) {
        return std::optional<std::string>();
    }
    util::JsonReader reader(*member);
    std::string out;
    if (auto read = reader.read_string(out); !read) {
        return fail(error(name, read.error()));
    }
    return std::optional<std::string>(std::move(out));
}

Result<bool> CommandArgs::boolean(std::string_view name) const {
    const auto member = value(name);
    if (!member) {
        return fail(member.error());
    }
    util::JsonReader reader(**member);
    bool out = false;
    if (auto read = reader.read_bool(out); !read) {
        return fail(error(name, read.error()));
    }
    return out;
}

std::span<const Command> command_table() {
    return k_commands;
}

std::string command_not_found(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

// A null dialogs pointer is replaced by NoDialogs, so m_dialogs is never null; invoke_handler
// dereferences it without a check.
Backend::Backend(AppState state, std::shared_ptr<FileDialogs> dialogs)
    : m_state(std::move(state)), m_dialogs(dialogs ? std::move(dialogs) : std::make_shared<NoDialogs>()) {}

bool Backend::invoke_handler(std::string_view name, util::JsonValue args, ReplyHandler reply) {
    const Command* command = find_command(name);
    if (command == nullptr) {
        return false;
    }
    if (command->run == CommandRun::sync) {
        const CommandContext context{m_state, *m_dialogs};
        reply(command->body(context, CommandArgs(command->name, args)));
        return true;
    }
    // The caller may be gone before the worker starts, so the task owns args and reply.
    // CommandArgs keeps only references and is therefore built inside the task, with the name from
    // the constant table rather than the caller's view. The captured this stays valid because
    // m_runtime is destroyed before the other members.
    m_runtime.spawn([this, command, args = std::move(args), reply = std::move(reply)]() {
        const CommandContext context{m_state, *m_dialogs};
        reply(command->body(context, CommandArgs(command->name, args)));
    });
    return true;
}

Reply Backend::invoke(std::string_view name, const util::JsonValue& args) {
    std::promise<Reply> promise;
    auto future = promise.get_future();
    // For an unknown name the handler is never called, so waiting on the future would never end;
    // the function has to return here. A synchronous command has already filled the promise when
    // get is reached.
    if (!invoke_handler(name, args, [&promise](Reply reply) { promise.set_value(std::move(reply)); })) {
        return fail(command_not_found(name));
    }
    return future.get();
}

}  // namespace vardok::console
