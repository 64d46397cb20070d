#pragma once
// The command bridge: the page reaches the back end only through named commands, each a plain
// function behind one dispatcher. A call is a command name and a JSON object of named arguments;
// its reply is one JSON value (null for a command that returns nothing) or one error text, already
// in the current language.
//
//   unknown name          "Command <name> not found"  (exact, case-sensitive match)
//   bad argument          "invalid args `<argument>` for command `<command>`: <JSON reader's
//                         message>"; the body does not run
//   synchronous command   runs and replies on the calling thread before invoke_handler returns
//   asynchronous command  runs on the back end's AsyncRuntime; invoke_handler returns at once
//
// Threading: invoke_handler and invoke may be called from any thread at once. Bodies share only
// the AppState, whose task table has its own lock.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/app_state.hpp"
#include "console/dialogs.hpp"
#include "console/runtime.hpp"
#include "core/util/json_value.hpp"
#include "core/util/result.hpp"

namespace vardok::console {

using Reply = Result<util::JsonValue>;
using ReplyHandler = std::function<void(Reply)>;

// The named arguments of one call, read by their exact member names.
class CommandArgs {
  public:
    // `args` is the page's argument object; any other value counts as an empty object.
    CommandArgs(std::string_view command, const util::JsonValue& args) : m_command(command), m_args(args) {}

    // A JSON string, required.
    [[nodiscard]] Result<std::string> text(std::string_view name) const;
    // A JSON string or null; a missing member counts as null.
    [[nodiscard]] Result<std::optional<std::string>> optional_text(std::string_view name) const;
    // A JSON true or false, required.
    [[nodiscard]] Result<bool> boolean(std::string_view name) const;
    // Any value, required; the owning command reads it (its reader's message goes through error()).
    [[nodiscard]] Result<const util::JsonValue*> value(std::string_view name) const;

    // The argument error for `name` with the reader's `message`.
    [[nodiscard]] std::string error(std::string_view name, std::string_view message) const;

  private:
    [[nodiscard]] const util::JsonValue* find(std::string_view name) const;

    std::string_view m_command;
    const util::JsonValue& m_args;
};

// What every body receives besides its arguments.
struct CommandContext {
    const AppState& state;
    FileDialogs& dialogs;
};

enum class CommandRun : std::uint8_t { sync, async };

using CommandBody = Reply (*)(const CommandContext& context, const CommandArgs& args);

struct Command {
    std::string_view name;
    CommandRun run;
    CommandBody body;
};

// Every command of the back end.
[[nodiscard]] std::span<const Command> command_table();

// The shell's text for a name outside the table.
[[nodiscard]] std::string command_not_found(std::string_view name);

class Backend {
  public:
    Backend(AppState state, std::shared_ptr<FileDialogs> dialogs);
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Hands one call to its command. False (and `reply` is never called) for a name outside the
    // table; else `reply` is called exactly once, on this thread for a synchronous command, on a
    // runtime worker for an asynchronous one.
    bool invoke_handler(std::string_view name, util::JsonValue args, ReplyHandler reply);

    // One call, waiting for its reply; an unknown name gives command_not_found.
    [[nodiscard]] Reply invoke(std::string_view name, const util::JsonValue& args);

    [[nodiscard]] const AppState& state() const { return m_state; }

  private:
    AppState m_state;
    std::shared_ptr<FileDialogs> m_dialogs;
    AsyncRuntime m_runtime;  // last: joined first, while the state is still there
};

}  // namespace vardok::console
