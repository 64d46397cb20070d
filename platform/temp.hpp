#pragma once
// The system temporary folder and this process's own places in it. The temporary folder is shared
// with every local account, so what this program makes there is created new, for its owner only,
// and never reached through a link that someone else may have planted.

#include <cstdint>
#include <filesystem>

#include "core/util/result.hpp"

namespace vardok::platform {

// The system temporary folder (Linux: TMPDIR when set, else /tmp).
[[nodiscard]] std::filesystem::path temp_folder();

// This process's id.
[[nodiscard]] std::uint64_t process_id();

// Creates the folder `path` new, for its owner only (0700; on Windows only the owner's access).
// Anything already at `path` (a folder, a file, a link, dangling or not) makes it fail untouched,
// so a folder that this call made is one nobody else created or can write into.
// Failure: the system's text (os_error_text), without the path.
[[nodiscard]] Status create_private_folder(const std::filesystem::path& path);

}  // namespace vardok::platform
