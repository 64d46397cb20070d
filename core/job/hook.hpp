#pragma once
// The two ways the program starts other programs. Hook commands (a job's pre- and post-command,
// a custom snapshot's create and remove commands) go to the command interpreter exactly as the
// administrator wrote them, share the program's standard streams and current folder, and are
// judged by their exit code alone. System tools (schtasks, icacls, powershell) run with their
// output captured and an empty standard input, and their output becomes the error text when they
// fail.
//
// Every call starts one child and waits for it without a time limit (a command that never ends
// keeps its caller waiting; ending it is the administrator's business), so no child outlives the
// call. The child inherits the process's priority, so a job that lowered it runs its hooks low
// too. Calls are independent and may run on any thread; the only shared things are the standard
// streams a hook writes to.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/result.hpp"
#include "platform/process.hpp"

namespace vardok::job {

// Why a hook command did not succeed.
struct HookFailure {
    // The interpreter could not be started, or waiting for it failed: the system's text.
    struct StartFailed {
        std::string error;
        friend bool operator==(const StartFailed&, const StartFailed&) = default;
    };
    // The command ended with this exit code, never 0.
    struct ExitCode {
        std::int32_t code = 0;
        friend bool operator==(const ExitCode&, const ExitCode&) = default;
    };
    // The command ended without an exit code (a signal ended it).
    struct NoExitCode {
        friend bool operator==(const NoExitCode&, const NoExitCode&) = default;
    };

    std::variant<StartFailed, ExitCode, NoExitCode> reason;

    friend bool operator==(const HookFailure&, const HookFailure&) = default;
};

// Variables given to a hook, as (name, value) pairs in the caller's order.
using HookVariables = std::vector<std::pair<std::string, std::string>>;

// Runs `command` through the platform's command interpreter, unaltered (here `/bin/sh -c`), with
// the program's own environment plus `variables`: a given name replaces every inherited variable
// of that name in any ASCII letter case, and of two given pairs whose names match that way the
// later wins. Returns when the command has ended; nothing on exit code 0.
[[nodiscard]] std::expected<void, HookFailure> run_hook(std::string_view command,
                                                        const HookVariables& variables);

// The rules of run_hook for a prepared program instead of the interpreter (run_hook passes its
// interpreter through here). `request.input` is ignored: standard input is the program's own.
[[nodiscard]] std::expected<void, HookFailure> run_hook_program(platform::ProcessRequest request,
                                                                const HookVariables& variables);

// The text of `failure` in the current language: hook.spawn_failed {error}, hook.exit_code {code}
// (signed decimal) or hook.signal.
[[nodiscard]] std::string hook_error_text(const HookFailure& failure);

// Runs a prepared system tool (program and arguments, each passed as one argument) with its output
// captured and an empty standard input (`command.input` is ignored). Success on exit code 0, the
// output dropped. Else the error text: the captured standard error as UTF-8 (bad bytes replaced by
// U+FFFD) trimmed of white space, or when that is empty the standard output treated the same way;
// empty when both are. A tool that cannot be started or waited for gives the system's text.
[[nodiscard]] Status run_command_checked(platform::ProcessRequest command);

// Runs `icacls` with `path` first and then `args`, as run_command_checked does; a failure's text
// is the trimmed standard output immediately followed by the trimmed standard error.
[[nodiscard]] Status run_icacls(const std::filesystem::path& path, const std::vector<std::string>& args);

// The error texts of a failed tool from its captured streams (the rules above).
[[nodiscard]] std::string tool_error_text(std::string_view out, std::string_view err);
[[nodiscard]] std::string icacls_error_text(std::string_view out, std::string_view err);

// Captured output as UTF-8 (bad bytes replaced by U+FFFD), trimmed of white space at both ends.
[[nodiscard]] std::string decode_output(std::string_view bytes);

}  // namespace vardok::job
