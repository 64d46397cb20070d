#pragma once
// Key files: a job's encryption passphrase, kept as the first line of a small text file.

#include <filesystem>
#include <string>

#include "core/util/result.hpp"

namespace vardok::crypto {

// Minimum length of a passphrase, in characters (Unicode scalar values).
inline constexpr std::size_t k_min_passphrase_chars = 12;

// The passphrase of a key file: its first line without the line end, every other character kept
// (leading and trailing spaces and tabs, a byte-order mark at the start). The whole file must be
// valid UTF-8. Errors: `crypto.key_unreadable` (missing, unreadable or not UTF-8) and
// `crypto.key_too_short` (fewer than 12 characters). The result is a secret: never log or show it.
[[nodiscard]] Result<std::string> read_key_file(const std::filesystem::path& path);

}  // namespace vardok::crypto
