/*
 * Encodes and decodes the fixed-width fields of one header block in memory. Numbers come in two
 * forms, told apart by the top bit of the first byte: octal digits leave it clear, base-256 sets
 * it. Nothing here clears a block or tracks which fields are written, so the caller fills every
 * field first and calls put_tar_checksum last.
 */
#include "core/archive/tar_format.hpp"

#include <algorithm>
#include <cstring>

namespace vardok::archive {

// Text as long as the field leaves no zero byte at its end, which tar_text allows for.
void put_tar_text(TarBlock& block, TarField field, std::string_view text) {
    auto out = tar_field(block, field);
    const std::size_t n = std::min(text.size(), out.size());
    if (n > 0) {  // an empty view may hold a null pointer, which memcpy must never get
        std::memcpy(out.data(), text.data(), n);
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), std::uint8_t{0});
}

void put_tar_octal(TarBlock& block, TarField field, std::uint64_t value) {
    auto out = tar_field(block, field);
    out[out.size() - 1] = 0;
    // Digits are written from the right, three bits each: 0644 in an 8-byte field becomes
    // "0000644" and a zero byte. Bits beyond the first digit are lost.
    for (std::size_t i = out.size() - 1; i > 0; --i) {
        out[i - 1] = static_cast<std::uint8_t>('0' + (value & 7));
        value >>= 3;
    }
}

void put_tar_number(TarBlock& block, TarField field, std::uint64_t value) {
    const std::size_t digits = field.size - 1;
    // 22 digits hold 66 bits, enough for every 64-bit value, and a shift by 66 would be undefined.
    // For a 12-byte field the limit is 2^33.
    if (digits >= 22 || value < (std::uint64_t{1} << (3 * digits))) {
        put_tar_octal(block, field, value);
        return;
    }
    auto out = tar_field(block, field);
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    out[0] = 0x80;
    // The lowest byte goes last, and the bound on i keeps the 0x80 marker from being overwritten.
    // In a 12-byte field 2^33 puts 0x02 at index 7 and zeros after it.
    for (std::size_t i = 0; i < 8 && i + 1 < out.size(); ++i) {
        out[out.size() - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t tar_checksum(const TarBlock& block) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Counting the field as spaces makes the sum independent of what it holds now, so it is
        // the same before and after storing.
        const bool in_field = i >= k_tar_chksum.offset && i < k_tar_chksum.offset + k_tar_chksum.size;
        sum += in_field ? std::uint32_t{' '} : std::uint32_t{block[i]};
    }
    return sum;
}

void put_tar_checksum(TarBlock& block) {
    put_tar_octal(block, k_tar_chksum, tar_checksum(block));
}

std::optional<std::uint64_t> parse_tar_number(std::span<const std::uint8_t> field) {
    if (field.empty()) {
        return std::nullopt;
    }
    if ((field[0] & 0x80) != 0) {
        if (field[0] != 0x80) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 1; i < field.size(); ++i) {
            // The next shift would push a non-zero top byte out of the 64 bits.
            if ((value >> 56) != 0) {
                return std::nullopt;
            }
            value = (value << 8) | field[i];
        }
        return value;
    }
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') {
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < field.size(); ++i) {
        const std::uint8_t c = field[i];
        if (c == 0 || c == ' ') {
            break;
        }
        if (c < '0' || c > '7') {
            return std::nullopt;
        }
        // Likewise for octal: one more digit needs the top three bits free.
        if ((value >> 61) != 0) {
            return std::nullopt;
        }
        value = (value << 3) | static_cast<std::uint64_t>(c - '0');
    }
    // Only terminators may follow the digits.
    for (; i < field.size(); ++i) {
        if (field[i] != 0 && field[i] != ' ') {
            return std::nullopt;
        }
    }
    return value;
}

std::string_view tar_text(const TarBlock& block, TarField field) {
    const auto bytes = tar_field(block, field);
    // The returned view points into the block and is valid only as long as the block is.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(end - bytes.begin())};
}

bool is_zero_tar_block(const TarBlock& block) {
    return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace vardok::archive
