#pragma once
// The one way archives are opened for reading: the whole chain from the file to the tar stream.
//
//   file -> 1 MiB buffer -> DecryptReader (".enc" only) -> zstd or gzip decoder (by codec) -> tar stream

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/archive/codec.hpp"
#include "core/archive/snapshot.hpp"
#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

// Opens the archive at `path` (file name `name`) and returns a reader of its tar stream that owns
// the whole chain and closes the file when dropped.
// - The file cannot be opened: the path, ": ", the system's text (checked before anything else).
// - `encrypted` without a passphrase: `crypto.key_required` with {name}; nothing is read.
// - `encrypted`: the container header is read and the key derived here (crypto.not_encrypted,
//   crypto.corrupt, the derivation's text). An unencrypted archive is not checked for a header.
// Errors of decryption and decompression appear later, as read errors; a stream that is cut short
// is one of them.
[[nodiscard]] Result<std::unique_ptr<util::Reader>> open_archive_reader(
    const std::filesystem::path& path, std::string_view name, Codec codec, bool encrypted,
    const std::optional<std::string>& passphrase);

// The same for a listed snapshot: only its path, name, codec and encrypted flag are used.
[[nodiscard]] Result<std::unique_ptr<util::Reader>> open_archive_reader(
    const SnapshotFile& snapshot, const std::optional<std::string>& passphrase);

}  // namespace vardok::archive
