#pragma once
// Files that hold secrets (key files, tokens).

#include <filesystem>
#include <string_view>

#include "core/util/result.hpp"

namespace vardok::platform {

// Creates `path` as a new file that only its owner may read and write (0600) and writes `data`
// into it. Anything already at `path` (a file, a folder, a link, even a dangling one) makes it
// fail without being touched. When the write fails, the new file is removed again.
// Failure: the system's text (os_error_text), without the path.
[[nodiscard]] Status create_secret_file(const std::filesystem::path& path, std::string_view data);

}  // namespace vardok::platform
