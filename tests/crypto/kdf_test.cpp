#include "core/crypto/kdf.hpp"

#include <gtest/gtest.h>

#include "core/crypto/digest.hpp"
#include "tests/crypto/support.hpp"

namespace vardok::crypto {
namespace {

// Computed once with the reference implementation's command-line program:
//   printf '%s' 'correct horse battery staple' | argon2 vardok-test-salt -id -t 3 -k 65536 -p 1 -l 32 -v 13
TEST(Kdf, Argon2idKnownAnswer) {
    EXPECT_EQ(hex_lower(test::shared_key()),
              "1ffb28b2843bf4ce71badf4f6a194823bdf703596988634405bc0b13066b605f");
}

TEST(Kdf, SaltShorterThanTheLibraryAllowsFailsWithItsText) {
    const std::uint8_t salt[7] = {};
    const auto key = derive_key(as_bytes(test::k_passphrase), salt);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error(), "Salt is too short");
}

}  // namespace
}  // namespace vardok::crypto
