/*
 * Tests the encrypted container: a 36-byte header followed by chunks that are each sealed with a
 * 16-byte tag. Most tests use a fixed salt, nonce prefix and cipher, which makes the output
 * repeatable and avoids deriving a key; the last one goes through the passphrase. Layout tests
 * open or build chunks by hand, apart from the writer's own code. The damage tables change sealed
 * bytes and check both the error text and how much plaintext came out before it.
 */
#include "core/crypto/container.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core/crypto/digest.hpp"
#include "core/i18n/language.hpp"
#include "tests/crypto/support.hpp"

namespace vardok::crypto {
namespace {

using test::open_container;
using test::Opened;
using test::sample_data;
using test::seal_container;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t k_mib = 1 << 20;
constexpr std::size_t k_full = k_mib + 16;  // a full chunk on disk
constexpr std::size_t k_c0 = 36;            // offset of chunk 0
// Chunk 1 starts at 36 + 1,048,592 = 1,048,628 when chunk 0 is full.
constexpr std::size_t k_c1 = k_c0 + k_full;

// The tables below tell these four texts apart. A bad magic, a reserved byte that is not zero or a
// file shorter than the header is not encrypted. A chunk size exponent out of range, or a failure
// after the first chunk, is damage. A first chunk that does not open may equally mean a wrong
// passphrase. Fewer than 16 bytes where a chunk should start is truncation.
const std::string k_not_encrypted = "the file is not an encrypted Vardok archive";
const std::string k_corrupt = "the encrypted archive is damaged";
const std::string k_wrong_key = "wrong passphrase or damaged archive";
const std::string k_truncated = "the encrypted archive is truncated";

// Opens one chunk by hand with the nonce built here from the format's description, so that the
// layout is checked independently of the writer's own nonce code.
std::optional<Bytes> open_chunk_by_hand(const Bytes& container, std::size_t offset, std::size_t stored,
                                        std::uint32_t counter, bool last) {
    // The 12 bytes are the 7-byte prefix from the header, the chunk number in four bytes with the
    // highest first, and one byte that is 1 only for the last chunk.
    std::array<std::uint8_t, 12> nonce{};
    std::memcpy(nonce.data(), container.data() + 28, 7);
    nonce[7] = static_cast<std::uint8_t>(counter >> 24);
    nonce[8] = static_cast<std::uint8_t>(counter >> 16);
    nonce[9] = static_cast<std::uint8_t>(counter >> 8);
    nonce[10] = static_cast<std::uint8_t>(counter);
    nonce[11] = last ? 1 : 0;
    // stored counts the tag too, so it must be at least 16; exactly 16 is a chunk without data.
    Bytes data(container.begin() + static_cast<std::ptrdiff_t>(offset),
               container.begin() + static_cast<std::ptrdiff_t>(offset + stored - 16));
    std::array<std::uint8_t, 16> tag{};
    std::memcpy(tag.data(), container.data() + offset + stored - 16, 16);
    auto cipher = test::shared_cipher();
    // The whole header goes in as associated data, so a change to any header byte makes every
    // chunk fail. On success data has been decrypted in place.
    if (!cipher.open(nonce, std::span(container.data(), 36), data, tag)) {
        return std::nullopt;
    }
    return data;
}

TEST(Container, HeaderLayout) {
    // The offsets checked below add up to the full header: 10 bytes of magic, 2 reserved, 16 of
    // salt, 7 of nonce prefix and 1 for the exponent make 36.
    const Bytes c = seal_container({});
    ASSERT_GE(c.size(), 36u);
    const std::string magic(c.begin(), c.begin() + 10);
    EXPECT_EQ(magic, "VARDOKENC1");
    EXPECT_EQ(c[10], 0);
    EXPECT_EQ(c[11], 0);
    const auto salt = test::test_salt();
    const auto prefix = test::test_prefix();
    EXPECT_TRUE(std::equal(salt.begin(), salt.end(), c.begin() + 12));
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), c.begin() + 28));
    // The exponent gives the chunk size as a power of two: 2^20 is 1,048,576 bytes.
    EXPECT_EQ(c[35], 20);
}

