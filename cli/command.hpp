#pragma once
// What every command handler of the program shares: its argument list, its result and the way it
// writes to the console.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job/host.hpp"
#include "core/util/result.hpp"

namespace vardok::cli {

using job::DataPaths;

// The arguments after the command word, in order. Handlers take their flags out first, wherever
// they stand, then read the rest by position.
using Args = std::vector<std::string>;

// An exit code, or an error text that the program entry prints as cli.error (exit code 1).
using CommandResult = Result<int>;

// The version that the usage text, the status document and backup manifests carry.
inline constexpr std::string_view k_version = "0.1.0";

// Writes `text` and a line feed to standard output.
void print_line(std::string_view text);

// Writes `text` and a line feed to standard error.
void print_error_line(std::string_view text);

// Flushes standard output and tells whether anything written to it went missing (a full disk, a
// closed pipe): the system's text of the first such failure, none when all went out. Main thread.
[[nodiscard]] std::optional<std::string> output_failure();

}  // namespace vardok::cli
