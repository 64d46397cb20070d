/*
 * Checks the tar header helpers on single blocks held in memory, with no archive involved. Numbers
 * and checksums are written into a block, compared byte for byte with the expected field, then
 * parsed back. Parsing is also tried on field forms that the writing helpers are not shown to
 * produce.
 */
#include "core/archive/tar_format.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vardok::archive {
namespace {

// Copies the whole field, zero bytes included, so that terminators are compared too.
std::string field_bytes(const TarBlock& block, TarField field) {
    const auto bytes = tar_field(block, field);
    return {bytes.begin(), bytes.end()};
}

// Eleven octal digits and a zero byte fill the field, so the largest octal value is 8^11 - 1. The
// next one, 8589934592, is 2 * 256^4: a 0x80 marker, then 0x02 with four bytes after it. The
// explicit length 12 keeps the embedded zeros in the strings.
TEST(TarFormat, NumbersAreOctalUpToEightGibibytesThenBaseTwoFiftySix) {
    struct Case {
        std::uint64_t value;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {0, std::string("00000000000\0", 12)},
        {511, std::string("00000000777\0", 12)},
        {1'700'000'000, std::string("14524770400\0", 12)},
        {k_tar_octal_limit - 1, std::string("77777777777\0", 12)},
        {k_tar_octal_limit, std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)},
        {0x0123456789abcdefULL, std::string("\x80\0\0\0\x01\x23\x45\x67\x89\xab\xcd\xef", 12)},
    };
    for (const auto& c : cases) {
        TarBlock block{};
        put_tar_number(block, k_tar_size, c.value);
        EXPECT_EQ(field_bytes(block, k_tar_size), c.bytes) << c.value;
        EXPECT_EQ(parse_tar_number(tar_field(block, k_tar_size)), c.value) << c.value;
    }
}

// Blank fields count as 0, while malformed ones give no value. Of the two oversized cases, the
// first is 2^80 and the second has 22 digits of 3 bits, 66 in all.
TEST(TarFormat, ParsesWhatOtherWritersPutInNumericFields) {
    struct Case {
        std::string bytes;
        std::optional<std::uint64_t> value;
    };
    const std::vector<Case> cases = {
        {std::string("0000644\0", 8), 0644},
        {std::string(" 000644 ", 8), 0644},       // old tar: leading space, trailing space
        {std::string("000644 \0", 8), 0644},      // GNU checksum form
        {std::string("\0\0\0\0\0\0\0\0", 8), 0},  // empty field
        {std::string("        ", 8), 0},
        {std::string("0000648\0", 8), std::nullopt},                         // not an octal digit
        {std::string("00 006 4", 8), std::nullopt},                          // digits after the terminator
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8), std::nullopt},  // negative base-256
        {std::string("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12), std::nullopt},     // beyond 64 bits
        {std::string("7777777777777777777777", 22), std::nullopt},           // beyond 64 bits
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(parse_tar_number(bytes), c.value) << c.bytes;
    }
}

TEST(TarFormat, ChecksumCountsItsOwnFieldAsSpaces) {
    TarBlock block{};
    EXPECT_EQ(tar_checksum(block), 8U * ' ');
    // Bytes from 0x80 up must be summed as unsigned, 255 and 128 here, not as negative chars.
    block[0] = 0xff;
    block[511] = 0x80;
    put_tar_text(block, k_tar_chksum, "garbage!");
    EXPECT_EQ(tar_checksum(block), 8U * ' ' + 0xffU + 0x80U);
    put_tar_checksum(block);
    // 256 + 255 + 128 is 639, octal 1177. Storing it leaves the sum unchanged, because the field
    // counts as eight spaces whatever it holds.
    EXPECT_EQ(field_bytes(block, k_tar_chksum), std::string("0001177\0", 8));
    EXPECT_EQ(parse_tar_number(tar_field(block, k_tar_chksum)), tar_checksum(block));
}

// A size already on a block boundary gets no padding, rather than a full block of 512.
TEST(TarFormat, PaddingReachesTheNextBlock) {
    EXPECT_EQ(tar_padding(0), 0U);
    EXPECT_EQ(tar_padding(1), 511U);
    EXPECT_EQ(tar_padding(512), 0U);
    EXPECT_EQ(tar_padding(513), 511U);
}

TEST(TarFormat, TextFieldsStopAtTheFirstZeroByte) {
    TarBlock block{};
    put_tar_text(block, k_tar_magic, k_tar_gnu_magic);
    EXPECT_EQ(tar_text(block, k_tar_magic), "ustar ");
    // A name of 100 bytes leaves no room for a zero byte, so reading has to stop at the field's
    // end.
    put_tar_text(block, k_tar_name, std::string(100, 'a'));
    EXPECT_EQ(tar_text(block, k_tar_name), std::string(100, 'a'));
    EXPECT_FALSE(is_zero_tar_block(block));
    EXPECT_TRUE(is_zero_tar_block(TarBlock{}));
}

}  // namespace
}  // namespace vardok::archive
