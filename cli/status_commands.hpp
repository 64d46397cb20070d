#pragma once
// status, jobs and history: what the service knows about the jobs, for people (and for scripts
// with status --json). Each prints to standard output, one line feed after every line.

#include <filesystem>

#include "cli/command.hpp"
#include "core/util/json_value.hpp"

namespace vardok::cli {

// status [--json]: the status document of the management interface, pretty JSON with the switch
// (any other argument is ignored), else print_status of it. Needs valid settings.
[[nodiscard]] CommandResult status(const DataPaths& paths, Args args);

// The short status of a status document: a header line, then one line per job. Reads only the
// members it shows and tolerates any of them missing or of another type (a document that is not an
// object prints the header with empty version and host). Never fails.
void print_status(const util::JsonValue& document);

// jobs: the long description of every job of the settings, with its backups and last run.
[[nodiscard]] CommandResult jobs(const DataPaths& paths);

// history [JOB] [--last | --son N]: the last N recorded runs (20 by default), only JOB's when
// given, oldest of them first.
[[nodiscard]] CommandResult history(const std::filesystem::path& state_folder, Args args);

}  // namespace vardok::cli
