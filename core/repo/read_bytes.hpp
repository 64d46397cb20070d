#pragma once
// Reading a repository file whole into memory, with a ceiling on its size.

#include <cstddef>
#include <filesystem>

#include "core/repo/chunk.hpp"
#include "core/util/result.hpp"

namespace vardok::repo::detail {

// Reads the whole file at `path`. A file longer than `limit` bytes sets `too_large` and gives no
// bytes; one that the system reports as too long is refused before anything is read. Memory grows
// with the bytes actually read, never beyond limit + 1. Only a regular file is read: a FIFO, socket
// or device is refused ("invalid argument") without waiting on it. Failure: the system's text,
// without path.
[[nodiscard]] Result<Bytes> read_file_bytes(const std::filesystem::path& path, std::size_t limit,
                                            bool& too_large);

// The same into `buffer`, which is grown as needed and never shrunk, so that a thread reading many
// files keeps one allocation (and its pages) instead of making one per file. Gives the number of
// bytes read, which are the first ones of `buffer`; 0 with `too_large` set for a file over `limit`.
[[nodiscard]] Result<std::size_t> read_file_into(const std::filesystem::path& path, std::size_t limit,
                                                 bool& too_large, Bytes& buffer);

}  // namespace vardok::repo::detail
