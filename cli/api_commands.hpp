#pragma once
// api-info and remote: reaching this computer's management interface from elsewhere, and another
// computer's from here.

#include <filesystem>

#include "cli/command.hpp"

namespace vardok::cli {

// api-info: the interface's address, its token and, when it serves TLS, the certificate
// fingerprint with a ready remote command line; makes the token and certificate when missing.
[[nodiscard]] CommandResult api_info(const DataPaths& paths);

// remote ADDRESS [status | history [JOB] | snapshots JOB | run JOB] [--token-file FILE]
// [--fingerprint FP] [--json]: one request to the management interface at ADDRESS.
[[nodiscard]] CommandResult remote(const std::filesystem::path& state_folder, Args args);

}  // namespace vardok::cli
