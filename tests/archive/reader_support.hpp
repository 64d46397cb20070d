#pragma once
// Shared pieces of the reader, verification and restore tests: a maker of raw tar streams for
// headers that no writer would produce, GNU tar and the zstd and gzip programs as the outside makers
// of archives, snapshot files in a job folder, and views of restored trees.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "tests/archive/writer_support.hpp"

namespace vardok::archive::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view k_passphrase = "correct horse battery staple";

// Builds a tar stream header by header. Numbers are written as octal unless given raw.
class TarMaker {
  public:
    struct Header {
        std::string name;
        char type = '0';
        std::uint32_t mode = 0644;
        std::uint64_t size = 0;
        std::int64_t mtime = 1'700'000'000;
        std::string link_name;
        bool posix_magic = false;  // "ustar\0" "00" instead of GNU's "ustar " " \0"
        std::string prefix;        // only meaningful with posix_magic
    };

    // A header block, after GNU long-name and long-link entries for a name or target over 100
    // bytes; `fix` may alter the block before the checksum is computed.
    TarMaker& header(const Header& h, void (*fix)(std::uint8_t* block) = nullptr);
    TarMaker& header(std::string name, char type, std::uint64_t size,
                     void (*fix)(std::uint8_t* block) = nullptr);
    // Data and the zero filling to the next block.
    TarMaker& data(std::string_view bytes);

    TarMaker& file(std::string_view name, std::string_view content, std::uint32_t mode = 0644,
                   std::int64_t mtime = 1'700'000'000);
    TarMaker& folder(std::string_view name, std::uint32_t mode = 0755);
    TarMaker& symlink(std::string_view name, std::string_view target);
    TarMaker& hard_link(std::string_view name, std::string_view target);
    // A GNU long-name ("L") or long-link ("K") entry.
    TarMaker& gnu_long(char type, std::string_view text);
    // A pax header ("x" or "g") holding the given records.
    TarMaker& pax(char type, const std::vector<std::pair<std::string, std::string>>& records);
    // The manifest entry .vardok/manifest.json.
    TarMaker& manifest(const Manifest& manifest);
    // Two zero blocks.
    TarMaker& end();

    [[nodiscard]] const Bytes& bytes() const { return m_bytes; }

  private:
    Bytes m_bytes;
};

// Checksum of a 512-byte header as tar writes it (into the block).
void seal_header(std::uint8_t* block);

// A file of the manifest for `content`.
[[nodiscard]] FileEntry file_entry(std::string path, std::string_view content, bool in_base = false);

// A manifest with the given kind, base and files (the rest as the writer fills it).
[[nodiscard]] Manifest make_manifest(BackupKind kind, std::vector<FileEntry> files,
                                     std::optional<std::string> base = std::nullopt,
                                     Codec codec = Codec::none, bool encrypted = false);

// A stream compressed by the zstd or gzip program (unchanged for none).
[[nodiscard]] Bytes compress(const Bytes& tar, Codec codec);

// A stream in the encrypted container, made with k_passphrase.
[[nodiscard]] Bytes encrypt(const Bytes& stream);

// The archive file name of job "job" at moment `n` (a stamp of 2024-01-01 00:00:0n).
[[nodiscard]] std::string archive_name(int n, BackupKind kind, Codec codec, bool encrypted);

// Writes `tar` (compressed by `codec`, encrypted when asked) as a backup of job "job" into `folder`.
[[nodiscard]] SnapshotFile write_snapshot(const fs::path& folder, int n, BackupKind kind, Codec codec,
                                          bool encrypted, const Bytes& tar);

// Writes `stream` unchanged as the backup file of job "job" at moment `n`.
[[nodiscard]] SnapshotFile place_snapshot(const fs::path& folder, int n, BackupKind kind, Codec codec,
                                          bool encrypted, const Bytes& stream);

// Writes the sidecar manifest of `snapshot` as the writer's caller does.
void write_sidecar(const SnapshotFile& snapshot, const Manifest& manifest);

// Runs GNU tar in `dir`: `tar <options> -cf <out> <members...>`, and returns the stream.
[[nodiscard]] Bytes gnu_tar(const fs::path& dir, std::string_view options,
                            const std::vector<std::string>& members);

// (run, quoted, write_file, write_bytes and read_bytes: writer_support.hpp)
[[nodiscard]] std::string read_file(const fs::path& path);

// What a tree holds, for comparing two trees: per relative path, "d" for a folder, "l:<target>"
// for a link, "f:<content>" for a file, each followed by " ro" when it has no owner-write bit.
[[nodiscard]] std::map<std::string, std::string> tree_of(const fs::path& root);

// Every path below `root` (relative, sorted), folders included.
[[nodiscard]] std::vector<std::string> paths_below(const fs::path& root);

// Whether the process runs as root (CI does): permissions then stop nothing.
[[nodiscard]] bool running_as_root();

}  // namespace vardok::archive::test
