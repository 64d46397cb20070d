#pragma once
// Process environment and identity: environment variables, the user's preferred interface
// languages and the machine's name.

#include <optional>
#include <string>
#include <vector>

namespace vardok::platform {

// The value of an environment variable; absent when unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> get_env(const std::string& name);

// The value of an environment variable exactly as the system holds it (any bytes); absent only
// when unset. For variables that name paths, where any value the system can hold is valid.
[[nodiscard]] std::optional<std::string> get_env_bytes(const std::string& name);

// The names of every variable of this process's environment, in the order the system keeps them.
[[nodiscard]] std::vector<std::string> environment_names();

// The user's preferred user-interface language names in order of preference (for example
// "pt_BR", "de"). On Linux: the colon list of LANGUAGE, then the first set of LC_ALL, LC_MESSAGES
// and LANG, each stripped of ".codeset" and "@modifier"; "C" and "POSIX" name no language.
// Empty names are left out.
[[nodiscard]] std::vector<std::string> ui_languages();

// The machine's name: COMPUTERNAME, else HOSTNAME, else the system host name, each trimmed of
// white space and used only when not empty; else "unknown". Never fails.
[[nodiscard]] std::string host_name();

// The system's own host name (gethostname on Linux), as it stands; none when it cannot be read
// or is empty. The caller checks its characters before use.
[[nodiscard]] std::optional<std::string> dns_host_name();

}  // namespace vardok::platform
