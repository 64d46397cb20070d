#pragma once
// The command table: maps the first argument (an English command word, its Turkish word or a short
// form) to a command and runs its handler with the arguments that follow it.

#include "cli/command.hpp"

namespace vardok::cli {

// No arguments: the usage text on standard output, exit code 0. An unknown word: the error text
// cli.unknown_command, an empty line and the usage text. A known command runs only when its
// arguments pass check_arguments (arguments.hpp); else that error text, and nothing is done.
[[nodiscard]] CommandResult dispatch(const DataPaths& paths, Args args);

}  // namespace vardok::cli