TEST(Container, ChunkBoundaries) {
    // plain is the chunk's size before sealing; on disk it takes 16 bytes more.
    struct Chunk {
        std::size_t plain;
        bool last;
    };
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<Chunk> chunks;
    };
    const std::vector<Case> cases = {
        {"empty stream: one tag-only chunk, marked last", 0, {{0, true}}},
        {"one byte", 1, {{1, true}}},
        {"exactly one chunk: no empty chunk after it", k_mib, {{k_mib, true}}},
        {"one chunk and one byte", k_mib + 1, {{k_mib, false}, {1, true}}},
        {"two chunks and a half", 2 * k_mib + k_mib / 2, {{k_mib, false}, {k_mib, false}, {k_mib / 2, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes plain = sample_data(c.size);
        const Bytes sealed = seal_container(plain);
        std::size_t expected_size = 36;
        // For one chunk and one byte this gives 36 + 1,048,592 + 17 = 1,048,645. An extra empty
        // chunk after a full one would show up here as 16 bytes too many.
        for (const auto& chunk : c.chunks) {
            expected_size += chunk.plain + 16;
        }
        ASSERT_EQ(sealed.size(), expected_size);

        std::size_t offset = 36;
        Bytes joined;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const auto& chunk = c.chunks[i];
            const auto opened = open_chunk_by_hand(sealed, offset, chunk.plain + 16,
                                                   static_cast<std::uint32_t>(i), chunk.last);
            ASSERT_TRUE(opened.has_value()) << "chunk " << i;
            // The other flag must not open it: the last mark is part of the nonce.
            EXPECT_FALSE(open_chunk_by_hand(sealed, offset, chunk.plain + 16, static_cast<std::uint32_t>(i),
                                            !chunk.last)
                             .has_value());
            joined.insert(joined.end(), opened->begin(), opened->end());
            offset += chunk.plain + 16;
        }
        EXPECT_EQ(joined, plain);

        // Two sizes are smaller than a chunk and one is larger than any chunk, so a chunk is
        // handed out both in parts and whole.
        for (const std::size_t read_size : {std::size_t{1}, std::size_t{100'000}, 2 * k_mib}) {
            // Reading byte by byte is kept for inputs of up to one chunk and one byte, which
            // already cross a chunk border; the largest case would only repeat that at a much
            // higher cost.
            if (read_size == 1 && c.size > k_mib + 1) {
                continue;
            }
            const Opened back = open_container(sealed, read_size);
            EXPECT_EQ(back.error, "") << read_size;
            EXPECT_EQ(back.plain, plain) << read_size;
        }
    }
}

TEST(Container, WritePatternDoesNotChangeTheBytes) {
    const Bytes plain = sample_data(k_mib * 2 + 12345);
    const Bytes whole = seal_container(plain);
    Bytes pieces;
    // Salt, prefix and cipher are the fixed ones that seal_container is compared with; random ones
    // would make two outputs differ whatever the write pattern.
    auto writer = encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(pieces), test::test_salt(),
                                             test::test_prefix(), test::shared_cipher());
    ASSERT_TRUE(writer.has_value());
    std::size_t pos = 0;
    std::size_t step = 1;
    while (pos < plain.size()) {
        const std::size_t n = std::min(step, plain.size() - pos);
        ASSERT_TRUE((*writer)->write(std::span(plain).subspan(pos, n)).has_value());
        pos += n;
        // The steps grow as 1, 10, 37, 118 and so on, hitting chunk borders at uneven places. For
        // these 2,109,497 bytes the thirteenth write takes the remaining 913,799.
        step = step * 3 + 7;
        if (step > 3 * k_mib) {
            step = 1;
        }
    }
    ASSERT_TRUE((*writer)->finish().has_value());
    EXPECT_EQ(pieces, whole);
}

TEST(Container, WriteSomeTakesAtMostTheRoomOfTheChunk) {
    Bytes out;
    auto writer = encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(out), test::test_salt(),
                                             test::test_prefix(), test::shared_cipher());
    ASSERT_TRUE(writer.has_value());
    const Bytes data(k_mib + 100, 7);
    EXPECT_EQ(*(*writer)->write_some(std::span(data).first(0)), 0u);
    EXPECT_EQ(*(*writer)->write_some(std::span(data).first(100)), 100u);
    // The chunk already holds 100 bytes, so only 1,048,476 of the bytes offered are taken. The
    // caller has to offer the rest again, as write_some returns a count and does not loop.
    EXPECT_EQ(*(*writer)->write_some(data), k_mib - 100);
    EXPECT_EQ(out.size(), 36u);  // a full chunk waits until more data comes
    // Only now is it known that the waiting chunk is not the last one. It is sealed without the
    // last mark and written, and the new bytes fill an empty chunk.
    EXPECT_EQ(*(*writer)->write_some(data), k_mib);
    EXPECT_EQ(out.size(), 36u + k_full);
}

TEST(Container, SmallerChunksOfAnotherWriterAreRead) {
    // Exponent 12: 4,096-byte chunks, built here by hand.
    const Bytes plain = sample_data(3 * 4096 + 50);
    // The reader must take the chunk size from the header, 2^12 = 4,096 here, and not assume the
    // writer's usual 2^20.
    auto header = ContainerHeader::make(test::test_salt(), test::test_prefix(), 12);
    Bytes c(header.bytes.begin(), header.bytes.end());
    auto cipher = test::shared_cipher();
    std::uint32_t counter = 0;
    for (std::size_t pos = 0; pos < plain.size(); pos += 4096, ++counter) {
        const std::size_t n = std::min<std::size_t>(4096, plain.size() - pos);
        // The 12,338 bytes make chunks at 0, 4,096, 8,192 and 12,288. Only the fourth, with 50
        // bytes, reaches the end and gets the last mark.
        const bool last = pos + n == plain.size();
        Bytes chunk(plain.begin() + static_cast<std::ptrdiff_t>(pos),
                    plain.begin() + static_cast<std::ptrdiff_t>(pos + n));
        std::array<std::uint8_t, 12> nonce{};
        std::memcpy(nonce.data(), header.bytes.data() + 28, 7);
        // The lowest counter byte is enough because the chunk numbers here stop at 3; more than
        // 256 chunks would need the higher bytes as well.
        nonce[10] = static_cast<std::uint8_t>(counter);
        nonce[11] = last ? 1 : 0;
        std::array<std::uint8_t, 16> tag{};
        // seal encrypts chunk in place and fills tag, so both are appended only afterwards, data
        // first.
        ASSERT_TRUE(cipher.seal(nonce, header.bytes, chunk, tag));
        c.insert(c.end(), chunk.begin(), chunk.end());
        c.insert(c.end(), tag.begin(), tag.end());
    }
    const Opened back = open_container(c);
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.plain, plain);
}

