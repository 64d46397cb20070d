#pragma once
// The console's process-wide application state and the places it keeps its files.
//
//   settings file   <data home>/vardok.toml    shared with the service and the command line
//   state folder    <data home>/state          shared, read directly from disk
//   server list     <console folder>/console.json, the console's own (per user)
//
// The console folder is "Vardok" under APPDATA when that is set and not empty, else "vardok" under
// XDG_CONFIG_HOME when that is set and not empty, else ".config/vardok" under HOME; never a shared
// temporary folder. Nothing is created at start-up.
//
// Threading: an AppState never changes after start-up except for its task table, which is behind
// the table's own lock (tasks.hpp). The chosen language (CURRENT_LANGUAGE) is the only other
// process-wide value that commands change.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "console/tasks.hpp"
#include "core/service/install.hpp"

namespace vardok::console {

struct AppState {
    std::filesystem::path config_path;
    std::filesystem::path state_dir;
    std::filesystem::path servers_path;
    std::shared_ptr<TaskTable> tasks = std::make_shared<TaskTable>();
    // Where the service commands put the service's unit, and the command-line program the unit
    // starts (none: the `vardok` beside the console, cli_exe_path). The console keeps the system's
    // defaults; tests point both into a folder of their own.
    std::filesystem::path unit_folder{service::k_unit_folder};
    std::optional<std::filesystem::path> cli_program;
};

// The console folder from given values of APPDATA, XDG_CONFIG_HOME and HOME (none: unset). None
// when every one of them is unset or empty: the console then has no place of its own.
[[nodiscard]] std::optional<std::filesystem::path> console_folder_from(
    const std::optional<std::string>& appdata, const std::optional<std::string>& xdg_config_home,
    const std::optional<std::string>& home);

// The console folder from this process's environment (console_folder_from).
[[nodiscard]] std::optional<std::filesystem::path> console_folder();

// The state of a console that starts now: the data home's paths (default_paths), the server list
// in the console folder (a relative "console.json" when there is no console folder) and an empty
// task table.
[[nodiscard]] AppState make_app_state();

// Chooses the interface language from the settings file and stores it: VARDOK_LANG first, then
// the [general] language of settings that load (none when they do not parse), then the user's
// interface languages, else English.
void apply_config_language(const std::filesystem::path& config_path);

}  // namespace vardok::console
