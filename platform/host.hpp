#pragma once
// The machine the program runs on: volumes and their free space, shadow copies, process priority,
// account rights.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vardok::platform {

// Free bytes on the volume holding the existing path `path`, as far as the calling user may use
// them (what remains inside a quota, without the blocks kept for the system); none when the
// system cannot tell.
[[nodiscard]] std::optional<std::uint64_t> volume_free_bytes(const std::filesystem::path& path);

// True when this system can make shadow copies of volumes (Windows); false here on Linux, where
// sources are always read directly.
[[nodiscard]] bool shadow_copies_supported();

// The mount point of the file system that holds `path` (made absolute, links resolved; a missing
// path counts by its nearest existing parent), found where the device changes on the way up to
// the root; none when nothing of the path exists. A bind mount of the same device is not told
// apart from the file system it shows.
[[nodiscard]] std::optional<std::filesystem::path> mount_point(const std::filesystem::path& path);

// Lowers the whole process to the lowest processor and disk priority (on Linux: the highest nice
// value and the idle I/O class; threads started later inherit both). True when both were
// accepted. The change lasts until the process ends.
[[nodiscard]] bool lower_process_priority();

// True when the process runs with the rights of the system's administrator account (root).
[[nodiscard]] bool is_superuser();

}  // namespace vardok::platform
