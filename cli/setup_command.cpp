// setup: prepares the data home of a new installation. Every step can run again harmlessly.

#include <filesystem>
#include <string>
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

// The parts of a path as a folder name is meant: a trailing separator and "." parts inside the
// path name nothing of their own ("st/", "./st" after a first part, "a/./st"), so they are left out;
// a leading "." stays, as ".." does everywhere (nothing is resolved).
std::vector<std::filesystem::path> path_parts(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
        if (part.empty() || (part == "." && !parts.empty())) {
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

// The settings file's folder, then the state folder unless it is the same folder. "state" and
// "state/" are one folder: hardening it twice would only report its blocked entries twice.
std::vector<std::filesystem::path> hardening_folders(const DataPaths& paths) {
    std::vector<std::filesystem::path> folders;
    const auto parent = paths.config.parent_path();
    if (!parent.empty()) {
        folders.push_back(parent);
    }
    if (folders.empty() || path_parts(folders.front()) != path_parts(paths.state)) {
        folders.push_back(paths.state);
    }
    return folders;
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
    if (!platform::get_env_bytes("VARDOK_HOME")) {
        for (const auto& folder : hardening_folders(paths)) {
            harden(folder);
        }
    }

    if (*code) {
        return lang(paths.config, **code);
    }
    return 0;
}

}  // namespace vardok::cli
