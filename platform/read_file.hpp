#pragma once
// Reading a small file whole (settings and similar texts that are read at once).

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/util/result.hpp"

namespace vardok::platform {

// Reads the file at `path` from its start: all of it, or its first `limit` bytes when it is
// longer (a caller that must refuse long files asks for one byte more than it accepts and
// compares the size). Memory grows with what is actually read, never with a size the system
// reports. Failure: the system's text of the error (os_error_text), without the path.
[[nodiscard]] Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit);

}  // namespace vardok::platform
