/*
 * Builds tar header blocks and streams them, with entry data and zero padding, into the writer
 * that TarWriter owns. The make_ functions fill a zeroed block without writing it; the TarWriter
 * methods send such blocks on in the order that readers expect. For an ordinary entry the caller
 * runs write_header(), write() and pad(), and after the last entry finish(). No data bytes are
 * counted here, so data that differs from the size in the header moves all later headers off their
 * block boundaries.
 */
#include "core/archive/tar_writer.hpp"

#include <algorithm>
#include <array>

#include "core/util/unicode.hpp"

namespace vardok::archive {
namespace {

// Written whole, this is the end-of-archive marker of two blocks; shorter pieces of it serve as
// padding and as the zero byte after a long text.
constexpr std::array<std::uint8_t, 2 * k_tar_block_size> k_zeros{};

// The longest prefix of `text` that fits `limit` bytes without cutting a UTF-8 sequence.
std::string_view fitting_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    // text[end] can be read because the text is longer than the limit. With a limit of 100 and a
    // two-byte character at 99 and 100, text[100] is a continuation byte, so end drops to 99 and
    // the whole character is left out.
    std::size_t end = limit;
    // Step back over continuation bytes to the start of the sequence that the limit cuts.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

void put_gnu_magic(TarBlock& block) {
    put_tar_text(block, k_tar_magic, k_tar_gnu_magic);
    put_tar_text(block, k_tar_version, k_tar_gnu_version);
}

void put_typeflag(TarBlock& block, char type) {
    block[k_tar_typeflag.offset] = static_cast<std::uint8_t>(type);
}

// The test comes before the cast, because -1 as an unsigned number would be 2^64 - 1, a time in
// the far future.
std::uint64_t stored_time(std::int64_t mtime) {
    return mtime > 0 ? static_cast<std::uint64_t>(mtime) : 0;
}

}  // namespace

// Compares whole components, so "a/../b" and ".." fail while "a..b" passes. An empty name passes
// as one empty component.
Status check_tar_name(std::string_view name) {
    if (!util::is_valid_utf8(name)) {
        return fail(std::string(k_tar_name_not_utf8));
    }
    std::size_t start = 0;
    // With <= the empty component after a final "/" is visited too: for "a/" start reaches 2, the
    // size, and then 3, which ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (name.substr(start, end - start) == "..") {
            return fail(std::string(k_tar_name_parent));
        }
        start = end + 1;
    }
    return ok();
}

TarBlock make_tar_header(const TarEntry& entry) {
    TarBlock block{};
    put_tar_text(block, k_tar_name, fitting_prefix(entry.name, k_tar_name.size));
    put_tar_octal(block, k_tar_mode, entry.mode);
    put_tar_octal(block, k_tar_uid, 0);
    put_tar_octal(block, k_tar_gid, 0);
    put_tar_number(block, k_tar_size, entry.size);
    put_tar_number(block, k_tar_mtime, stored_time(entry.mtime));
    put_typeflag(block, entry.type);
    put_tar_text(block, k_tar_linkname, fitting_prefix(entry.link_name, k_tar_linkname.size));
    put_gnu_magic(block);
    put_tar_octal(block, k_tar_devmajor, 0);
    put_tar_octal(block, k_tar_devminor, 0);
    // Comes last, since the sum covers the bytes of all the other fields.
    put_tar_checksum(block);
    return block;
}

TarBlock make_long_text_header(char type, std::size_t length) {
    TarBlock block{};
    put_tar_text(block, k_tar_name, k_tar_long_link_name);
    put_tar_octal(block, k_tar_mode, k_tar_mode_file);
    put_tar_octal(block, k_tar_uid, 0);
    put_tar_octal(block, k_tar_gid, 0);
    // The extra 1 is the zero byte that write_long_text() sends after the text. A text of 150
    // bytes gives size 151 and then 361 bytes of padding.
    put_tar_number(block, k_tar_size, length + 1);
    put_tar_number(block, k_tar_mtime, 0);
    put_typeflag(block, type);
    put_gnu_magic(block);
    put_tar_checksum(block);
    return block;
}

TarBlock make_manifest_header(std::uint64_t size, std::int64_t mtime) {
    TarBlock block{};
    put_tar_text(block, k_tar_name, k_manifest_entry_name);
    put_tar_octal(block, k_tar_mode, k_tar_mode_file);
    put_tar_number(block, k_tar_size, size);
    put_tar_number(block, k_tar_mtime, stored_time(mtime));
    put_typeflag(block, k_tar_type_file);
    put_gnu_magic(block);
    put_tar_checksum(block);
    return block;
}

Status TarWriter::write_block(const TarBlock& block) {
    return m_out->write(block);
}

Status TarWriter::write_long_text(char type, std::string_view text) {
    VARDOK_TRY(write_block(make_long_text_header(type, text.size())));
    VARDOK_TRY(m_out->write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    // The text's terminating zero byte is part of the data, then the padding.
    VARDOK_TRY(m_out->write(std::span(k_zeros).first(1)));
    return pad(text.size() + 1);
}

Status TarWriter::write_header(const TarEntry& entry) {
    VARDOK_TRY(check_tar_name(entry.name));
    if (entry.type == k_tar_type_symlink && !util::is_valid_utf8(entry.link_name)) {
        return fail(std::string(k_tar_target_not_utf8));
    }
    // A name of exactly 100 bytes fills the field and needs no long entry; one of 101 bytes does.
    // The long entries must precede the header, because they describe the entry that comes next.
    if (entry.name.size() > k_tar_name.size) {
        VARDOK_TRY(write_long_text(k_tar_type_long_name, entry.name));
    }
    if (entry.link_name.size() > k_tar_linkname.size) {
        VARDOK_TRY(write_long_text(k_tar_type_long_link, entry.link_name));
    }
    return write_block(make_tar_header(entry));
}

Status TarWriter::pad(std::uint64_t size) {
    const auto padding = static_cast<std::size_t>(tar_padding(size));
    // Data that ends on a block boundary gets no padding: 1024 bytes need none, 700 bytes need
    // 324.
    if (padding == 0) {
        return ok();
    }
    return m_out->write(std::span(k_zeros).first(padding));
}

Status TarWriter::write_manifest(std::string_view json, std::int64_t mtime) {
    VARDOK_TRY(write_block(make_manifest_header(json.size(), mtime)));
    VARDOK_TRY(m_out->write({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}));
    return pad(json.size());
}

Status TarWriter::finish() {
    VARDOK_TRY(m_out->write(k_zeros));
    return m_out->finish();
}

}  // namespace vardok::archive
