// setup: prepares the data home of a new installation. Every step can run again harmlessly.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/config/sample.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/host.hpp"
#include "platform/access.hpp"
#include "platform/env.hpp"

namespace vardok::cli {

namespace {

void print_cli_error(std::string_view text) {
    print_error_line(tf("cli.error", {{"error", text}}));
}

bool is_empty_or_unlistable(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    return error || it == std::filesystem::directory_iterator();
}

// Locks one folder down to the administrator account: owner, the folder's own rights, then the
// rights of everything below it, then a second try at each entry that still cannot be read.
void harden(const std::filesystem::path& folder) {
    platform::take_ownership_tree(folder);
    if (auto restricted = platform::restrict_folder(folder); !restricted) {
        print_cli_error(path_error(folder, restricted.error()));
        return;
    }
    if (is_empty_or_unlistable(folder)) {
        return;
    }
    platform::reset_rights_below(folder);

    std::vector<std::filesystem::path> entries;
    job::list_dir_recursive(folder, entries);
    std::string blocked;
    for (const auto& entry : entries) {
        if (job::path_is_accessible(entry)) {
            continue;
        }
        platform::repair_entry(folder, entry);
        if (!job::path_is_accessible(entry)) {
            if (!blocked.empty()) {
                blocked += ", ";
            }
            blocked += entry.string();
        }
    }
    if (!blocked.empty()) {
        print_cli_error(path_error(folder, blocked));
    }
}

// The names that Vardok itself writes into a state folder, with the temporaries of the files
// that it replaces ("state.json.tmp"; "api.token.<random>.tmp" and the like).
bool is_state_entry(std::string_view name) {
    static constexpr std::string_view k_names[] = {
        "state.json",   "state.lock", "history.jsonl", "vardok.log",  "manifests",
        "restore-test", "api.token",  "api-cert.der",  "api-key.der",
    };
    if (name.starts_with("lock-")) {
        return true;
    }
    return std::ranges::any_of(k_names, [name](std::string_view own) {
        return name == own || (name.size() >= own.size() + 4 && name.starts_with(own) &&
                               name[own.size()] == '.' && name.ends_with(".tmp"));
    });
}

// The folder as an absolute path without "." and ".." parts (links resolved as far as it exists),
// for telling whether one folder lies inside another.
std::filesystem::path comparable(const std::filesystem::path& folder) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(folder.empty() ? "." : folder, error);
    if (error) {
        resolved = std::filesystem::absolute(folder, error).lexically_normal();
    }
    // "/a/b/" and "/a/b" are one folder.
    if (!resolved.has_filename() && resolved.has_relative_path()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

// `inner` is `outer` or lies below it (both comparable()).
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    auto in = inner.begin();
    for (auto out = outer.begin(); out != outer.end(); ++out, ++in) {
        if (in == inner.end() || *in != *out) {
            return false;
        }
    }
    return true;
}

// Whether the state folder holds only what Vardok writes there (the settings file too when it
// lies there); else the error line that names the first other entry, by name order.
Status check_state_entries(const DataPaths& paths, const std::filesystem::path& state) {
    const auto settings_here = comparable(paths.config.parent_path()) == state;
    const auto settings_name = paths.config.filename().string();
    std::vector<std::string> foreign;
    std::error_code error;
    for (std::filesystem::directory_iterator it(paths.state, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!is_state_entry(name) && !(settings_here && name == settings_name)) {
            foreign.push_back(name);
        }
    }
    if (foreign.empty()) {
        return ok();
    }
    const auto first = std::ranges::min(foreign);
    return fail(tf("cli.setup_foreign_entry",
                   {{"folder", paths.state.string()}, {"entry", (paths.state / first).string()}}));
}

// Locks down what is Vardok's: the data home as a whole when the settings file lies in it, else
// the settings file alone; then the state folder, unless it is the root, holds the data home, or
// (outside a data home just locked down) holds anything that Vardok does not write there. False
// when a folder was refused (its line printed, nothing changed in it).
bool harden_what_is_ours(const DataPaths& paths) {
    const auto home = comparable(job::data_home());
    const auto state = comparable(paths.state);
    const bool home_is_ours = comparable(paths.config.parent_path()) == home;
    if (home_is_ours) {
        harden(job::data_home());
    } else {
        const auto folder =
            paths.config.parent_path().empty() ? std::filesystem::path(".") : paths.config.parent_path();
        platform::repair_entry(folder, folder / paths.config.filename());
    }

    // Nothing above the data home is Vardok's; the root holds everything.
    if (state == state.root_path() || (state != home && is_within(home, state))) {
        print_cli_error(
            tf("cli.setup_above_home", {{"folder", paths.state.string()}, {"home", home.string()}}));
        return false;
    }
    if (!(home_is_ours && is_within(state, home))) {
        if (auto checked = check_state_entries(paths, state); !checked) {
            print_cli_error(checked.error());
            return false;
        }
    }
    // With the settings in the state folder, the data home's pass already covered it.
    if (home_is_ours && state == home) {
        return true;
    }
    // A state folder that holds the settings is named as the settings path names it.
    const bool settings_here = comparable(paths.config.parent_path()) == state;
    harden(settings_here && !paths.config.parent_path().empty() ? paths.config.parent_path() : paths.state);
    return true;
}

}  // namespace

CommandResult setup(const DataPaths& paths, Args args) {
    auto code = take_flag_value(args, {"--lang", "--dil"});
    if (!code) {
        return fail(std::move(code).error());
    }

    std::error_code error;
    // A link at the settings path counts as a file: nothing is written through it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(paths.config, error))) {
        if (const auto parent = paths.config.parent_path(); !parent.empty()) {
            std::filesystem::create_directories(parent, error);
            if (error) {
                return fail(path_error(parent, os_message(error)));
            }
        }
        if (auto written = write_text_file(paths.config, config::DEFAULT_CONFIG_TEXT); !written) {
            return fail(path_error(paths.config, written.error()));
        }
    }

    error.clear();
    std::filesystem::create_directories(paths.state, error);
    if (error) {
        return fail(path_error(paths.state, os_message(error)));
    }

    // An administrator who names the data home keeps its rights in hand.
    const bool refused = !platform::get_env_bytes("VARDOK_HOME") && !harden_what_is_ours(paths);

    if (*code) {
        if (auto set = lang(paths.config, **code); !set || refused) {
            return set ? CommandResult(1) : set;
        }
        return 0;
    }
    return refused ? 1 : 0;
}

}  // namespace vardok::cli