// One row of a damage table. The expected delivered values are 0 or one full chunk, never part of
// a chunk: plaintext may leave the reader only after its chunk's tag has been checked.
struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string error;
    std::size_t delivered;  // plaintext bytes handed out before the error
};

void flip(Bytes& c, std::size_t at) {
    // Flipping a single bit always changes the byte, and at() throws if an offset lies outside the
    // container.
    c.at(at) ^= 0x01;
}

void run_damage_table(const Bytes& original, const std::vector<Damage>& cases) {
    for (const auto& d : cases) {
        SCOPED_TRACE(d.name);
        Bytes c = original;
        d.apply(c);
        // Small reads take the plaintext from the reader's own buffer; large ones get it decrypted
        // straight into theirs. Both must stop at the same point with the same text.
        for (const std::size_t read_size : {std::size_t{100'000}, 2 * k_mib}) {
            const Opened r = open_container(c, read_size);
            EXPECT_EQ(r.error, d.error) << read_size;
            EXPECT_EQ(r.plain.size(), d.delivered) << read_size;
        }
    }
}

TEST(Container, DamageTableOfTwoChunks) {
    // Chunk 0 is full, chunk 1 holds 1,000 bytes.
    const Bytes original = seal_container(sample_data(k_mib + 1000));
    const std::size_t end = original.size();
    // Guards the offsets used in the table: 1,000 bytes of data and a 16-byte tag follow chunk 0,
    // 1,049,644 bytes in all.
    ASSERT_EQ(end, k_c1 + 1016);
    auto cut = [](std::size_t at) { return [at](Bytes& c) { c.resize(at); }; };
    auto set = [](std::size_t at, std::uint8_t v) { return [at, v](Bytes& c) { c.at(at) = v; }; };
    auto flip_at = [](std::size_t at) { return [at](Bytes& c) { flip(c, at); }; };
    // After the full chunk, 10 or 15 remaining bytes cannot hold a tag and count as truncation; 16
    // bytes are read as an empty chunk whose tag does not match, which is damage. Exponent 19 is
    // within the accepted range, but the altered header and the smaller chunk size make the first
    // chunk fail. Ten appended bytes lengthen the last chunk to 1,026, so its tag is looked for in
    // the wrong place, after chunk 0 has been delivered.
    run_damage_table(
        original, {
                      {"magic byte", flip_at(0), k_not_encrypted, 0},
                      {"reserved byte 10", set(10, 1), k_not_encrypted, 0},
                      {"reserved byte 11", set(11, 0x80), k_not_encrypted, 0},
                      {"exponent 11", set(35, 11), k_corrupt, 0},
                      {"exponent 27", set(35, 27), k_corrupt, 0},
                      {"exponent 0", set(35, 0), k_corrupt, 0},
                      {"exponent 19, accepted but not the writer's", set(35, 19), k_wrong_key, 0},
                      {"salt byte", flip_at(12), k_wrong_key, 0},
                      {"nonce prefix byte", flip_at(30), k_wrong_key, 0},
                      {"ciphertext byte of the first chunk", flip_at(k_c0 + 100), k_wrong_key, 0},
                      {"tag byte of the first chunk", flip_at(k_c1 - 1), k_wrong_key, 0},
                      {"ciphertext byte of the second chunk", flip_at(k_c1 + 5), k_corrupt, k_mib},
                      {"tag byte of the last chunk", flip_at(end - 1), k_corrupt, k_mib},
                      {"cut inside the first chunk", cut(k_c0 + 1000), k_wrong_key, 0},
                      {"cut inside the last chunk", cut(end - 100), k_corrupt, k_mib},
                      {"cut 10 bytes after a full chunk", cut(k_c1 + 10), k_truncated, k_mib},
                      {"cut 15 bytes after a full chunk", cut(k_c1 + 15), k_truncated, k_mib},
                      {"cut 16 bytes after a full chunk", cut(k_c1 + 16), k_corrupt, k_mib},
                      {"last chunk dropped: the full chunk is opened as last", cut(k_c1), k_wrong_key, 0},
                      {"cut right after the header", cut(36), k_truncated, 0},
                      {"cut to 35 bytes", cut(35), k_not_encrypted, 0},
                      {"empty file", cut(0), k_not_encrypted, 0},
                      {"10 bytes appended", [](Bytes& c) { c.insert(c.end(), 10, 0xEE); }, k_corrupt, k_mib},
                  });
}

TEST(Container, DamageTableOfOneChunk) {
    auto append = [](Bytes& c) { c.insert(c.end(), 10, 0xEE); };
    // The only chunk grows from 1,016 to 1,026 stored bytes, and its last 16 are no longer the
    // tag. Being the first chunk, it gives the wrong passphrase text.
    run_damage_table(seal_container(sample_data(1000)),
                     {{"10 bytes appended to a short only chunk", append, k_wrong_key, 0}});
    // After a full chunk the extra bytes are taken for a following chunk: the full chunk is then
    // opened without the last mark.
    run_damage_table(seal_container(sample_data(k_mib)),
                     {{"10 bytes appended to a full only chunk", append, k_wrong_key, 0}});
    // An empty stream takes 52 bytes. With ten more, the 26 bytes after the header are tried as
    // one chunk and fail; with one byte less, the 15 that remain are too few for a tag.
    run_damage_table(seal_container({}), {{"empty stream with bytes appended", append, k_wrong_key, 0},
                                          {"empty stream cut inside its tag",
                                           [](Bytes& c) { c.resize(c.size() - 1); }, k_truncated, 0}});
}

TEST(Container, DamageTableOfChunkOrder) {
    // Three chunks: full, full, 10 bytes.
    const Bytes original = seal_container(sample_data(2 * k_mib + 10));
    const std::size_t c2 = k_c1 + k_full;
    auto chunk = [&](std::size_t i) {
        const std::size_t from = k_c0 + i * k_full;
        // The third chunk is short, so its end is limited to the size of the container.
        const std::size_t to = std::min(from + k_full, original.size());
        return Bytes(original.begin() + static_cast<std::ptrdiff_t>(from),
                     original.begin() + static_cast<std::ptrdiff_t>(to));
    };
    auto assemble = [&](std::vector<std::size_t> order) {
        // order is copied into the returned function because it is a parameter of assemble.
        // original and chunk are used by reference, so the result must not outlive this test.
        return [&, order](Bytes& c) {
            c.assign(original.begin(), original.begin() + 36);
            for (const auto i : order) {
                const Bytes b = chunk(i);
                c.insert(c.end(), b.begin(), b.end());
            }
        };
    };
    // A chunk's number is its position in the file and is part of its nonce, so a moved chunk does
    // not open: with {0, 2}, the chunk sealed as number 2 is tried as number 1. The first position
    // still opens unless it was swapped, hence one delivered chunk. With the last chunk dropped,
    // the middle one is tried with the last mark, but was sealed without it.
    run_damage_table(original, {
                                   {"middle chunk dropped", assemble({0, 2}), k_corrupt, k_mib},
                                   {"first chunk repeated", assemble({0, 0, 1, 2}), k_corrupt, k_mib},
                                   {"first two chunks swapped", assemble({1, 0, 2}), k_wrong_key, 0},
                                   {"last chunk dropped", [&](Bytes& c) { c.resize(c2); }, k_corrupt, k_mib},
                               });
}

TEST(Container, ChunkNumberNeverWraps) {
    {
        Bytes out;
        auto writer = encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(out), test::test_salt(),
                                                 test::test_prefix(), test::shared_cipher(), 0xFFFF'FFFF);
        ASSERT_TRUE(writer.has_value());
        // The write succeeds because ten bytes only wait in the chunk. The number 4,294,967,295 is
        // refused when finish has to seal them.
        ASSERT_TRUE((*writer)->write(sample_data(10)).has_value());
        const auto done = (*writer)->finish();
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "too many chunks");
    }
    {
        Bytes out;
        auto writer = encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(out), test::test_salt(),
                                                 test::test_prefix(), test::shared_cipher(), 0xFFFF'FFFE);
        ASSERT_TRUE(writer.has_value());
        // The chunk numbered 4,294,967,294 is fine; the one after it is the point of failure.
        ASSERT_TRUE((*writer)->write(sample_data(k_mib + 1)).has_value());
        // The extra byte made write seal the full chunk under the highest usable number. finish
        // still has to seal that one byte and finds no number left; wrapping to 0 would use a
        // nonce a second time under the same key.
        const auto done = (*writer)->finish();
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error(), "too many chunks");
    }
}

