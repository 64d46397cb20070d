#pragma once
// Pieces shared by the archive writer's tests: building source trees, reading archives back into
// their entries with the tar layout, and running the GNU tar, gzip and zstd programs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/archive_writer.hpp"
#include "core/archive/tar_format.hpp"

namespace vardok::archive::test {

using Bytes = std::vector<std::uint8_t>;

// One entry of a tar stream, long names and long link targets already applied.
struct TarItem {
    char type = '0';
    std::string name;
    std::string link_name;
    std::uint32_t mode = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    Bytes data;
    TarBlock header{};  // the entry's own header block (after any long-name blocks)
};

struct TarContents {
    std::vector<TarItem> items;
    bool end_marker = false;  // the stream ends with exactly two zero blocks
    std::string error;        // empty when the stream was well formed
};

// Splits a tar stream as written here (checksums verified).
[[nodiscard]] TarContents parse_tar(const Bytes& stream);

// The plaintext tar stream of an archive file, through the system's own reader chain.
[[nodiscard]] Bytes read_tar_stream(const std::filesystem::path& archive, Codec codec,
                                    const std::optional<std::string>& passphrase);

// The tar stream of `archive` parsed; fails the test on errors.
[[nodiscard]] TarContents read_archive(const std::filesystem::path& archive, Codec codec,
                                       const std::optional<std::string>& passphrase = std::nullopt);

// The entries of an archive as the system's tar reader gives them (header fields other than name,
// link name, type, mode, size and mtime are left empty).
[[nodiscard]] std::vector<TarItem> read_with_tar_reader(const std::filesystem::path& archive, Codec codec,
                                                        const std::optional<std::string>& passphrase);

void write_file(const std::filesystem::path& path, std::string_view content);
void write_bytes(const std::filesystem::path& path, const Bytes& content);
[[nodiscard]] Bytes read_bytes(const std::filesystem::path& path);

// Sets the last write time of `path` (of the link itself, for a link) in seconds since 1970.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);

// Runs a shell command; its exit status, 0 for success.
[[nodiscard]] int run(const std::string& command);
// Runs a shell command and returns its standard output; fails the test on a non-zero status.
[[nodiscard]] std::string run_output(const std::string& command);
// Single-quotes for the shell.
[[nodiscard]] std::string quoted(const std::filesystem::path& path);

// The request every test starts from: job "web", created 2024-03-05 14:30:00 +01:00, zstd,
// the given sources (read where they are).
[[nodiscard]] ArchiveRequest make_request(const std::vector<std::filesystem::path>& sources,
                                          const std::filesystem::path& job_folder);

// create_archive into `output`; fails the test on an error.
Manifest write_archive(const ArchiveRequest& request, const std::filesystem::path& output);

[[nodiscard]] std::string hex_sha256(std::string_view data);

}  // namespace vardok::archive::test
