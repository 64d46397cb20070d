#pragma once
// Reading a small file whole (settings and similar texts that are read at once).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/util/result.hpp"

namespace vardok::platform {

// Reads the file at `path` from its start: all of it, or its first `limit` bytes when it is
// longer (a caller that must refuse long files asks for one byte more than it accepts and
// compares the size). Memory grows with what is actually read, never with a size the system
// reports. Failure: the system's text of the error (os_error_text), without the path.
[[nodiscard]] Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit);

// What a path names (links followed), for a reader that takes only regular files.
enum class PathType : std::uint8_t {
    regular,
    pipe,  // a FIFO or an anonymous pipe (/dev/fd/N of a shell's process substitution)
    socket,
    device,  // a character or block device, or anything else that is neither of the above
};

struct RegularFileStart {
    PathType type = PathType::regular;
    std::string text;  // read_file_start's bytes; empty unless `type` is regular
};

// read_file_start of a regular file only. A folder fails with the system's "is a directory" text,
// as read_file_start does; anything else at the path is neither opened nor read (so a pipe
// without a writer never holds the caller up) and gives its type with no text. The file is
// opened without waiting, and should it be swapped for something else in between, that is seen
// before anything is read. Failure: the system's text, without the path.
[[nodiscard]] Result<RegularFileStart> read_regular_file_start(const std::filesystem::path& path,
                                                               std::size_t limit);

}  // namespace vardok::platform
