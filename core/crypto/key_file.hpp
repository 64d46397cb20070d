#pragma once
// Key files: a job's encryption passphrase, kept as the first line of a small text file; and the
// other files that hold one secret on their first line (bot tokens, passwords).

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

// Writes a new key file at `path`: the 64 lower-case hexadecimal digits of 32 random bytes and
// one line feed (65 bytes), owner-only, after creating the missing parent folders. Nothing is
// written over: a path where anything exists gives `cli.config_exists` {path}. Other failures: the
// system's text alone when the folders cannot be made, "<path>: <system text>" when the file
// cannot be written.
[[nodiscard]] Status create_key_file(const std::filesystem::path& path);

// The first line of a file that holds a secret, up to the first line feed (without it; the whole
// text when there is none, empty for an empty file), every other byte kept. The whole file is
// read and must be valid UTF-8, but only the first line is held. Failure: the system's text, or
// "stream did not contain valid UTF-8"; without the path.
[[nodiscard]] Result<std::string> read_secret_line(const std::filesystem::path& path);

// A bot token or password file: read_secret_line with white space trimmed at both ends (so a
// carriage return that ends the line goes too). Failure: the path, ": " and the text of
// read_secret_line. The result is a secret: never log or show it.
[[nodiscard]] Result<std::string> read_secret_file(const std::filesystem::path& path);

// Overwrites the bytes of a text that held a secret, then empties it.
void wipe_secret(std::string& secret) noexcept;

}  // namespace vardok::crypto
