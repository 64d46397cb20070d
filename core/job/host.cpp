/*
 * Answers questions about the computer and its folders for the rest of the program. The data home
 * is decided by data_home_from on values passed in; data_home feeds it the environment and
 * default_paths builds on the result. Several functions only forward to the platform layer, while
 * the free-space lookup and the folder walk add their own handling of paths that are missing or
 * cannot be read. The functions share no mutable state.
 */
#include "core/job/host.hpp"

#include <system_error>

#include "platform/access.hpp"
#include "platform/env.hpp"
#include "platform/host.hpp"

namespace vardok::job {

namespace {

// Where the system keeps data for all users when ProgramData is not set.
const char* const k_system_data_folder = "/var/lib/vardok";

}  // namespace

std::filesystem::path data_home_from(const std::optional<std::string>& vardok_home,
                                     const std::optional<std::string>& program_data) {
    // The first match wins: VARDOK_HOME "/srv/v" gives "/srv/v" with no subfolder added, while
    // ProgramData "/data" alone gives "/data/Vardok".
    if (vardok_home && !vardok_home->empty()) {
        return std::filesystem::path(*vardok_home);
    }
    if (program_data) {
        return std::filesystem::path(*program_data) / "Vardok";
    }
    return std::filesystem::path(k_system_data_folder);
}

std::filesystem::path data_home() {
    return data_home_from(platform::get_env_bytes("VARDOK_HOME"), platform::get_env_bytes("ProgramData"));
}

DataPaths default_paths() {
    // Read once, so both paths have the same base even if the environment changes in between.
    const auto home = data_home();
    return DataPaths{home / "vardok.toml", home / "state"};
}

std::string host_name() {
    return platform::host_name();
}

std::optional<std::uint64_t> disk_free_bytes(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // Climbs towards the root: for /a/b/c where only /a exists, it tests /a/b/c and /a/b, then
    // asks for the free space at /a. Each pass shortens the path or returns, so the loop ends.
    while (true) {
        std::error_code error;
        if (!current.empty() && std::filesystem::exists(std::filesystem::status(current, error))) {
            return platform::volume_free_bytes(current);
        }
        // A bare root has nothing left to strip. A relative "a/b" becomes "a", then the empty
        // path, and stops here.
        if (current.empty() || !current.has_relative_path()) {
            return std::nullopt;
        }
        auto parent = current.parent_path();
        if (parent == current) {
            return std::nullopt;
        }
        current = std::move(parent);
    }
}

bool set_low_priority() {
    return platform::lower_process_priority();
}

void list_dir_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        return;
    }
    // Advancing through the error code keeps a failure from throwing; entries already appended to
    // `out` stay there.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) {
            return;
        }
        const auto& entry = *it;
        std::error_code kind_error;
        // symlink_status describes the link itself, so a link to a folder is not taken for a
        // folder.
        const auto kind = entry.symlink_status(kind_error);
        if (!kind_error && std::filesystem::is_directory(kind)) {
            list_dir_recursive(entry.path(), out);
        }
        out.push_back(entry.path());
    }
}

bool path_is_accessible(const std::filesystem::path& path) {
    return platform::path_is_accessible(path);
}

std::optional<std::string> volume_root(std::string_view path) {
    std::string_view rest = path;
    for (const std::string_view prefix : {"\\\\?\\", "//?/"}) {
        if (rest.starts_with(prefix)) {
            rest.remove_prefix(prefix.size());
            break;
        }
    }
    // The size test must come first, as it guards rest[1]. "d" and "/srv" give none, while "d:x"
    // passes and gives "D:\".
    if (rest.size() < 2 || rest[1] != ':') {
        return std::nullopt;
    }
    const char letter = rest[0];
    const bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    if (!is_letter) {
        return std::nullopt;
    }
    // For 'd' this is 100 - 97 + 65 = 68, which is 'D'; capitals have codes below 'a' and stay as
    // they are.
    const char upper = letter >= 'a' ? static_cast<char>(letter - 'a' + 'A') : letter;
    return std::string{upper, ':', '\\'};
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Looks at source bytes only and never at what was appended, so "&lt;" becomes "&amp;lt;".
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace vardok::job
