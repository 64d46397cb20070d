#pragma once
// Reading tar streams: the entries of an archive, one after another, with their data.
//
//   stream  := (entry)* [end]
//   end     := a 512-byte block of zero bytes, or the end of the stream right at a block boundary;
//              nothing after it is examined by next()
//   entry   := (meta)* header data
//   meta    := GNU long name ("L") | GNU long link target ("K") | pax extended header ("x")
//            | pax global header ("g"); each is a header and its data, and describes the next entry
//              (a global header every later entry)
//   header  := 512 bytes (fields below); the checksum is the sum of all bytes with the checksum field
//              counted as eight spaces, taken unsigned (or signed, as old writers did)
//   data    := `size` bytes, zero-filled to the next multiple of 512
//
//   (field offsets: tar_format.hpp)
//   offset size field       read as
//     0    100  name        bytes up to the first NUL
//   100      8  mode        number
//   124     12  size        number
//   136     12  mtime       number (seconds since 1970; a negative time is read as 0)
//   148      8  chksum      number
//   156      1  typeflag    "0"/NUL file, "1" hard link, "2" symbolic link, "5" folder, others kept
//   157    100  linkname    bytes up to the first NUL
//   257      6  magic       "ustar\0" (POSIX) or "ustar " (GNU, with the version " \0")
//   345    155  prefix      joined before the name with "/", only with the POSIX magic "ustar\0"
//
//   number  := spaces? octal-digit* (space | NUL)*      ; an empty field is 0
//            | 0x80 then big-endian bytes (GNU base-256; 0xFF starts a negative value)
//
// Which name wins: pax "path" (of the entry, else of the last global header), else the GNU long
// name, else prefix "/" name (POSIX magic), else name; the same for the link target with "linkpath"
// and the long link. pax "size" and "mtime" replace the header's values; other pax keys are ignored.
// A pax record with an empty value ("path=") takes back the value of that key said before it: in
// a global header, the global value; in an entry's own header, its earlier records and the global
// value, so that the entry's header (or long name) holds again.
//
// Nothing from a header is allocated before it is bounded: long names and pax headers may hold at
// most 1 MiB; an entry's own data is never held in memory by the reader.
//
// Error texts (inside `archive.corrupt` for callers): the stream's own read errors unchanged, and
// "unexpected end of archive", "invalid header checksum", "invalid number in the header field F",
// "invalid pax extended header", "the F entry is too large".

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/archive/tar_format.hpp"
#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

inline constexpr std::size_t k_tar_max_meta_size = std::size_t{1} << 20;

struct TarMember {
    std::string name;       // raw bytes, as stored; see entry_name_text for its text
    std::string link_name;  // raw bytes; the target of a link entry
    char type = '0';
    std::uint32_t mode = 0;
    std::uint64_t size = 0;  // bytes of data that follow the header
    std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC, never negative

    [[nodiscard]] bool is_regular() const { return type == k_tar_type_file || type == k_tar_type_file_old; }
    [[nodiscard]] bool is_folder() const { return type == k_tar_type_folder; }
    [[nodiscard]] bool is_symlink() const { return type == k_tar_type_symlink; }
    [[nodiscard]] bool is_hard_link() const { return type == k_tar_type_hard_link; }
};

// Reads entries from a stream that it owns (the top of the chain of open_archive_reader). Reads the
// stream ahead through its own buffer, but asks the stream for more only when the buffer lacks
// bytes that the entries need, so damage that lies after the end block is noticed only by
// read_rest().
// One thread at a time; after an error the reader is not used again.
class TarReader {
  public:
    explicit TarReader(std::unique_ptr<util::Reader> stream);

    // The next entry, or nullptr at the end of the entries. The data of the previous entry that was
    // not read is passed over. The entry stays valid until the next call.
    [[nodiscard]] Result<const TarMember*> next();

    // Reads the current entry's data; 0 at its end. A stream that ends before the data does is
    // "unexpected end of archive".
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out);

    // Bytes of the current entry's data not yet read.
    [[nodiscard]] std::uint64_t remaining() const { return m_remaining; }

    // After the end of the entries: reads the rest of the stream to its very end and drops it, so
    // that a decompressor reaches its checks and a decrypting reader authenticates its last chunk.
    [[nodiscard]] Status read_rest();

  private:
    // Makes at least `count` (<= buffer size) bytes available; fewer only at the end of the stream.
    [[nodiscard]] Result<std::size_t> fill(std::size_t count);
    [[nodiscard]] Status skip(std::uint64_t count);
    [[nodiscard]] Result<std::string> read_meta(std::uint64_t size, const char* what);
    [[nodiscard]] Status finish_entry();

    // One key of pax headers. `said`: a record of the key was met (an empty one leaves `value`
    // empty); for an entry's own header, a said key hides the global one.
    template <class T>
    struct PaxField {
        bool said = false;
        std::optional<T> value;

        // The value that holds for an entry: its own header's if it said the key, else the global one.
        [[nodiscard]] const std::optional<T>& over(const PaxField& global) const {
            return said ? value : global.value;
        }
    };
    struct PaxValues {
        PaxField<std::string> path;
        PaxField<std::string> link_path;
        PaxField<std::uint64_t> size;
        PaxField<std::int64_t> mtime;
    };
    [[nodiscard]] static Status parse_pax(std::string_view data, PaxValues& into);

    std::unique_ptr<util::Reader> m_stream;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_stream_ended = false;
    bool m_done = false;
    bool m_in_entry = false;
    std::uint64_t m_remaining = 0;  // data bytes of the current entry
    std::uint64_t m_padding = 0;    // zero bytes after them
    PaxValues m_global;
    TarMember m_entry;
};

}  // namespace vardok::archive
