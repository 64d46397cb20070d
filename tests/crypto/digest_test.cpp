/*
 * Pins SHA-256, HMAC-SHA-256 and lower-case hex output to fixed expected strings, and checks that
 * different routes to one digest agree. The known-answer tests walk a table and compare hex text,
 * while the two equivalence tests compare Digest values directly. The tests share the hex helper
 * but no state, so their order does not matter.
 */
#include "core/crypto/digest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardok::crypto {
namespace {

std::string hex(const Digest& d) {
    return hex_lower(d);
}

TEST(Digest, Sha256KnownAnswers) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // The 56-byte input is a boundary case: a 64-byte block has no room left for the padding bit
    // and the 8-byte length, so a second block is needed.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(sha256(as_bytes(c.input))), c.expected) << c.input.size();
    }
}

TEST(Digest, IncrementalSha256MatchesOneShotAcrossPieces) {
    const std::string text(200'003, 'x');
    Sha256 hasher;
    // 4097 is 64 * 64 + 1, so each piece starts one byte further into a 64-byte block than the one
    // before. 48 full pieces cover 196,656 bytes, and substr clips the last to 3,347.
    for (std::size_t pos = 0; pos < text.size(); pos += 4097) {
        hasher.update(as_bytes(std::string_view(text).substr(pos, 4097)));
    }
    EXPECT_EQ(hasher.finish(), sha256(as_bytes(text)));
    // The hasher starts over after finish.
    hasher.update(as_bytes("abc"));
    EXPECT_EQ(hex(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digest, HmacSha256KnownAnswers) {
    struct Case {
        std::string key;
        std::string message;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // RFC 4231 test cases 1, 2 and 6 (a 131-byte key, hashed first).
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // The empty key and a key of exactly one block (not hashed).
        {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
        {std::string(64, 'k'), "block-sized key",
         "fa828622183c28b475ecd957cc29b1fe479712fa50bb4333dd58b526dcd751b1"},
    };
    for (const auto& c : cases) {
        // The key lengths all differ, so the printed size tells which case failed.
        EXPECT_EQ(hex(hmac_sha256(as_bytes(c.key), as_bytes(c.message))), c.expected) << c.key.size();
    }
}

// HMAC replaces a key longer than its 64-byte block by the key's hash, so the 100-byte key and its
// 32-byte digest must give the same result.
TEST(Digest, LongKeyEqualsItsDigestAsKey) {
    const std::string key(100, 'K');
    const Digest key_digest = sha256(as_bytes(key));
    EXPECT_EQ(hmac_sha256(as_bytes(key), as_bytes("message")), hmac_sha256(key_digest, as_bytes("message")));
}

TEST(Digest, HexLower) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
    EXPECT_EQ(hex_lower(std::span<const std::uint8_t>()), "");
}

}  // namespace
}  // namespace vardok::crypto
