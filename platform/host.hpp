#pragma once
// The machine the program runs on: free space of a volume, process priority, account rights.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vardok::platform {

// Free bytes on the volume holding the existing path `path`, as far as the calling user may use
// them (what remains inside a quota, without the blocks kept for the system); none when the
// system cannot tell.
[[nodiscard]] std::optional<std::uint64_t> volume_free_bytes(const std::filesystem::path& path);

// Lowers the whole process to the lowest processor and disk priority (on Linux: the highest nice
// value and the idle I/O class; threads started later inherit both). True when both were
// accepted. The change lasts until the process ends.
[[nodiscard]] bool lower_process_priority();

// True when the process runs with the rights of the system's administrator account (root).
[[nodiscard]] bool is_superuser();

}  // namespace vardok::platform
