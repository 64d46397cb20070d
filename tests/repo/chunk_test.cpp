/*
 * Checks how backup data is split into chunks and how a chunk is wrapped in its container. The
 * first half drives find_chunk_cut with hand-built bytes whose cut points follow from the gear
 * table, then with a pseudo-random stream whose cut lengths are pinned. The second half sends data
 * through encode_chunk and decode_chunk, exchanges payloads with the gzip and zstd programs, and
 * compares the exact error text for damaged or oversized containers. Inputs come from fixed seeds,
 * so apart from the encryption nonces a run repeats the same bytes. Those texts are English, so
 * the language has to be set before the first test runs.
 */
#include "core/repo/chunk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::repo {
namespace {

namespace fs = std::filesystem;

// Both texts are compared word for word with decoded.error(), and the damage test also compares
// them with the catalogue entries. Rewording an entry means changing it here too.
const std::string k_corrupt = "the encrypted archive is damaged";
const std::string k_wrong_key = "wrong passphrase or damaged archive";

class EnglishEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { i18n::store_language(i18n::Language::en); }
};
// The constant exists for its initializer: registration happens during static initialization,
// before the tests are run. GoogleTest takes ownership of the environment and deletes it, so
// nothing here may free it.
const auto* const k_english = ::testing::AddGlobalTestEnvironment(new EnglishEnvironment);

// The byte stream of SplitMix64 outputs (little-endian) from `seed`.
Bytes splitmix_stream(std::uint64_t seed, std::size_t size) {
    // Output depends on the seed and the position alone, so a shorter stream is a prefix of a
    // longer one from the same seed. Other helpers and the pinned cut lengths build on these
    // bytes, so changing the generator changes both.
    Bytes out(size);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        z ^= z >> 31;
        // The second condition trims the last word when size is not a multiple of 8: for 1'000'003
        // bytes the final step writes 3 bytes and drops the other 5.
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
            out[i + b] = static_cast<std::uint8_t>(z >> (8 * b));
        }
    }
    return out;
}

// Compressible text: lines of words picked by a pseudo-random stream, so that compressors at
// different levels find different matches.
Bytes text_bytes(std::size_t size) {
    static const char* const words[] = {"backup",  "chunk", "index", "repository", "snapshot", "file",
                                        "folder",  "the",   "of",    "restore",    "verify",   "key",
                                        "archive", "a",     "job",   "schedule"};
    // One pick per output byte is more than enough: a round adds at least two characters ("a" and
    // a separator), so the loop below stops long before i reaches size.
    const Bytes picks = splitmix_stream(11, size);
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i) {
        // The low four bits choose the word and bits 4 to 6 the separator, so one pick serves
        // both. For example 0x83 gives index 3, "repository", and since 0x83 & 0x70 is 0 a newline
        // follows; a newline comes for one in eight values of those three bits.
        text += words[picks[i] % 16];
        text += (picks[i] & 0x70) == 0 ? '\n' : ' ';
    }
    // The last word usually overshoots, so the text is trimmed to the exact size and may end in
    // the middle of a word.
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Copies the full length of the view, so zero bytes survive when the caller builds the view with
// an explicit length, as the empty plain container in the damage table does.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes read_file(const fs::path& path) {
    // A file that cannot be opened reads as no bytes instead of raising an error, so callers need
    // a size or content check to notice it.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, ByteView data) {
    // Opening truncates an existing file, which lets a loop reuse one path. The stream is closed
    // on return, so the bytes have left its buffer before an external program opens the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Wraps a payload made elsewhere as a plain container: the flag byte is fixed at 0. The codec is a
// raw byte (1 for gzip, 2 for zstd), and nothing checks that it fits the payload.
Bytes with_header(std::uint8_t codec, ByteView payload) {
    return concat(Bytes{'V', 'R', 'D', '1', codec, 0}, payload);
}

// Consecutive byte values starting at first, wrapping past 255. key_of(0) and key_of(1) therefore
// differ in each byte.
ChunkKey key_of(std::uint8_t first) {
    ChunkKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(first + i);
    }
    return key;
}

// ChunkSettings holds a pointer to the key, so keys need to outlive the settings that use them; at
// namespace scope they outlive the tests.
const ChunkKey k_key = key_of(0);
const ChunkKey k_other_key = key_of(1);

ChunkSettings plain_settings(ChunkCodec codec, std::optional<std::int32_t> level = std::nullopt) {
    return ChunkSettings{codec, level, nullptr};
}

// Stores the address of key, not a copy. Passing a temporary would leave the pointer dangling once
// the full expression ends; the default refers to a namespace constant.
ChunkSettings keyed_settings(ChunkCodec codec, const ChunkKey& key = k_key) {
    return ChunkSettings{codec, std::nullopt, &key};
}

Bytes encode_ok(const ChunkSettings& settings, ByteView data) {
    // Uses EXPECT because the ASSERT macros return void and cannot be used in a function with a
    // result. After a failed encode the caller goes on with empty bytes, which is why callers that
    // index into the result check its size first.
    auto encoded = encode_chunk(settings, data);
    EXPECT_TRUE(encoded.has_value()) << encoded.error();
    return encoded ? *encoded : Bytes{};
}

using TempDir = vardok::test::TempDir;

// The command goes through the shell, so redirections, pipes and && work, and callers put paths in
// single quotes. Zero means success; a program that is not installed gives a non-zero status and
// fails the calling test.
int run(const std::string& command) {
    return std::system(command.c_str());
}

// --- gear table and cuts ------------------------------------------------------------------

constexpr std::uint8_t k_match_byte = 0xD8;  // GEAR[0xD8] has its low 20 bits zero
constexpr std::uint8_t k_quiet_byte = 0x00;  // a run of it never matches (see GearTable test)

