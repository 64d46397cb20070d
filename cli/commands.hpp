#pragma once
// The command handlers. Each returns an exit code or an error text (exit code 1); each prints its
// own output, one line feed after every line.

#include <optional>
#include <string>

#include "cli/command.hpp"

namespace vardok::cli {

// setup [--lang | --dil CODE]: minimal settings file, state folder, access rights of both folders.
[[nodiscard]] CommandResult setup(const DataPaths& paths, Args args);

// keygen FILE: a new random key file; never replaces anything.
[[nodiscard]] CommandResult keygen(const std::string& path);

// next EXPRESSION... [--count | --adet N]: the coming times of a schedule expression.
[[nodiscard]] CommandResult next(Args args);

}  // namespace vardok::cli
