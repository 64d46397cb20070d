#pragma once
// The program entry: global options, the language choice, the dispatcher, and the turning of its
// result into an exit code.

#include "cli/command.hpp"

namespace vardok::cli {

// Takes --config/--ayar FILE and --state/--durum DIR from the front of `args` only (the last one
// given wins; a value is the next argument whatever it looks like). An option without a value
// stays in the list, where the dispatcher reports it as an unknown command.
void take_global_options(Args& args, DataPaths& paths);

// Runs the program on its arguments (the program name removed); returns the exit code. An error
// text of a command goes to standard error as cli.error.
[[nodiscard]] int run_program(Args args);

}  // namespace vardok::cli
