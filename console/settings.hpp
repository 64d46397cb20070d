#pragma once
// Reading the shared settings file for a console command. Every command reads it afresh, so an
// edit by another command, the command line or by hand counts at the next command; nothing is
// cached, locked or written.

#include <filesystem>

#include "core/config/config.hpp"
#include "core/util/result.hpp"

namespace vardok::console {

// The settings at `config_path`. A file that cannot be read for any reason (missing, no access,
// not UTF-8, larger than settings may be) stands in as the minimal default settings, which hold
// no job; a file that was read but does not parse gives config.parse_failed.
[[nodiscard]] Result<config::Config> load_console_config(const std::filesystem::path& config_path);

}  // namespace vardok::console