// Pins the seed, both ends of the table and the generator itself. Cut points follow from these
// values, so a changed entry would move boundaries for data that is already stored.
TEST(GearTable, ComesFromTheFixedSeed) {
    EXPECT_EQ(k_gear_seed, 0x56524431474501D7u);
    EXPECT_EQ(GEAR[0], 0x2628C2A623548459u);
    EXPECT_EQ(GEAR[255], 0x5626E00F40B57347u);
    EXPECT_EQ(init_gear_table(), GEAR);
    // The published SplitMix64's first output from seed 0.
    EXPECT_EQ(init_gear_table(0)[0], 0xE220A8397B1DCDAFu);
}

TEST(GearTable, HasTheBytesTheCutCasesRelyOn) {
    // After a byte b the rolling value is GEAR[b] when hashing starts, so b cuts at once exactly
    // when GEAR[b] has its low 20 bits zero. A run of a byte q gives GEAR[q] * (2^k - 1) in the
    // low bits, which is never zero when GEAR[q] has fewer than 20 trailing zero bits.
    EXPECT_EQ(GEAR[k_match_byte] & k_chunk_mask, 0u);
    // Worked through for byte 0x00: GEAR[0] ends in hex 59 and is odd, and 2^k - 1 is odd for any
    // k from 1 up, so their product is odd and its low 20 bits cannot all be zero.
    EXPECT_NE(GEAR[k_quiet_byte] & k_chunk_mask, 0u);
}

Bytes quiet(std::size_t size) {
    return Bytes(size, k_quiet_byte);
}

// Needs at < size. The marked byte is sure to match only as the first hashed byte: after hashed
// quiet bytes the rolling value also carries their shifted sum, which keeps the low bits non-zero.
Bytes quiet_with_match_at(std::size_t size, std::size_t at) {
    Bytes data = quiet(size);
    data[at] = k_match_byte;
    return data;
}

// One call of find_chunk_cut and its expected answer. The input is a function so that the buffers
// of several MiB are built one at a time inside the loop, not all together in the table.
struct CutCase {
    const char* name;
    std::function<Bytes()> make;
    bool at_end;
    // False means that more data could still change the answer. In those cases the expected length
    // is simply the number of bytes held so far.
    bool ready;
    std::size_t length;
};

