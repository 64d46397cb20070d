#pragma once
// The tar format of archives: one place for the header layout that the writer produces and the
// reader takes apart.
//
// Stream:
//
//   archive  := entry* manifest-entry end
//   entry    := [long-name] [long-link] header data
//   header   := one 512-byte block, fields below
//   data     := the entry's `size` bytes, then zero bytes up to the next multiple of 512
//               (folders and links: none)
//   long-name:= header with typeflag 'L', name "././@LongLink", mode 0644, size = length + 1;
//               data = the full name, one zero byte, zero-filled to 512
//   long-link:= the same with typeflag 'K', data = the full link target
//   end      := 1,024 zero bytes (two zero blocks)
//
// Header block (GNU form):
//
//   offset size field     written as
//        0  100 name      UTF-8, "/" separators, zero-filled; a longer name is in a long-name entry
//                         and this field holds its longest prefix that fits and ends on a character
//   100    8 mode        7 octal digits, zero byte: 0755 / 0555 folders, 0644 / 0444 files and links
//   108    8 uid         "0000000", zero byte
//   116    8 gid         as uid
//   124   12 size        11 octal digits, zero byte; from 8^11 bytes on base-256: 0x80, zeros, the
//                         value big-endian in the last 8 bytes
//   136   12 mtime       seconds since 1970-01-01 UTC (earlier times 0), encoded as size
//   148    8 chksum      unsigned sum of the 512 bytes with this field counted as 8 spaces;
//                         7 octal digits and a zero byte
//   156    1 typeflag    '0' file, '5' folder, '2' symbolic link, 'L' long name, 'K' long link
//   157  100 linkname    the link target, as name; a longer one is in a long-link entry
//   257    6 magic       "ustar " (final space)
//   263    2 version     " " and a zero byte
//   265   32 uname       zero bytes
//   297   32 gname       zero bytes
//   329    8 devmajor    as uid
//   337    8 devminor    as uid
//   345  167 (rest)      zero bytes (POSIX ustar keeps a 155-byte name prefix at 345)
//
// All functions are pure and thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vardok::archive {

inline constexpr std::size_t k_tar_block_size = 512;
using TarBlock = std::array<std::uint8_t, k_tar_block_size>;

// A field of the header block: its offset and width in bytes.
struct TarField {
    std::size_t offset = 0;
    std::size_t size = 0;
};

inline constexpr TarField k_tar_name{0, 100};
inline constexpr TarField k_tar_mode{100, 8};
inline constexpr TarField k_tar_uid{108, 8};
inline constexpr TarField k_tar_gid{116, 8};
inline constexpr TarField k_tar_size{124, 12};
inline constexpr TarField k_tar_mtime{136, 12};
inline constexpr TarField k_tar_chksum{148, 8};
inline constexpr TarField k_tar_typeflag{156, 1};
inline constexpr TarField k_tar_linkname{157, 100};
inline constexpr TarField k_tar_magic{257, 6};
inline constexpr TarField k_tar_version{263, 2};
inline constexpr TarField k_tar_uname{265, 32};
inline constexpr TarField k_tar_gname{297, 32};
inline constexpr TarField k_tar_devmajor{329, 8};
inline constexpr TarField k_tar_devminor{337, 8};
inline constexpr TarField k_tar_prefix{345, 155};  // POSIX ustar only; never written here

// Magic and version as this writer stores them (GNU), and the POSIX ustar pair a reader may meet.
inline constexpr std::string_view k_tar_gnu_magic{"ustar ", 6};
inline constexpr std::string_view k_tar_gnu_version{" \0", 2};
inline constexpr std::string_view k_tar_ustar_magic{"ustar\0", 6};
inline constexpr std::string_view k_tar_ustar_version{"00", 2};

inline constexpr char k_tar_type_file = '0';
inline constexpr char k_tar_type_file_old = '\0';  // pre-POSIX regular file, read only
inline constexpr char k_tar_type_hard_link = '1';  // read only
inline constexpr char k_tar_type_symlink = '2';
inline constexpr char k_tar_type_folder = '5';
inline constexpr char k_tar_type_long_name = 'L';
inline constexpr char k_tar_type_long_link = 'K';
inline constexpr char k_tar_type_pax = 'x';         // read only
inline constexpr char k_tar_type_pax_global = 'g';  // read only

// The name field of long-name and long-link entries, as GNU tar writes it.
inline constexpr std::string_view k_tar_long_link_name = "././@LongLink";

inline constexpr std::uint32_t k_tar_mode_folder = 0755;
inline constexpr std::uint32_t k_tar_mode_folder_read_only = 0555;
inline constexpr std::uint32_t k_tar_mode_file = 0644;
inline constexpr std::uint32_t k_tar_mode_file_read_only = 0444;

// Values from 8^11 on do not fit 11 octal digits and are stored base-256 in size and mtime.
inline constexpr std::uint64_t k_tar_octal_limit = std::uint64_t{1} << 33;

// The name of the archive's manifest entry, always the last entry.
inline constexpr std::string_view k_manifest_entry_name = ".vardok/manifest.json";

// Zero bytes that follow `size` bytes of data up to the next block boundary.
[[nodiscard]] constexpr std::uint64_t tar_padding(std::uint64_t size) {
    return (k_tar_block_size - size % k_tar_block_size) % k_tar_block_size;
}

// The bytes of a field.
[[nodiscard]] inline std::span<std::uint8_t> tar_field(TarBlock& block, TarField field) {
    return std::span<std::uint8_t>(block).subspan(field.offset, field.size);
}
[[nodiscard]] inline std::span<const std::uint8_t> tar_field(const TarBlock& block, TarField field) {
    return std::span<const std::uint8_t>(block).subspan(field.offset, field.size);
}

// Copies `text` into the field, zero-filling the rest. Precondition: text.size() <= field.size.
void put_tar_text(TarBlock& block, TarField field, std::string_view text);

// Writes `value` as field.size - 1 zero-filled octal digits and a zero byte.
// Precondition: the value fits those digits.
void put_tar_octal(TarBlock& block, TarField field, std::uint64_t value);

// Writes `value` in octal when it fits, else in the GNU base-256 form (0x80, zeros, the value
// big-endian in the last 8 bytes). For the 12-byte size and mtime fields.
void put_tar_number(TarBlock& block, TarField field, std::uint64_t value);

// The unsigned sum of all 512 bytes with the checksum field counted as eight spaces.
[[nodiscard]] std::uint32_t tar_checksum(const TarBlock& block);

// Computes the checksum and stores it (7 octal digits, zero byte). Call after every other field.
void put_tar_checksum(TarBlock& block);

// Reads a numeric field: octal digits after optional leading spaces, ended by the field's end, a
// zero byte or a space (an all-zero or all-space field is 0); or the base-256 form, positive only
// (first byte 0x80). None for anything else: other characters, a negative base-256 value, or a
// value that does not fit 64 bits.
[[nodiscard]] std::optional<std::uint64_t> parse_tar_number(std::span<const std::uint8_t> field);

// A text field up to its first zero byte (or its whole width).
[[nodiscard]] std::string_view tar_text(const TarBlock& block, TarField field);

// True when all 512 bytes are zero (half of the end-of-archive marker).
[[nodiscard]] bool is_zero_tar_block(const TarBlock& block);

}  // namespace vardok::archive
