/*
 * Pins down trimming, case mapping and UTF-8 checks on text where byte-wise or ASCII-only handling
 * would give another answer.
 */
#include "core/util/unicode.hpp"

#include <gtest/gtest.h>

namespace vardok::util {
namespace {

TEST(Unicode, TrimUsesWhiteSpaceProperty) {
    EXPECT_EQ(trim("  a b \t\n"), "a b");
    EXPECT_EQ(trim("\u3000\u00a0x\u2003"), "x");
    EXPECT_EQ(trim("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte-order mark is not white space
    // Invalid bytes aren't white space, so they shield the spaces inside them.
    EXPECT_EQ(trim("\xff x \xff"), "\xff x \xff");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \u0085 "), "");
}

TEST(Unicode, CaseFoldingAndLowerCasing) {
    EXPECT_EQ(fold_case("ÄÖÜ Straße"), "äöü straße");  // simple folding keeps ß
    EXPECT_EQ(fold_case("ΣΑΣ"), "σασ");
    // The dotted capital becomes i plus a combining dot, so lower-casing can lengthen a string.
    EXPECT_EQ(to_lower("İSTANBUL"), "i̇stanbul");
    EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(ascii_lower("ÄB"), "Äb");
    EXPECT_TRUE(ascii_iequals("AuTo", "auto"));
}

TEST(Unicode, Utf8Checks) {
    EXPECT_TRUE(is_valid_utf8("ok ✓"));
    // An overlong encoding of "/"; the next one encodes the surrogate U+D800.
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
    EXPECT_EQ(code_point_count("a✓b"), 3u);
    EXPECT_TRUE(is_alphabetic(U'ş'));
    EXPECT_TRUE(is_numeric(U'٣'));
    EXPECT_FALSE(is_alphanumeric(U'-'));
}

}  // namespace
}  // namespace vardok::util
