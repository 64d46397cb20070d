#pragma once
// Shared by the Linux files that look at stat results.

#include <sys/stat.h>

#include "platform/fs.hpp"

namespace vardok::platform {

[[nodiscard]] FileInfo info_from_stat(const struct stat& st);

}  // namespace vardok::platform
