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

// The first line of a text file that holds a secret (a key file, an object store's secret key):
// the text before the first line feed, the whole text when there is none; the whole file must be
// valid UTF-8. Failure: the system's text, or "stream did not contain valid UTF-8". Buffers that
// held file bytes are wiped before they are released.
[[nodiscard]] Result<std::string> read_secret_first_line(const std::filesystem::path& path);

// Overwrites the bytes of a secret text, then empties it.
void wipe_secret(std::string& secret) noexcept;

}  // namespace vardok::crypto
