#pragma once
// The chunk container and the content-defined chunker of the deduplicating repository.
//
// Chunk container: the bytes of one chunk file or one snapshot index file. The file has no length
// field, id or checksum of its own: its length is the file length, its integrity comes from the
// GCM tag (encrypted) or from the reader's id check (plain chunk files).
//
//   container := magic codec flag body
//   magic     := "VRD1"                        ; 0x56 0x52 0x44 0x31
//   codec     := u8                            ; 0 stored as is, 1 gzip (RFC 1952), 2 zstd
//   flag      := u8                            ; 0 not encrypted, 1 encrypted
//   body      := payload                       ; flag 0: the coded data, to the end of the file
//              | nonce ciphertext tag          ; flag 1
//   nonce     := 12 bytes                      ; random, new for every container
//   ciphertext:= n bytes                       ; AES-256-GCM of the coded data, same length
//   tag       := 16 bytes                      ; associated data: the 6 header bytes, so a
//                                              ; changed codec or flag byte fails authentication
//
// The smallest containers are 6 bytes (plain, empty) and 34 bytes (encrypted, empty).
//
// Chunker: a cut follows the byte after which the low 20 bits of a gear hash are zero. The hash
// restarts at 0 at offset k_chunk_min of every chunk, so a cut depends only on the bytes of its
// own chunk, and only the last 20 bytes before a position decide a match there. Chunks that do
// not end the input are k_chunk_min + 1 .. k_chunk_max bytes long (about 1.25 MiB on average on
// random data); the last chunk of an input is 1 .. k_chunk_max bytes.
//
// Everything here is re-entrant: no shared mutable state (GEAR is a compile-time constant).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/util/result.hpp"

namespace vardok::repo {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// An AES-256-GCM key.
using ChunkKey = std::array<std::uint8_t, 32>;

// The codec byte of a container. The values are the bytes written.
enum class ChunkCodec : std::uint8_t {
    none = 0,
    gzip = 1,
    zstd = 2,
};

// The settings of one encode or decode call, taken from the open repository.
struct ChunkSettings {
    ChunkCodec codec = ChunkCodec::zstd;
    // The job's compression level: zstd clamped to 1..19 (3 when absent), gzip clamped to
    // 0..9 (6 when absent). Reading ignores codec and level: the container names its codec.
    std::optional<std::int32_t> level;
    // The repository's encryption key, or null for a repository without one. Not owned: the
    // key stays with the repository handle (which wipes it) and must outlive the call.
    const ChunkKey* cipher = nullptr;
};

inline constexpr std::size_t k_chunk_header_size = 6;
inline constexpr std::size_t k_chunk_nonce_size = 12;
inline constexpr std::size_t k_chunk_tag_size = 16;
inline constexpr std::size_t k_chunk_encrypted_min =
    k_chunk_header_size + k_chunk_nonce_size + k_chunk_tag_size;

// Chunking constants.
inline constexpr std::size_t k_chunk_min = 262'144;    // no content-defined cut in the first 256 KiB
inline constexpr std::size_t k_chunk_max = 4'194'304;  // a cut is forced at 4 MiB
inline constexpr std::uint64_t k_chunk_mask = 0xFFFFF;

// The most that decode_chunk hands back for a snapshot index. An index costs a few hundred bytes
// per file, so 2 GiB covers several million files; it bounds what a hostile index file, which
// may be a few kilobytes of compressed data, can make the reader allocate. encode_chunk refuses
// more than this, so every container written can be read back.
inline constexpr std::size_t k_index_max_size = std::size_t{2} << 30;

// Builds a container of `data` (at most k_index_max_size bytes): compressed by settings.codec,
// encrypted when settings.cipher is set. Errors: the compressor's own text, "encrypt", or the
// random source's system text.
[[nodiscard]] Result<Bytes> encode_chunk(const ChunkSettings& settings, ByteView data);

// Reads a container back. Checks, in this order: fewer than 6 bytes or another magic:
// crypto.corrupt; flag 0 with a key in the settings: crypto.corrupt; flag 1 without a key:
// crypto.wrong_key, under 34 bytes: crypto.corrupt, failed authentication: crypto.wrong_key;
// any other flag: crypto.corrupt; a codec byte other than 0, 1, 2: crypto.corrupt; a damaged
// compressed stream: the decompressor's own text. A zstd payload is one or more frames, each of
// the current format or a skippable frame (as the archive decoder reads them); a frame of another
// format, zstd's legacy ones included, fails with "Unknown frame descriptor".
//
// The result never exceeds `max_size` bytes: a data chunk holds at most k_chunk_max (the
// default); the snapshot index reader passes k_index_max_size. Decompression stops as soon as
// the output would grow beyond it (crypto.corrupt), and the output buffer grows with the data
// actually produced, so a small container that claims or inflates to a huge size cannot make
// the reader allocate more than that bound.
[[nodiscard]] Result<Bytes> decode_chunk(const ChunkSettings& settings, ByteView container,
                                         std::size_t max_size = k_chunk_max);

// The text of crypto.wrong_key in the current language.
[[nodiscard]] std::string err_wrong_key();

// --- content-defined chunking -------------------------------------------------------------

using GearTable = std::array<std::uint64_t, 256>;

// The seed of GEAR. It must never change: another seed moves every cut point, and new backups of
// unchanged data would stop sharing chunks with older ones.
inline constexpr std::uint64_t k_gear_seed = 0x5652'4431'4745'01D7;

// SplitMix64 in its published form: entry i is output i + 1 of a generator whose state starts at
// `seed` (entry 0 is the first output).
[[nodiscard]] constexpr GearTable init_gear_table(std::uint64_t seed = k_gear_seed) {
    GearTable table{};
    std::uint64_t state = seed;
    for (auto& entry : table) {
        state += 0x9E37'79B9'7F4A'7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9;
        z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EB;
        entry = z ^ (z >> 31);
    }
    return table;
}

// Computed at compile time, so it is built exactly once and never seen half-filled.
inline constexpr GearTable GEAR = init_gear_table();

struct ChunkCut {
    bool ready = false;      // false: more data is needed; add data and ask again
    std::size_t length = 0;  // when ready: the first `length` bytes of the buffer are the next chunk
};

// Where the chunk that starts at the beginning of `buffer` ends. `at_end` says that the buffer
// holds everything that is left of the input. Asked with at least k_chunk_max bytes, or at the
// end, the answer is always ready. Per hashed byte: one table lookup, shift, add and mask test.
[[nodiscard]] ChunkCut find_chunk_cut(ByteView buffer, bool at_end) noexcept;

}  // namespace vardok::repo
