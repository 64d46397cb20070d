#pragma once
// Durable whole-file replacement: readers of the target see the old file or the new one, never a
// partial write, and after success the new content survives a crash or power loss.
//
//   1. create the target's missing parent folders;
//   2. write everything to a temporary sibling (atomic_temp_path), flush it to the disk, close it;
//   3. rename the temporary over the target;
//   4. flush the parent folder, so that the rename itself is durable.
//
// No lock is taken: two writers of one target must be kept apart by the caller (the job lock).

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/util/result.hpp"

namespace vardok::util {

// The target with its extension replaced by "tmp", or with ".tmp" added when it has none:
// repo.json -> repo.tmp, <id> -> <id>.tmp, a.snap -> a.tmp, a.snap.enc -> a.snap.tmp.
[[nodiscard]] std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Replaces `target` with `data` by the steps above. Failure: the system's error text (without a
// path); the temporary is removed again on failure and the target keeps its old content.
// With `owner_only`, the temporary is restricted to its owner before anything is written into it,
// so the new file is never readable by others (for files that hold secrets).
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& target,
                                       std::span<const std::uint8_t> data, bool owner_only = false);

}  // namespace vardok::util