TEST(FindChunkCut, Boundaries) {
    // One MiB above the maximum chunk, so a cut at k_chunk_max is seen to come from the limit and
    // not from the data running out.
    constexpr std::size_t mib5 = 5 * 1024 * 1024;
    // Hashing starts at index k_chunk_min, and the matching byte belongs to the chunk it ends, so
    // the shortest cut made by content is k_chunk_min + 1. A shorter chunk appears only at the end
    // of the data. At k_chunk_max the cut is ready without waiting for more, while one byte less
    // still has to wait unless the data has ended.
    const CutCase cases[] = {
        {"empty, at the end", [] { return Bytes{}; }, true, true, 0},
        {"empty, more to come", [] { return Bytes{}; }, false, false, 0},
        {"minimum, more to come", [] { return quiet(k_chunk_min); }, false, false, k_chunk_min},
        {"minimum, at the end", [] { return quiet(k_chunk_min); }, true, true, k_chunk_min},
        {"minimum + 1, no match, at the end", [] { return quiet(k_chunk_min + 1); }, true, true,
         k_chunk_min + 1},
        {"minimum + 1, last byte matches, at the end",
         [] { return quiet_with_match_at(k_chunk_min + 1, k_chunk_min); }, true, true, k_chunk_min + 1},
        {"minimum + 1, no match, more to come", [] { return quiet(k_chunk_min + 1); }, false, false,
         k_chunk_min + 1},
        {"minimum + 1, last byte matches, more to come",
         [] { return quiet_with_match_at(k_chunk_min + 1, k_chunk_min); }, false, true, k_chunk_min + 1},
        {"match at the first hashed byte", [] { return quiet_with_match_at(mib5, k_chunk_min); }, false, true,
         k_chunk_min + 1},
        {"match on the last unhashed byte is ignored",
         [] { return quiet_with_match_at(mib5, k_chunk_min - 1); }, false, true, k_chunk_max},
        {"match past the maximum is ignored", [] { return quiet_with_match_at(mib5, k_chunk_max); }, false,
         true, k_chunk_max},
        {"matching bytes before the minimum are not hashed",
         [] {
             Bytes data = quiet(mib5);
             // If these bytes were tested, the cut would fall on the first of them. Because they
             // are skipped, the quiet remainder decides and the chunk runs to the maximum.
             std::fill_n(data.begin(), k_chunk_min, k_match_byte);
             return data;
         },
         false, true, k_chunk_max},
        {"a run of the matching byte cuts at once", [] { return Bytes(mib5, k_match_byte); }, true, true,
         k_chunk_min + 1},
        {"5 MiB without a match, more to come", [] { return quiet(mib5); }, false, true, k_chunk_max},
        {"5 MiB without a match, at the end", [] { return quiet(mib5); }, true, true, k_chunk_max},
        {"4 MiB without a match, more to come", [] { return quiet(k_chunk_max); }, false, true, k_chunk_max},
        {"4 MiB - 1 without a match, more to come", [] { return quiet(k_chunk_max - 1); }, false, false,
         k_chunk_max - 1},
        {"4 MiB - 1 without a match, at the end", [] { return quiet(k_chunk_max - 1); }, true, true,
         k_chunk_max - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = c.make();
        const ChunkCut cut = find_chunk_cut(data, c.at_end);
        EXPECT_EQ(cut.ready, c.ready);
        EXPECT_EQ(cut.length, c.length);
    }
}

// The golden stream: 16 MiB of SplitMix64 output from seed 42. Its cut lengths are fixed for as
// long as repositories exist; a change here means new backups stop sharing chunks with old ones.
constexpr std::size_t k_golden_size = 16 * 1024 * 1024;
// The eleven lengths add up to 16,777,216, the whole stream. The third, 4194304, is a chunk that
// found no match and was cut at the maximum; the last one is closed by the end of the data.
const std::vector<std::size_t> k_golden_cuts = {2570284, 1071156, 4194304, 266848, 1073059, 1580949,
                                                958880,  2983140, 1305392, 378734, 394470};

// Chunk lengths of `data` asked with everything in memory.
std::vector<std::size_t> cut_all(ByteView data) {
    std::vector<std::size_t> cuts;
    while (!data.empty()) {
        const ChunkCut cut = find_chunk_cut(data, true);
        EXPECT_TRUE(cut.ready);
        EXPECT_GT(cut.length, 0u);
        // A zero length would leave data unchanged and loop forever, so a wrong answer is reported
        // by the checks above and then ends the loop. Callers then see a list that is too short.
        if (!cut.ready || cut.length == 0) {
            break;
        }
        cuts.push_back(cut.length);
        data = data.subspan(cut.length);
    }
    return cuts;
}

// Chunk lengths when data arrives in blocks and the search is asked after every block, as early
// as possible: the "more data is needed" answers must not change where the cuts fall.
std::vector<std::size_t> cut_streaming(ByteView data, std::size_t block) {
    std::vector<std::size_t> cuts;
    std::size_t start = 0;  // chunk boundary
    std::size_t have = 0;   // bytes delivered
    while (start < data.size()) {
        // Delivery is capped at the data size, so the last block may be short. With 1 MiB blocks
        // over the golden stream, 2,097,152 bytes are not enough for the first chunk; after the
        // third block the cut at 2,570,284 is found, and the 575,444 bytes left over are asked
        // about again at once.
        have = std::min(data.size(), have + block);
        // One block can complete more than one chunk, above all the last one, so the search
        // repeats until it asks for more data. Only then is the next block delivered.
        for (;;) {
            const bool at_end = have == data.size();
            const ChunkCut cut = find_chunk_cut(data.subspan(start, have - start), at_end);
            if (!cut.ready) {
                break;
            }
            // After the last chunk the remaining view is empty and at_end is true, which is
            // answered as ready with length 0. This is the normal way out; without it start would
            // stop moving and the inner loop would not end.
            if (cut.length == 0) {
                return cuts;
            }
            cuts.push_back(cut.length);
            start += cut.length;
        }
    }
    return cuts;
}

TEST(FindChunkCut, GoldenStream) {
    const Bytes data = splitmix_stream(42, k_golden_size);
    EXPECT_EQ(data[0], 0x95);  // low byte of the first output from seed 42
    EXPECT_EQ(cut_all(data), k_golden_cuts);
    EXPECT_EQ(cut_streaming(data, 1024 * 1024), k_golden_cuts);
    // This block size shares no alignment with the 1 MiB run or with the 8-byte words of the
    // stream, so the searches stop at quite different offsets and must still agree.
    EXPECT_EQ(cut_streaming(data, 100'003), k_golden_cuts);
}

// Absolute end offsets of the chunks of `data`.
std::vector<std::size_t> cut_ends(ByteView data) {
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    for (const std::size_t length : cut_all(data)) {
        at += length;
        ends.push_back(at);
    }
    return ends;
}

TEST(FindChunkCut, AnInsertionMovesOnlyTheChunksAroundIt) {
    const Bytes data = splitmix_stream(42, k_golden_size);
    const std::vector<std::size_t> ends = cut_ends(data);

    // 1000 bytes inserted into the fifth chunk: the chunks before it keep their boundaries, and
    // every later boundary is the old one moved by 1000 bytes.
    const std::size_t at = ends[3] + 500;
    // The fourth chunk ends at 8,102,592, so the insertion point is 8,103,092, which is 500 bytes
    // into the fifth chunk.
    Bytes changed(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(at));
    const Bytes inserted = splitmix_stream(7, 1000);
    changed.insert(changed.end(), inserted.begin(), inserted.end());
    changed.insert(changed.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.end());

    std::vector<std::size_t> expected(ends.begin(), ends.end());
    // Index 4 is the end of the chunk that received the insertion, the first boundary to move:
    // 9,175,651 becomes 9,176,651. The final end moves as well, since the data is 1000 bytes
    // longer.
    for (std::size_t i = 4; i < expected.size(); ++i) {
        expected[i] += 1000;
    }
    EXPECT_EQ(cut_ends(changed), expected);

    // The same content behind another prefix is cut at the same places once a boundary is shared.
    const Bytes prefixed = concat(splitmix_stream(9, 300'000), data);
    std::vector<std::size_t> shifted = cut_ends(prefixed);
    for (auto& end : shifted) {
        // An end that lies inside the prefix would wrap around here because the type is unsigned.
        // That does no harm, as such ends are not among the ones compared below.
        end -= 300'000;
    }
    ASSERT_GE(shifted.size(), 2u);
    // The original stream has eleven ends, so this demands that all but the first reappear at the
    // same places in the content. A prefix may disturb the first boundary, but chunks after that
    // are shared again.
    EXPECT_EQ(std::vector<std::size_t>(shifted.end() - 10, shifted.end()),
              std::vector<std::size_t>(ends.end() - 10, ends.end()));
}

// --- container: layout and round trips ------------------------------------------------------

TEST(ChunkContainer, EmptyStoredDataIsTheBareHeader) {
    const Bytes encoded = encode_ok(plain_settings(ChunkCodec::none), {});
    EXPECT_EQ(encoded, (Bytes{0x56, 0x52, 0x44, 0x31, 0x00, 0x00}));
    // Decoding with zstd settings on purpose: the codec is taken from the container's own byte, so
    // the reader's configured codec must not matter.
    const auto decoded = decode_chunk(plain_settings(ChunkCodec::zstd), encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->empty());
}

TEST(ChunkContainer, RoundTripsEveryCodecPlainAndEncrypted) {
    // The sizes cover the edges: nothing, one byte, a length that is not a multiple of 8, and the
    // largest chunk both as highly compressible zeros and as random bytes that compression cannot
    // shrink.
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"one byte", bytes_of("x")},
        {"text", text_bytes(300'000)},
        {"random", splitmix_stream(5, 1'000'003)},
        {"largest chunk of zeros", Bytes(k_chunk_max, 0)},
        {"largest chunk of random bytes", splitmix_stream(6, k_chunk_max)},
    };
    for (const ChunkCodec codec : {ChunkCodec::none, ChunkCodec::gzip, ChunkCodec::zstd}) {
        for (const bool encrypted : {false, true}) {
            for (const auto& [name, data] : inputs) {
                SCOPED_TRACE(::testing::Message() << "codec " << static_cast<int>(codec) << ", encrypted "
                                                  << encrypted << ", " << name);
                const ChunkSettings settings = encrypted ? keyed_settings(codec) : plain_settings(codec);
                const Bytes encoded = encode_ok(settings, data);
                // Stops the test before the header bytes are indexed, because encode_ok returns an
                // empty buffer when encoding fails.
                ASSERT_GE(encoded.size(), encrypted ? k_chunk_encrypted_min : k_chunk_header_size);
                EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), bytes_of("VRD1"));
                EXPECT_EQ(encoded[4], static_cast<std::uint8_t>(codec));
                EXPECT_EQ(encoded[5], encrypted ? 1 : 0);
                if (codec == ChunkCodec::none) {
                    // Encryption adds 28 bytes to the 6-byte header: a 12-byte nonce in front of
                    // the ciphertext and a 16-byte tag behind it, 34 in all. The ciphertext is as
                    // long as the stored data, so sizes can be checked exactly for this codec.
                    EXPECT_EQ(encoded.size(), data.size() + (encrypted ? 34 : 6));
                    // A one-byte ciphertext equals its plain byte once in 256 by chance: compare
                    // only inputs long enough for that never to happen.
                    if (encrypted && data.size() >= 16) {
                        EXPECT_FALSE(std::equal(data.begin(), data.end(), encoded.begin() + 18));
                    }
                }
                const auto decoded = decode_chunk(settings, encoded);
                ASSERT_TRUE(decoded.has_value()) << decoded.error();
                EXPECT_TRUE(*decoded == data);
            }
        }
    }
}

TEST(ChunkContainer, EveryEncryptionDrawsANewNonce) {
    const Bytes data = text_bytes(10'000);
    const ChunkSettings settings = keyed_settings(ChunkCodec::zstd);
    const Bytes first = encode_ok(settings, data);
    const Bytes second = encode_ok(settings, data);
    // Bytes 6 to 17 hold the nonce. AES-GCM loses its protection when a nonce is used twice under
    // one key, so encrypting the same data twice must still give different containers.
    EXPECT_NE(Bytes(first.begin() + 6, first.begin() + 18), Bytes(second.begin() + 6, second.begin() + 18));
    EXPECT_NE(first, second);
    for (const Bytes* encoded : {&first, &second}) {
        // The settings carry no nonce, so both decodes depend on reading it from the container.
        const auto decoded = decode_chunk(settings, *encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, data);
    }
}

// Containers made by the gzip and zstd programs and Python's AES-GCM (see make_containers.py).
TEST(ChunkContainer, ReadsTheCommittedFixtures) {
    const fs::path dir = fs::path(VARDOK_SOURCE_DIR) / "tests/fixtures/repo";
    const Bytes plain = read_file(dir / "plain.txt");
    // A missing fixture reads as empty, so the size is checked before anything is compared with
    // it.
    ASSERT_EQ(plain.size(), 2890u);
    // The encrypted fixtures open only with this key, so the bytes have to match the ones used
    // when the files were made.
    const ChunkKey fixture_key = key_of(0);
    for (const char* codec : {"none", "gzip", "zstd"}) {
        for (const bool encrypted : {false, true}) {
            const std::string name = std::string(codec) + (encrypted ? "-enc.vrd" : "-plain.vrd");
            SCOPED_TRACE(name);
            ChunkSettings settings = plain_settings(ChunkCodec::none);
            if (encrypted) {
                settings.cipher = &fixture_key;
            }
            const auto decoded = decode_chunk(settings, read_file(dir / name));
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(*decoded, plain);
        }
    }
}

TEST(ChunkContainer, PayloadsAreWhatTheGzipAndZstdProgramsRead) {
    TempDir tmp;
    const Bytes data = text_bytes(700'000);
    write_file(tmp.path() / "data", data);
    const struct {
        ChunkCodec codec;
        const char* decoder;
    } programs[] = {{ChunkCodec::gzip, "gzip -dc"}, {ChunkCodec::zstd, "zstd -q -dc"}};
    for (const auto& p : programs) {
        SCOPED_TRACE(p.decoder);
        const Bytes encoded = encode_ok(plain_settings(p.codec), data);
        // Dropping the 6 header bytes must leave a complete gzip or zstd file, with nothing of the
        // container's own mixed into the payload.
        write_file(tmp.path() / "payload", ByteView(encoded).subspan(6));
        // The shell's > truncates the output file, so the second program does not see what the
        // first one wrote. ASSERT keeps a failed command from being followed by a misleading
        // comparison.
        ASSERT_EQ(run(fmt::format("{} '{}' > '{}'", p.decoder, (tmp.path() / "payload").string(),
                                  (tmp.path() / "out").string())),
                  0);
        EXPECT_EQ(read_file(tmp.path() / "out"), data);
    }
}

TEST(ChunkContainer, ReadsWhatTheGzipAndZstdProgramsWrite) {
    TempDir tmp;
    const fs::path a = tmp.path() / "a";
    const fs::path b = tmp.path() / "b";
    const fs::path out = tmp.path() / "out";
    const Bytes data_a = text_bytes(500'000);
    const Bytes data_b = splitmix_stream(3, 70'000);
    write_file(a, data_a);
    write_file(b, data_b);
    const Bytes both = concat(data_a, data_b);
    // The codec is the raw header byte. The expected pointers refer to locals declared above,
    // which outlive the table. In the double cases >> appends a second member or frame, and the
    // decoder must join their contents: 500,000 + 70,000 bytes.
    const struct {
        const char* name;
        std::uint8_t codec;
        std::string command;
        const Bytes* expected;
    } cases[] = {
        {"gzip member", 1, fmt::format("gzip -c '{}' > '{}'", a.string(), out.string()), &data_a},
        {"two gzip members", 1,
         fmt::format("gzip -c '{}' > '{}' && gzip -c '{}' >> '{}'", a.string(), out.string(), b.string(),
                     out.string()),
         &both},
        {"zstd frame with its size", 2, fmt::format("zstd -q -c '{}' > '{}'", a.string(), out.string()),
         &data_a},
        // From a pipe zstd cannot know the size, so the frame does not record it.
        {"zstd frame without its size", 2,
         fmt::format("cat '{}' | zstd -q -c > '{}'", a.string(), out.string()), &data_a},
        {"two zstd frames", 2,
         fmt::format("zstd -q -c '{}' > '{}' && zstd -q -c '{}' >> '{}'", a.string(), out.string(),
                     b.string(), out.string()),
         &both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.command), 0);
        const auto decoded =
            decode_chunk(plain_settings(ChunkCodec::none), with_header(c.codec, read_file(out)));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_TRUE(*decoded == *c.expected);
    }
}

TEST(ChunkContainer, CompressionLevelsAreClamped) {
    const Bytes data = text_bytes(150'000);
    const auto encoded = [&](ChunkCodec codec, std::optional<std::int32_t> level) {
        return encode_ok(plain_settings(codec, level), data);
    };
    // zstd as the oracle: the payload is exactly the library's frame at the clamped level, and
    // the level that an unclamped value would give makes other bytes.
    const auto zstd_at = [&](int level) {
        Bytes out(ZSTD_compressBound(data.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level));
        return with_header(2, out);
    };
    // The accepted zstd range is 1 to 19, with 3 when no level is given. Level 0 shows why
    // clamping matters: the library itself reads 0 as its default, 3, but here it must become 1.
    // Negative values are the library's fast levels and must also become 1.
    const struct {
        std::optional<std::int32_t> level;
        int used;
        int unclamped;  // what the library would do with the level as given
    } zstd_cases[] = {
        // Above 19 the library's frames are the same as at 19 for inputs this small, so only the
        // bytes at 19 are checked.
        {25, 19, 19}, {0, 1, 3}, {-5, 1, -5}, {std::nullopt, 3, 3}, {7, 7, 7},
    };
    for (const auto& c : zstd_cases) {
        // The 999 is just a label for the case without a level.
        SCOPED_TRACE(c.level.value_or(999));
        EXPECT_EQ(encoded(ChunkCodec::zstd, c.level), zstd_at(c.used));
        // Shows that the comparison above can tell the levels apart: if the clamped and unclamped
        // levels gave equal bytes, it would pass without any clamping.
        if (c.used != c.unclamped) {
            EXPECT_NE(zstd_at(c.used), zstd_at(c.unclamped));
        }
    }

    // zlib refuses levels above 9 and takes -1 as its default (6).
    EXPECT_EQ(encoded(ChunkCodec::gzip, 12), encoded(ChunkCodec::gzip, 9));
    // Both must land on the same lower bound. Left alone, zlib would use level 6 for -1 and no
    // compression for 0, so the results would differ.
    EXPECT_EQ(encoded(ChunkCodec::gzip, -1), encoded(ChunkCodec::gzip, 0));
    EXPECT_EQ(encoded(ChunkCodec::gzip, std::nullopt), encoded(ChunkCodec::gzip, 6));
    // Together with the next check this shows that out-of-range levels go to the nearest bound and
    // do not fall back to the default.
    EXPECT_NE(encoded(ChunkCodec::gzip, 0), encoded(ChunkCodec::gzip, 6));
    EXPECT_NE(encoded(ChunkCodec::gzip, 9), encoded(ChunkCodec::gzip, 6));

    // Stored data ignores the level.
    EXPECT_EQ(encoded(ChunkCodec::none, 99), encoded(ChunkCodec::none, std::nullopt));
}

// --- container: damage ----------------------------------------------------------------------

struct Damage {
    const char* name;
    std::function<Bytes()> container;
    // Null stands for a reader without a key.
    const ChunkKey* key;
    std::string key_name;  // catalogue key, or empty when the text is a decompressor's
    // For decompressor failures this is the wording of zlib or libzstd itself, so a library
    // version that rephrases a message would fail the case without any change in behaviour.
    std::string text;
};

TEST(ChunkContainer, DamageAndTheErrorItGives) {
    const Bytes data = text_bytes(50'000);
    const Bytes zstd_plain = encode_ok(plain_settings(ChunkCodec::zstd), data);
    const Bytes gzip_plain = encode_ok(plain_settings(ChunkCodec::gzip), data);
    const Bytes sealed = encode_ok(keyed_settings(ChunkCodec::zstd), data);
    const Bytes sealed_empty = encode_ok(keyed_settings(ChunkCodec::none), {});
    // The smallest encrypted container: 6 header, 12 nonce, 0 data and 16 tag bytes. The table
    // uses it on both sides of the length check: 33 bytes are damaged, while 34 bytes with a bad
    // tag get as far as authentication.
    ASSERT_EQ(sealed_empty.size(), 34u);

    // The returned builder keeps a reference to base, so base must be a named container that
    // outlives the table; a temporary would dangle. Offsets count from the container's start, so 6
    // + 3 is the flags byte of the gzip header behind the 6-byte container header.
    const auto changed = [](const Bytes& base, std::size_t at, std::uint8_t value) {
        return [&base, at, value] {
            Bytes copy = base;
            copy.at(at) = value;
            return copy;
        };
    };
    // Counts from the end, where 1 is the last byte, and flips a single bit so the value is sure
    // to change. In an encrypted container 16 is the first tag byte. In a gzip payload the last 8
    // bytes are the trailer, so 8 hits the data check and 4 the length check.
    const auto flipped = [](const Bytes& base, std::ptrdiff_t from_end) {
        return [&base, from_end] {
            Bytes copy = base;
            copy.at(copy.size() - static_cast<std::size_t>(from_end)) ^= 0x01;
            return copy;
        };
    };
    // Keeps the first size bytes. Size 6 leaves the container header alone, 9 leaves three of the
    // four zstd magic bytes, and 16 leaves just the 10-byte gzip header.
    const auto cut = [](const Bytes& base, std::size_t size) {
        return
            [&base, size] { return Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(size)); };
    };
    const auto shortened = [](const Bytes& base, std::size_t by) {
        return [&base, by] { return Bytes(base.begin(), base.end() - static_cast<std::ptrdiff_t>(by)); };
    };
    // The view is captured but not its characters, so the tail has to live as long as the table;
    // string literals do.
    const auto extended = [](const Bytes& base, std::string_view tail) {
        return [&base, tail] { return concat(base, bytes_of(tail)); };
    };
    // Unlike the builders above, this one owns a copy of its bytes and can take a temporary.
    const auto literal = [](Bytes bytes) { return [bytes] { return bytes; }; };

    const std::string corrupt = "crypto.corrupt";
    const std::string wrong_key = "crypto.wrong_key";
    const std::size_t body = 18;  // first ciphertext byte

    // The cases fix which error wins. A bad magic or flag, a plain container where a key is set,
    // or an encrypted one that is too short counts as damage. From there on, a failed
    // authentication gives the passphrase text, because a wrong key and altered bytes cannot be
    // told apart. Changing only the codec byte of an encrypted container also gives that text, so
    // the byte is covered by authentication and is not judged before it. Decompressor messages
    // appear only for containers without encryption.
    const Damage cases[] = {
        {"no bytes", literal({}), nullptr, corrupt, k_corrupt},
        {"5 bytes", cut(zstd_plain, 5), nullptr, corrupt, k_corrupt},
        {"6 bytes of another magic", literal(bytes_of("VRD2\0\0")), nullptr, corrupt, k_corrupt},
        {"first magic byte changed", changed(zstd_plain, 0, 'v'), nullptr, corrupt, k_corrupt},
        {"last magic byte changed", changed(zstd_plain, 3, '0'), nullptr, corrupt, k_corrupt},
        {"flag 2", changed(zstd_plain, 5, 2), nullptr, corrupt, k_corrupt},
        {"flag 2 under a key", changed(sealed, 5, 2), &k_key, corrupt, k_corrupt},
        {"flag 255", changed(zstd_plain, 5, 255), nullptr, corrupt, k_corrupt},
        {"plain container in a repository with a key", literal(zstd_plain), &k_key, corrupt, k_corrupt},
        {"empty plain container in a repository with a key",
         literal(bytes_of(std::string_view("VRD1\0\0", 6))), &k_key, corrupt, k_corrupt},
        {"flag cleared in a repository with a key", changed(sealed, 5, 0), &k_key, corrupt, k_corrupt},
        {"encrypted container without a key", literal(sealed), nullptr, wrong_key, k_wrong_key},
        {"encrypted container of 33 bytes", cut(sealed_empty, 33), &k_key, corrupt, k_corrupt},
        {"encrypted header alone", cut(sealed, 6), &k_key, corrupt, k_corrupt},
        {"encrypted container of 34 bytes with a wrong tag", flipped(sealed_empty, 1), &k_key, wrong_key,
         k_wrong_key},
        {"another key", literal(sealed), &k_other_key, wrong_key, k_wrong_key},
        {"codec byte changed to gzip", changed(sealed, 4, 1), &k_key, wrong_key, k_wrong_key},
        {"codec byte changed to stored", changed(sealed, 4, 0), &k_key, wrong_key, k_wrong_key},
        {"codec byte changed to 3", changed(sealed, 4, 3), &k_key, wrong_key, k_wrong_key},
        {"nonce byte changed", changed(sealed, 6, static_cast<std::uint8_t>(sealed[6] ^ 0x80)), &k_key,
         wrong_key, k_wrong_key},
        {"ciphertext byte changed", changed(sealed, body, static_cast<std::uint8_t>(sealed[body] ^ 0x01)),
         &k_key, wrong_key, k_wrong_key},
        {"tag byte changed", flipped(sealed, 16), &k_key, wrong_key, k_wrong_key},
        {"one byte cut off", shortened(sealed, 1), &k_key, wrong_key, k_wrong_key},
        {"one byte added", extended(sealed, "x"), &k_key, wrong_key, k_wrong_key},
        {"codec byte 3", changed(zstd_plain, 4, 3), nullptr, corrupt, k_corrupt},
        {"codec byte 255", changed(zstd_plain, 4, 255), nullptr, corrupt, k_corrupt},
        {"zstd data read as gzip", changed(zstd_plain, 4, 1), nullptr, "", "incorrect header check"},
        {"gzip data read as zstd", changed(gzip_plain, 4, 2), nullptr, "", "Unknown frame descriptor"},
        {"encrypted flag cleared without a key", changed(sealed, 5, 0), nullptr, "",
         "Unknown frame descriptor"},
        {"zstd frame cut short", shortened(zstd_plain, 5), nullptr, "", "Src size is incorrect"},
        {"zstd frame followed by other bytes", extended(zstd_plain, "garbage!"), nullptr, "",
         "Unknown frame descriptor"},
        {"zstd payload empty", cut(zstd_plain, 6), nullptr, "", "Src size is incorrect"},
        {"zstd payload cut inside the magic", cut(zstd_plain, 9), nullptr, "", "Src size is incorrect"},
        // zstd's legacy format (magic 27 b5 2f fd), which libzstd still decodes: a frame cut after
        // its header reads as complete, and the single-shot path took a result shorter than the
        // size the frame declares. Nothing writes it, so no frame of it is read.
        {"legacy zstd frame cut short",
         literal({0x56, 0x52, 0x44, 0x31, 0x02, 0x00, 0x27, 0xb5, 0x2f, 0xfd, 0x60, 0x52, 0x67, 0x00, 0x00,
                  0x00}),
         nullptr, "", "Unknown frame descriptor"},
        {"legacy zstd frame short of its declared size",
         literal({0x56, 0x52, 0x44, 0x31, 0x02, 0x00, 0x27, 0xb5, 0x2f, 0xfd, 0x44, 0x31, 0x51, 0xff, 0xff,
                  0x01, 0x00}),
         nullptr, "", "Unknown frame descriptor"},
        {"legacy zstd frame after a frame",
         extended(zstd_plain, std::string_view("\x27\xb5\x2f\xfd\x60\x52\x67\x00\x00\x00", 10)), nullptr, "",
         "Unknown frame descriptor"},
        {"gzip member cut short", shortened(gzip_plain, 5), nullptr, "", "unexpected end of file"},
        {"gzip member without its trailer", shortened(gzip_plain, 8), nullptr, "", "unexpected end of file"},
        {"gzip header alone", cut(gzip_plain, 16), nullptr, "", "unexpected end of file"},
        {"gzip payload empty", cut(gzip_plain, 6), nullptr, "", "unexpected end of file"},
        {"gzip header with unknown flags", changed(gzip_plain, 6 + 3, 0xE0), nullptr, "",
         "unknown header flags set"},
        {"gzip data check wrong", flipped(gzip_plain, 8), nullptr, "", "incorrect data check"},
        {"gzip length check wrong", flipped(gzip_plain, 4), nullptr, "", "incorrect length check"},
        {"gzip member followed by other bytes", extended(gzip_plain, "not a gzip member"), nullptr, "",
         "incorrect header check"},
    };
    for (const auto& c : cases) {
        // The answer must not depend on how much the caller allows the data to grow to.
        for (const std::size_t limit : {k_chunk_max, k_index_max_size}) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
            ChunkSettings settings = plain_settings(ChunkCodec::zstd);
            settings.cipher = c.key;
            const auto decoded = decode_chunk(settings, c.container(), limit);
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), c.text);
            // Ties the literal text to its catalogue entry. Decompressor messages have no entry,
            // so they are skipped.
            if (!c.key_name.empty()) {
                EXPECT_EQ(decoded.error(), t(c.key_name));
            }
        }
    }
    EXPECT_EQ(err_wrong_key(), k_wrong_key);
}

// --- container: bounded output --------------------------------------------------------------

// A zstd frame written by the streaming compressor without a size, as other encoders may do.
Bytes zstd_without_size(ByteView data) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    // ZSTD_compressBound describes one-shot compression; the extra 64 bytes give the streaming
    // calls spare room.
    Bytes out(ZSTD_compressBound(data.size()) + 64);
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer sink{out.data(), out.size(), 0};
    // Data given before the end is announced: the compressor cannot know the total size.
    std::size_t left = ZSTD_compressStream2(ctx, &sink, &in, ZSTD_e_continue);
    EXPECT_EQ(ZSTD_isError(left), 0u);
    // The end is announced in a separate call with no input. Passing the data together with
    // ZSTD_e_end in one first call would let the library know the total and record it in the
    // frame.
    ZSTD_inBuffer none{nullptr, 0, 0};
    left = ZSTD_compressStream2(ctx, &sink, &none, ZSTD_e_end);
    ZSTD_freeCCtx(ctx);
    // Zero means the frame is finished and fully flushed; anything else would mean that the sink
    // was too small.
    EXPECT_EQ(left, 0u);
    out.resize(sink.pos);
    // Confirms that the frame really lacks its size, since otherwise the cases built on it would
    // test the same path as ordinary frames.
    EXPECT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    return out;
}

// A hand-made zstd frame: `blocks` RLE blocks of 128 KiB, from a header of about ten bytes.
// With `claimed` the header records that content size instead of leaving it out.
Bytes zstd_rle_bomb(std::size_t blocks, std::optional<std::uint64_t> claimed) {
    Bytes frame = {0x28, 0xB5, 0x2F, 0xFD};
    if (claimed) {
        // A single-segment frame has no window byte; its window is the claimed size. That is why a
        // large claim can make the decoder refuse the window before it looks at the blocks.
        frame.push_back(0xE0);  // 8-byte content size, single segment
        for (int i = 0; i < 8; ++i) {
            frame.push_back(static_cast<std::uint8_t>(*claimed >> (8 * i)));
        }
    } else {
        frame.push_back(0x00);            // no content size
        // The upper five bits hold the exponent above 10: 7 gives 2^(10 + 7) = 131,072 bytes, just
        // enough for one full block.
        frame.push_back((17 - 10) << 3);  // window 128 KiB
    }
    for (std::size_t i = 0; i < blocks; ++i) {
        // Bit 0 marks the last block, bits 1 and 2 hold type 1 (RLE), and the size starts at bit
        // 3. That makes 0x100002, or 0x100003 for the last block, written as three little-endian
        // bytes such as 02 00 10 and followed by the byte to repeat.
        const std::uint32_t header = (i + 1 == blocks ? 1u : 0u) | (1u << 1) | (131072u << 3);
        frame.push_back(static_cast<std::uint8_t>(header));
        frame.push_back(static_cast<std::uint8_t>(header >> 8));
        frame.push_back(static_cast<std::uint8_t>(header >> 16));
        frame.push_back('z');
    }
    return frame;
}

TEST(ChunkContainer, OutputIsBoundedByWhatTheReaderExpects) {
    // The two inputs differ by one byte, so the limit is tested exactly: k_chunk_max bytes must
    // pass and one more must not. Encoding accepts both; the bound is applied when reading.
    const Bytes at_limit(k_chunk_max, 'a');
    const Bytes past_limit(k_chunk_max + 1, 'a');
    const struct {
        const char* name;
        Bytes container;
        std::size_t size;  // of the data inside
    } cases[] = {
        {"zstd at the limit", encode_ok(plain_settings(ChunkCodec::zstd), at_limit), at_limit.size()},
        {"zstd past the limit", encode_ok(plain_settings(ChunkCodec::zstd), past_limit), past_limit.size()},
        {"zstd without size at the limit", with_header(2, zstd_without_size(at_limit)), at_limit.size()},
        {"zstd without size past the limit", with_header(2, zstd_without_size(past_limit)),
         past_limit.size()},
        {"gzip at the limit", encode_ok(plain_settings(ChunkCodec::gzip), at_limit), at_limit.size()},
        {"gzip past the limit", encode_ok(plain_settings(ChunkCodec::gzip), past_limit), past_limit.size()},
        {"stored at the limit", encode_ok(plain_settings(ChunkCodec::none), at_limit), at_limit.size()},
        {"stored past the limit", encode_ok(plain_settings(ChunkCodec::none), past_limit), past_limit.size()},
        {"encrypted zstd past the limit", encode_ok(keyed_settings(ChunkCodec::zstd), past_limit),
         past_limit.size()},
        {"encrypted stored past the limit", encode_ok(keyed_settings(ChunkCodec::none), past_limit),
         past_limit.size()},
        {"RLE blocks without size past the limit", with_header(2, zstd_rle_bomb(33, std::nullopt)),
         33 * 131072},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkSettings settings = plain_settings(ChunkCodec::none);
        // Byte 5 is the encryption flag. The key is set to match it, because a reader with a key
        // rejects plain containers and one without a key rejects encrypted ones.
        if (c.container.at(5) == 1) {
            settings.cipher = &k_key;
        }
        const auto as_chunk = decode_chunk(settings, c.container);
        // No limit is passed here, so the default applies, which is k_chunk_max. The RLE case
        // exceeds it from a tiny input: 33 * 131,072 = 4,325,376 against 4,194,304.
        if (c.size <= k_chunk_max) {
            ASSERT_TRUE(as_chunk.has_value()) << as_chunk.error();
            EXPECT_EQ(as_chunk->size(), c.size);
        } else {
            ASSERT_FALSE(as_chunk.has_value());
            EXPECT_EQ(as_chunk.error(), k_corrupt);
        }
        // What an index may hold is larger.
        const auto as_index = decode_chunk(settings, c.container, k_index_max_size);
        // The same bytes decode under the larger limit, which shows that the refusal above came
        // from the limit and not from a broken container.
        ASSERT_TRUE(as_index.has_value()) << as_index.error();
        EXPECT_EQ(as_index->size(), c.size);
    }
}

TEST(ChunkContainer, ZstdSkippableFramesArePassedOver) {
    // The skippable magic, a little-endian length of 2, then the two content bytes: ten bytes in
    // all. On its own it decodes to empty data, unlike a payload with no bytes, which is an error.
    const Bytes skippable = {0x50, 0x2a, 0x4d, 0x18, 2, 0, 0, 0, 'h', 'i'};
    const Bytes data = text_bytes(20'000);
    const Bytes coded = encode_ok(plain_settings(ChunkCodec::zstd), data);
    // A view into coded, without the container header, so coded has to stay alive while the table
    // is built.
    const ByteView frame = ByteView(coded).subspan(k_chunk_header_size);
    const struct {
        const char* name;
        Bytes container;
        Bytes data;
    } cases[] = {
        {"alone", with_header(2, skippable), {}},
        {"before a frame", with_header(2, concat(skippable, frame)), data},
        {"after a frame", with_header(2, concat(frame, skippable)), data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_chunk(plain_settings(ChunkCodec::zstd), c.container);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, c.data);
    }
    // Nine bytes keep the declared length of 2 but just one content byte. Skipping must check that
    // the whole frame is there and not step past the end.
    const auto cut =
        decode_chunk(plain_settings(ChunkCodec::zstd), with_header(2, ByteView(skippable).first(9)));
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error(), "Src size is incorrect");
}

TEST(ChunkContainer, AClaimedSizeIsNotTakenOnTrust) {
    // A 20-byte frame that claims a terabyte: refused by its header, for chunks and indexes alike.
    const Bytes bomb = with_header(2, zstd_rle_bomb(1, std::uint64_t{1} << 40));
    // 2^40 is above both limits, so the answer is the container's own damage text and not a
    // libzstd message.
    for (const std::size_t limit : {k_chunk_max, k_index_max_size}) {
        const auto decoded = decode_chunk(plain_settings(ChunkCodec::none), bomb, limit);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), k_corrupt);
    }
    // A claim within the limit that the frame's few bytes cannot back is not allocated up front;
    // the decoder finds the frame short of its claim, or refuses the window that the claim asks for.
    const struct {
        std::size_t limit;
        const char* error;
    } liars[] = {{k_chunk_max, "Data corruption detected"},
                 {k_index_max_size, "Frame requires too much memory for decoding"}};
    for (const auto& liar : liars) {
        const Bytes frame = with_header(2, zstd_rle_bomb(1, liar.limit));
        const auto decoded = decode_chunk(plain_settings(ChunkCodec::none), frame, liar.limit);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), liar.error);
    }
    // A frame that states its size truthfully is decoded.
    const Bytes honest = with_header(2, zstd_rle_bomb(2, 2 * 131072));
    // Two blocks make 262,144 bytes, exactly the claim and well under the default limit, so the
    // refusals above are not a dislike of hand-made or RLE frames.
    const auto decoded = decode_chunk(plain_settings(ChunkCodec::none), honest);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, Bytes(2 * 131072, 'z'));
}

}  // namespace
}  // namespace vardok::repo
