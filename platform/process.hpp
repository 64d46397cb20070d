#pragma once
// Child processes, waited for by the call that starts them: either with their output captured
// (system tools) or sharing this program's standard streams (the administrator's hook commands).
// No child outlives the call that started it, except one that itself leaves processes behind.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace vardok::platform {

struct ProcessRequest {
    std::filesystem::path program;  // a path, or a bare name looked up in PATH
    std::vector<std::string> args;  // after the program name
    // Changes to the inherited environment, in order: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::optional<std::filesystem::path> working_folder;
    std::string input;  // written to the child's standard input, which is then closed
};

struct ProcessOutput {
    std::optional<int> exit_code;  // none when the child was ended by a signal
    std::string out;               // standard output
    std::string err;               // standard error
};

// Largest output kept per stream; more is read and dropped, so a chatty child cannot exhaust memory.
inline constexpr std::size_t k_max_captured_output = 16 * 1024 * 1024;

// Starts the program, feeds its input, captures both output streams until it ends, and waits for
// it. Failure: the system's text when the child cannot be started.
[[nodiscard]] Result<ProcessOutput> run_captured(const ProcessRequest& request);

// Starts the program with this program's own standard input, output and error (nothing is
// captured; `input` is not used) and waits for it without a time limit. Returns its exit code,
// or none when it was ended by a signal. Failure: the system's text when the child cannot be
// started or waited for.
[[nodiscard]] Result<std::optional<int>> run_inherited(const ProcessRequest& request);

// A request that hands `command` to the platform's command interpreter as one command line,
// unaltered: here `/bin/sh -c <command>`, built as an argument array so nothing is re-quoted.
[[nodiscard]] ProcessRequest shell_request(std::string command);

}  // namespace vardok::platform
