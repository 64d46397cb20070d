#pragma once
// service-run and service: the background service in the foreground, and its installation.

#include <optional>
#include <string>

#include "cli/command.hpp"

namespace vardok::cli {

// service-run: the service loop on this thread until the process is asked to end (then exit code 0).
[[nodiscard]] CommandResult service_run(const DataPaths& paths);

// service install | kur | uninstall | kaldir: installs and starts, or stops and removes, the
// system's service for these paths.
[[nodiscard]] CommandResult service(const DataPaths& paths, const std::optional<std::string>& word);

}  // namespace vardok::cli
