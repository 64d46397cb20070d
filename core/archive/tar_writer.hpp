#pragma once
// Writes tar streams in the layout of core/archive/tar_format.hpp: entry headers (with the GNU
// long-name and long-link entries that longer names and targets need), entry data and its padding,
// the manifest entry and the end-of-archive marker.
//
// The writer never looks at the file system: callers hand it names, targets and metadata, so links
// are stored as links and nothing is followed here.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/archive/tar_format.hpp"
#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

// Errors of names and link targets that a tar entry cannot hold.
inline constexpr std::string_view k_tar_name_not_utf8 = "path is not valid UTF-8";
inline constexpr std::string_view k_tar_name_parent = "path has a \"..\" component";
inline constexpr std::string_view k_tar_target_not_utf8 = "link target is not valid UTF-8";

// Whether `name` can be stored as an entry name: valid UTF-8 and no ".." component.
[[nodiscard]] Status check_tar_name(std::string_view name);

// What one header describes. `name` and `link_name` are stored as given ("/" separators).
struct TarEntry {
    char type = k_tar_type_file;  // k_tar_type_file, k_tar_type_folder or k_tar_type_symlink
    std::string_view name;
    std::string_view link_name;  // symbolic links only
    std::uint32_t mode = k_tar_mode_file;
    std::uint64_t size = 0;  // data length; 0 for folders and links
    std::int64_t mtime = 0;  // seconds since 1970; earlier times are stored as 0
};

// The header block of an entry, its name and link name cut to the longest prefix that fits 100
// bytes and ends on a character (the long-name entries carry the whole text). uid, gid and the
// device numbers are "0000000".
[[nodiscard]] TarBlock make_tar_header(const TarEntry& entry);

// The header of a GNU long-name ('L') or long-link ('K') entry whose data is `length` bytes of text
// and one zero byte: name "././@LongLink", mode 0644, uid, gid and mtime 0.
[[nodiscard]] TarBlock make_long_text_header(char type, std::size_t length);

// The header of the manifest entry: a file named ".vardok/manifest.json", mode 0644, with uid, gid
// and the device numbers left as zero bytes.
[[nodiscard]] TarBlock make_manifest_header(std::uint64_t size, std::int64_t mtime);

// A tar stream being written into a writer that it owns. One thread at a time.
class TarWriter {
  public:
    explicit TarWriter(std::unique_ptr<util::Writer> out) : m_out(std::move(out)) {}

    // Checks the name (and target) and writes the long-name and long-link entries it needs and the
    // header. A name or target that cannot be stored fails before anything is written; the caller
    // then writes the entry's data (exactly entry.size bytes) and pad().
    [[nodiscard]] Status write_header(const TarEntry& entry);

    // Entry data, written through as it comes.
    [[nodiscard]] Status write(std::span<const std::uint8_t> data) { return m_out->write(data); }

    // The zero bytes after `size` bytes of data up to the next block.
    [[nodiscard]] Status pad(std::uint64_t size);

    // The manifest entry: header, `json` and its padding.
    [[nodiscard]] Status write_manifest(std::string_view json, std::int64_t mtime);

    // Writes the end-of-archive marker and finishes the writer below (which completes the
    // compression, the encryption and the file). Called once, last.
    [[nodiscard]] Status finish();

  private:
    [[nodiscard]] Status write_block(const TarBlock& block);
    [[nodiscard]] Status write_long_text(char type, std::string_view text);

    std::unique_ptr<util::Writer> m_out;
};

}  // namespace vardok::archive
