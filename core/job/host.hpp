#pragma once
// Small operations that tie the core library to the computer it runs on: where the data home
// lies, the machine's name, free space, process priority, and the walks and probes of the
// data-home set-up. None of them fails: missing variables, paths or rights give the documented
// fallback. All are safe on any thread; each reads the environment afresh.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardok::job {

// The two paths every command of the program receives.
struct DataPaths {
    std::filesystem::path config;  // the settings file
    std::filesystem::path state;   // the state folder
};

// The data home: VARDOK_HOME when set and not empty (used exactly as it is), else "Vardok" under
// ProgramData when that is set (an empty ProgramData gives the relative folder "Vardok"), else
// the system-wide data folder (/var/lib/vardok on Linux). Reads the environment; creates and
// checks nothing.
[[nodiscard]] std::filesystem::path data_home();

// The same rule on given values of VARDOK_HOME and ProgramData (none: the variable is unset).
[[nodiscard]] std::filesystem::path data_home_from(const std::optional<std::string>& vardok_home,
                                                   const std::optional<std::string>& program_data);

// <data home>/vardok.toml and <data home>/state.
[[nodiscard]] DataPaths default_paths();

// COMPUTERNAME, else HOSTNAME, else the system's host name, each trimmed; else "unknown".
// Never empty, never with white space at either end.
[[nodiscard]] std::string host_name();

// Free bytes available to the calling user on the volume of the nearest existing one of `path`
// and its parents (links followed); none when none of them exists (a relative path whose parts
// are missing reaches the empty path, which does not exist) or the system cannot tell.
[[nodiscard]] std::optional<std::uint64_t> disk_free_bytes(const std::filesystem::path& path);

// Puts the whole process into background priority (lowest processor and disk priority) for the
// rest of its life. True when the system accepted it.
bool set_low_priority();

// Appends every entry below `folder`, depth first: the contents of a subfolder come before the
// subfolder itself; the folder given is not appended. Links are appended but never entered (so
// the walk ends on link cycles and stays inside the folder); an entry whose kind cannot be read
// is appended without being entered; a folder that cannot be listed adds nothing.
void list_dir_recursive(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);

// True for a folder that can be listed or anything else that can be opened for reading (links
// followed); false for a missing path.
[[nodiscard]] bool path_is_accessible(const std::filesystem::path& path);

// "D:\" for a path whose first component is a drive prefix (a letter and a colon, also after the
// long-path prefix "\\?\"), the letter in capitals; none for any other path.
[[nodiscard]] std::optional<std::string> volume_root(std::string_view path);

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;", in one pass (so an existing entity
// has its ampersand escaped again); apostrophes and everything else stay.
[[nodiscard]] std::string xml_escape(std::string_view text);

}  // namespace vardok::job
