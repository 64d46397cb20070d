#pragma once
// Writing a small file whole, in place.

#include <filesystem>
#include <string_view>

#include "core/util/result.hpp"

namespace vardok::platform {

// Creates `path` or truncates it, then writes `data`. Not atomic: a failure half-way leaves what
// was written. Failure: the system's text of the error (os_error_text), without the path.
[[nodiscard]] Status write_file(const std::filesystem::path& path, std::string_view data);

}  // namespace vardok::platform