// A sink on which every write fails while finish reports success, so an error seen by a test can
// only come from a write.
class FailingWriter final : public util::Writer {
  public:
    Status write(std::span<const std::uint8_t>) override {
        return fail("No space left on device (os error 28)");
    }
    Status finish() override { return ok(); }
};

TEST(Container, OutputErrorsPassThrough) {
    auto writer = encrypt_writer_with_cipher(std::make_unique<FailingWriter>(), test::test_salt(),
                                             test::test_prefix(), test::shared_cipher());
    // The failure appears at creation because the header is written there, before any data is
    // accepted.
    ASSERT_FALSE(writer.has_value());
    EXPECT_EQ(writer.error(), "No space left on device (os error 28)");
}

TEST(Container, NoWritesAfterFinish) {
    Bytes out;
    auto writer = encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(out), test::test_salt(),
                                             test::test_prefix(), test::shared_cipher());
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE((*writer)->finish().has_value());
    EXPECT_FALSE((*writer)->write(sample_data(1)).has_value());
    EXPECT_FALSE((*writer)->finish().has_value());
    // The header's 36 bytes and the 16-byte tag of the one empty chunk: the refused calls have
    // added nothing.
    EXPECT_EQ(out.size(), 52u);
}

// The full path, with the keys derived from the passphrase (four derivations).
TEST(Container, PassphraseRoundTripAndFreshSaltsEachTime) {
    i18n::store_language(i18n::Language::en);
    const Bytes plain = sample_data(k_mib + 77);
    Bytes first;
    Bytes second;
    // Same plaintext and passphrase both times, so a difference in the salt or prefix can only
    // come from fresh values for each writer.
    for (Bytes* out : {&first, &second}) {
        auto writer = encrypt_writer_new(std::make_unique<util::VectorWriter>(*out), test::k_passphrase);
        ASSERT_TRUE(writer.has_value()) << writer.error();
        ASSERT_TRUE((*writer)->write(plain).has_value());
        ASSERT_TRUE((*writer)->finish().has_value());
    }
    ASSERT_EQ(first.size(), second.size());
    EXPECT_FALSE(std::equal(first.begin() + 12, first.begin() + 28, second.begin() + 12));  // salts
    EXPECT_FALSE(std::equal(first.begin() + 28, first.begin() + 35, second.begin() + 28));  // prefixes
    EXPECT_EQ(first[35], 20);

    // Opens the first container with the given passphrase. As in the other helpers, a failure to
    // open and a failure while reading share one error field.
    auto read_with = [&](std::string_view passphrase) -> Opened {
        Opened r;
        auto reader = decrypt_reader_open(std::make_unique<util::SpanReader>(first), passphrase);
        if (!reader) {
            r.error = reader.error();
            return r;
        }
        Bytes all;
        auto done = util::read_to_end(**reader, all, 16 * k_mib);
        // Copied before the error is looked at, so plaintext that leaked out ahead of a failure
        // would be caught by the emptiness check below.
        r.plain = all;
        if (!done) {
            r.error = done.error();
        }
        return r;
    };
    const Opened good = read_with(test::k_passphrase);
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.plain, plain);
    // The header is intact, so the different passphrase shows only when the first chunk's tag does
    // not match, and no plaintext may come out.
    const Opened bad = read_with("correct horse battery stapler");
    EXPECT_EQ(bad.error, k_wrong_key);
    EXPECT_TRUE(bad.plain.empty());
}

}  // namespace
}  // namespace vardok::crypto
