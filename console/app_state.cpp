/*
 * Gathers the paths the console starts with and sets its language. The settings and state paths
 * come from the job defaults, while the server list goes into a folder of the user's own, picked
 * from environment variables. The picking is kept apart from reading the environment, so it
 * depends on its arguments alone.
 */
#include "console/app_state.hpp"

#include "console/settings.hpp"
#include "core/i18n/language.hpp"
#include "core/job/host.hpp"
#include "platform/env.hpp"

namespace vardok::console {

namespace {

// An empty variable counts as unset; joined as it is, it would give a relative path under the
// current folder.
bool is_set(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

// The first set value wins, in parameter order. With only home set to /home/user the result is
// /home/user/.config/vardok; with none set there is no folder.
std::optional<std::filesystem::path> console_folder_from(const std::optional<std::string>& appdata,
                                                         const std::optional<std::string>& xdg_config_home,
                                                         const std::optional<std::string>& home) {
    if (is_set(appdata)) {
        return std::filesystem::path(*appdata) / "Vardok";
    }
    if (is_set(xdg_config_home)) {
        return std::filesystem::path(*xdg_config_home) / "vardok";
    }
    if (is_set(home)) {
        return std::filesystem::path(*home) / ".config" / "vardok";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> console_folder() {
    return console_folder_from(platform::get_env_bytes("APPDATA"), platform::get_env_bytes("XDG_CONFIG_HOME"),
                               platform::get_env_bytes("HOME"));
}

AppState make_app_state() {
    const job::DataPaths paths = job::default_paths();
    AppState state;
    state.config_path = paths.config;
    state.state_dir = paths.state;
    const auto folder = console_folder();
    // Without a user folder the file name stays relative, so it refers to the current folder.
    state.servers_path = folder ? *folder / "console.json" : std::filesystem::path("console.json");
    return state;
}

// Settings that do not load, or that name no language, are no error here: detect_language then
// gets an empty value.
void apply_config_language(const std::filesystem::path& config_path) {
    const auto config = load_console_config(config_path);
    // Only a view, so config has to outlive the detect_language call.
    std::optional<std::string_view> configured;
    if (config && config->general.language) {
        configured = *config->general.language;
    }
    i18n::store_language(i18n::detect_language(configured));
}

}  // namespace vardok::console
