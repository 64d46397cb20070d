#pragma once
// The console's commands around the background service: whether it answers, and its
// installation and removal through the same code as the command line's `service` command
// (core/service/install.hpp: a systemd unit on Linux). The console names the `vardok` program
// that lies beside its own executable and the paths of its own AppState.
//
// Threading: the commands run on the asynchronous runtime; they take no lock and touch no task.

#include <filesystem>
#include <string>

#include "console/app_state.hpp"
#include "core/service/install.hpp"
#include "core/util/json_value.hpp"
#include "core/util/result.hpp"

namespace vardok::console {

// The command-line program beside the console: the folder of the console's executable joined with
// "vardok"; the bare name when the console's own path cannot be told.
[[nodiscard]] std::filesystem::path cli_exe_path();

// {running, cli_found, cli_path, config_path, state_path} for `cli_path`. Settings that do not
// parse count as the built-in ones (no jobs, the interface on 127.0.0.1:7631).
[[nodiscard]] util::JsonValue service_state(const AppState& state, const std::filesystem::path& cli_path);

// Installs and starts the service for `cli_path` and the AppState's paths: ui.service_cli_missing
// {path} when nothing is at `cli_path`; the default settings written first when there is no
// settings file (an existing one is neither read nor changed); then install_service. Gives the
// installation's closing message.
[[nodiscard]] Result<std::string> install_console_service(const AppState& state,
                                                          const std::filesystem::path& cli_path,
                                                          service::ServiceSetup setup = {});

// Stops and removes the service; gives cli.service_removed.
[[nodiscard]] Result<std::string> uninstall_console_service(service::ServiceSetup setup = {});

}  // namespace vardok::console
