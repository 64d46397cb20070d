#include "core/repo/chunk.hpp"

#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/crypto/compression.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/random.hpp"

namespace vardok::repo {
namespace {

constexpr std::array<std::uint8_t, 4> k_magic = {0x56, 0x52, 0x44, 0x31};  // "VRD1"

// OpenSSL and zlib count in int / uInt; larger buffers go through in pieces of this size.
constexpr std::size_t k_piece = std::size_t{1} << 30;

// The most that one byte of zstd or deflate data can expand to: an RLE block of zstd gives
// 128 KiB from 4 bytes; deflate gives at most 258 bytes per 2 bits (about 1032 per byte).
constexpr std::uint64_t k_zstd_max_ratio = 32768;
constexpr std::uint64_t k_deflate_max_ratio = 1032;

// First size of a growing decompression buffer when the frame does not say how large it is.
constexpr std::size_t k_initial_output = 256 * 1024;

std::string corrupt() {
    return std::string(t("crypto.corrupt"));
}

int zstd_level(std::optional<std::int32_t> level) {
    return level ? std::clamp(*level, 1, 19) : 3;
}

int gzip_level(std::optional<std::int32_t> level) {
    return level ? std::clamp(*level, 0, 9) : 6;
}

std::string zlib_error(const z_stream& stream, int code) {
    return stream.msg != nullptr ? std::string(stream.msg) : std::string(zError(code));
}

// Grows `out` towards `limit + 1` bytes: one byte past the limit is how an oversized result shows.
// Returns false when it already holds that much.
bool grow(Bytes& out, std::size_t limit) {
    const std::size_t ceiling = limit + 1;
    if (out.size() >= ceiling) {
        return false;
    }
    const std::size_t wanted = std::max(out.size() * 2, k_initial_output);
    out.resize(std::min(wanted, ceiling));
    return true;
}

// --- compression -------------------------------------------------------------------------

// Each compressor writes at `out + offset` (already sized to its bound) and gives the length.

std::size_t zstd_bound(std::size_t size) {
    return ZSTD_compressBound(size);
}

struct CctxDeleter {
    void operator()(ZSTD_CCtx* ctx) const noexcept { ZSTD_freeCCtx(ctx); }
};

// One compression context per thread, kept between chunks: a backup compresses chunk after chunk,
// and making a context anew for each (as ZSTD_compress does) costs as much as compressing a small
// chunk. ZSTD_compressCCtx sets the level afresh on every call.
ZSTD_CCtx* thread_cctx() {
    thread_local std::unique_ptr<ZSTD_CCtx, CctxDeleter> ctx(ZSTD_createCCtx());
    return ctx.get();
}

Result<std::size_t> zstd_compress(ByteView data, std::optional<std::int32_t> level, std::uint8_t* out,
                                  std::size_t capacity) {
    ZSTD_CCtx* const cctx = thread_cctx();
    if (cctx == nullptr) {
        return fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
    }
    const std::size_t written =
        ZSTD_compressCCtx(cctx, out, capacity, data.data(), data.size(), zstd_level(level));
    if (ZSTD_isError(written) != 0) {
        return fail(ZSTD_getErrorName(written));
    }
    return written;
}

struct DeflateStream {
    z_stream stream{};
    bool live = false;
    ~DeflateStream() {
        if (live) {
            deflateEnd(&stream);
        }
    }
};

// gzip needs an initialised stream for its bound, so bound and compression share one stream.
Result<std::size_t> gzip_compress(DeflateStream& deflater, ByteView data, std::uint8_t* out,
                                  std::size_t capacity) {
    z_stream& s = deflater.stream;
    s.next_out = out;
    std::size_t in_left = data.size();
    std::size_t out_left = capacity;
    const std::uint8_t* in = data.data();
    for (;;) {
        const std::size_t in_piece = std::min(in_left, k_piece);
        const std::size_t out_piece = std::min(out_left, k_piece);
        s.next_in = const_cast<Bytef*>(in);
        s.avail_in = static_cast<uInt>(in_piece);
        s.avail_out = static_cast<uInt>(out_piece);
        const int flush = in_piece == in_left ? Z_FINISH : Z_NO_FLUSH;
        const int rc = deflate(&s, flush);
        const std::size_t consumed = in_piece - s.avail_in;
        in += consumed;
        in_left -= consumed;
        out_left -= out_piece - s.avail_out;
        if (rc == Z_STREAM_END) {
            return capacity - out_left;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return fail(zlib_error(s, rc));
        }
        if (out_left == 0) {
            return fail(std::string(zError(Z_BUF_ERROR)));
        }
    }
}

// --- decompression -----------------------------------------------------------------------

struct DctxDeleter {
    void operator()(ZSTD_DCtx* ctx) const noexcept { ZSTD_freeDCtx(ctx); }
};

using Dctx = std::unique_ptr<ZSTD_DCtx, DctxDeleter>;

// One context per thread for single-shot decoding, which runs once per chunk of a restore: it
// holds only the decoder's tables (no window buffer) and is reset before each use.
ZSTD_DCtx* thread_dctx() {
    thread_local Dctx ctx(ZSTD_createDCtx());
    return ctx.get();
}

// The largest window a frame may ask for in the streaming decoder, which allocates the window
// that the frame header names. Data chunks get 8 MiB: twice the largest chunk, and the most that
// zstd's own compressor picks at levels up to 19. Indexes keep zstd's default limit, 128 MiB.
int window_log_max(std::size_t limit) {
    return limit <= k_chunk_max ? 23 : 27;
}

// At a frame start: whether the frame's magic number is one that we read (as the archive
// decoder decides). A frame cut inside its magic number is cut short.
Status check_frame_start(ByteView rest) {
    if (rest.size() < crypto::k_zstd_magic_size) {
        return fail(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
    }
    if (!crypto::zstd_frame_magic_known(rest.first<crypto::k_zstd_magic_size>())) {
        return fail(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
    }
    return ok();
}

Result<Bytes> zstd_decompress(ByteView src, std::size_t limit) {
    // A zstd payload holds at least one frame: an empty one is a container cut after its header.
    VARDOK_TRY(check_frame_start(src));

    // The frames that encode_chunk writes record their size: decode straight into a buffer of
    // exactly that size. But a header can claim any size, so only a claim that the frame's
    // blocks could back (each yields at most 128 KiB from at least 4 bytes) is allocated up
    // front; any other claim goes to the streaming decoder, which fails on it.
    const unsigned long long content = ZSTD_getFrameContentSize(src.data(), src.size());
    const bool sized = content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR;
    if (sized && content > limit) {
        return fail(corrupt());
    }
    if (sized && content / k_zstd_max_ratio <= src.size() &&
        ZSTD_findFrameCompressedSize(src.data(), src.size()) == src.size()) {
        ZSTD_DCtx* dctx = thread_dctx();
        if (dctx == nullptr) {
            return fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
        }
        ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
        Bytes out(static_cast<std::size_t>(content));
        const std::size_t got = ZSTD_decompressDCtx(dctx, out.data(), out.size(), src.data(), src.size());
        if (ZSTD_isError(got) != 0) {
            return fail(ZSTD_getErrorName(got));
        }
        // The library checks this for frames of the current format; the result is held to the
        // frame's own claim whatever decoded it.
        if (got != out.size()) {
            return fail(ZSTD_getErrorString(ZSTD_error_corruption_detected));
        }
        return out;
    }

    // Anything else (several frames, no recorded size, a damaged header) goes through the
    // streaming decoder with a buffer that grows with the output. Its context is freed at the
    // end, since it holds a window buffer that may be large.
    const Dctx owned(ZSTD_createDCtx());
    ZSTD_DCtx* const dctx = owned.get();
    if (dctx == nullptr) {
        return fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
    }
    const std::size_t set = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, window_log_max(limit));
    if (ZSTD_isError(set) != 0) {
        return fail(ZSTD_getErrorName(set));
    }
    Bytes out;
    ZSTD_inBuffer in{src.data(), src.size(), 0};
    ZSTD_outBuffer sink{nullptr, 0, 0};
    std::size_t pending = 0;  // 0: between frames
    for (;;) {
        if (sink.pos == sink.size) {
            if (!grow(out, limit)) {
                return fail(corrupt());
            }
            sink.dst = out.data();
            sink.size = out.size();
        }
        if (pending == 0) {
            if (in.pos == in.size) {
                break;
            }
            VARDOK_TRY(check_frame_start(src.subspan(in.pos)));
        }
        const std::size_t before_in = in.pos;
        const std::size_t before_out = sink.pos;
        pending = ZSTD_decompressStream(dctx, &sink, &in);
        if (ZSTD_isError(pending) != 0) {
            return fail(ZSTD_getErrorName(pending));
        }
        if (in.pos == before_in && sink.pos == before_out && sink.pos < sink.size) {
            // All input is consumed and the decoder still wants more: the frame is cut short.
            return fail(ZSTD_getErrorString(ZSTD_error_srcSize_wrong));
        }
    }
    if (sink.pos > limit) {
        return fail(corrupt());
    }
    out.resize(sink.pos);
    return out;
}

struct InflateStream {
    z_stream stream{};
    bool live = false;
    ~InflateStream() {
        if (live) {
            inflateEnd(&stream);
        }
    }
};

// One or more gzip members (gzip(1) treats concatenated members as one stream).
Result<Bytes> gzip_decompress(ByteView src, std::size_t limit) {
    InflateStream inflater;
    z_stream& s = inflater.stream;
    const int init = inflateInit2(&s, 15 + 16);  // 16: gzip wrapper only
    if (init != Z_OK) {
        return fail(zlib_error(s, init));
    }
    inflater.live = true;

    // The last member's trailer holds its length modulo 2^32: a good first guess for the output,
    // bounded by the limit and by what the compressed bytes could give.
    Bytes out;
    if (src.size() >= 18) {
        const std::uint8_t* trailer = src.data() + src.size() - 4;
        const std::uint64_t stated = std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 |
                                     std::uint64_t{trailer[2]} << 16 | std::uint64_t{trailer[3]} << 24;
        const std::uint64_t guess =
            std::min({stated, std::uint64_t{limit}, src.size() * k_deflate_max_ratio});
        out.resize(static_cast<std::size_t>(guess) + 1);
    }
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    for (;;) {
        if (out_pos == out.size() && !grow(out, limit)) {
            return fail(corrupt());
        }
        const std::size_t in_piece = std::min(src.size() - in_pos, k_piece);
        const std::size_t out_piece = std::min(out.size() - out_pos, k_piece);
        s.next_in = const_cast<Bytef*>(src.data() + in_pos);
        s.avail_in = static_cast<uInt>(in_piece);
        s.next_out = out.data() + out_pos;
        s.avail_out = static_cast<uInt>(out_piece);
        const int rc = inflate(&s, Z_NO_FLUSH);
        const std::size_t consumed = in_piece - s.avail_in;
        const std::size_t produced = out_piece - s.avail_out;
        in_pos += consumed;
        out_pos += produced;
        if (rc == Z_STREAM_END) {
            if (in_pos == src.size()) {
                break;
            }
            const int reset = inflateReset(&s);
            if (reset != Z_OK) {
                return fail(zlib_error(s, reset));
            }
            continue;
        }
        if (rc == Z_OK || rc == Z_BUF_ERROR) {
            if (consumed == 0 && produced == 0 && out_pos < out.size()) {
                // No progress with room to write: the input ended inside a member.
                return fail("unexpected end of file");
            }
            continue;
        }
        return fail(zlib_error(s, rc));
    }
    if (out_pos > limit) {
        return fail(corrupt());
    }
    out.resize(out_pos);
    return out;
}

// --- AES-256-GCM -------------------------------------------------------------------------

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Runs `update` over `size` bytes in pieces that fit an int.
template <class Update>
bool in_pieces(std::size_t size, Update update) {
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = std::min(size - done, k_piece);
        if (!update(done, static_cast<int>(piece))) {
            return false;
        }
        done += piece;
    }
    return true;
}

// Encrypts `size` bytes at `data` in place; writes the tag to `tag`.
bool gcm_encrypt(const ChunkKey& key, const std::uint8_t* nonce, ByteView aad, std::uint8_t* data,
                 std::size_t size, std::uint8_t* tag) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_chunk_nonce_size),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    const bool body = in_pieces(size, [&](std::size_t at, int piece) {
        int out_len = 0;
        return EVP_EncryptUpdate(ctx.get(), data + at, &out_len, data + at, piece) == 1 && out_len == piece;
    });
    return body && EVP_EncryptFinal_ex(ctx.get(), data + size, &len) == 1 && len == 0 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_chunk_tag_size), tag) == 1;
}

enum class Opened { ok, failed_auth, failed };

Opened gcm_decrypt(const ChunkKey& key, const std::uint8_t* nonce, ByteView aad, ByteView ciphertext,
                   const std::uint8_t* tag, std::uint8_t* out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_chunk_nonce_size),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) {
        return Opened::failed;
    }
    const bool body = in_pieces(ciphertext.size(), [&](std::size_t at, int piece) {
        int out_len = 0;
        return EVP_DecryptUpdate(ctx.get(), out + at, &out_len, ciphertext.data() + at, piece) == 1 &&
               out_len == piece;
    });
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    if (!body || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_chunk_tag_size),
                                     const_cast<std::uint8_t*>(tag)) != 1) {
        return Opened::failed;
    }
    return EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &len) == 1 ? Opened::ok
                                                                              : Opened::failed_auth;
}

}  // namespace

std::string err_wrong_key() {
    return std::string(t("crypto.wrong_key"));
}

Result<Bytes> encode_chunk(const ChunkSettings& settings, ByteView data) {
    if (data.size() > k_index_max_size) {
        return fail(fmt::format("{} bytes are more than a chunk container holds (at most {})", data.size(),
                                k_index_max_size));
    }
    // Only the three codecs exist; anything else is stored, so that the codec byte written is
    // always one that the reader knows.
    const ChunkCodec codec = settings.codec == ChunkCodec::zstd || settings.codec == ChunkCodec::gzip
                                 ? settings.codec
                                 : ChunkCodec::none;
    const bool encrypted = settings.cipher != nullptr;
    const std::size_t offset = k_chunk_header_size + (encrypted ? k_chunk_nonce_size : 0);

    DeflateStream deflater;
    std::size_t bound = data.size();
    if (codec == ChunkCodec::zstd) {
        bound = zstd_bound(data.size());
    } else if (codec == ChunkCodec::gzip) {
        const int init = deflateInit2(&deflater.stream, gzip_level(settings.level), Z_DEFLATED, 15 + 16, 8,
                                      Z_DEFAULT_STRATEGY);
        if (init != Z_OK) {
            return fail(zlib_error(deflater.stream, init));
        }
        deflater.live = true;
        bound = deflateBound(&deflater.stream, static_cast<uLong>(data.size()));
    }

    // One allocation: header, nonce, the compressor's bound and the tag; trimmed at the end.
    Bytes out(offset + bound + k_chunk_tag_size);
    std::copy(k_magic.begin(), k_magic.end(), out.begin());
    out[4] = static_cast<std::uint8_t>(codec);
    out[5] = encrypted ? 1 : 0;

    std::size_t coded = data.size();
    std::uint8_t* body = out.data() + offset;
    if (codec == ChunkCodec::zstd) {
        auto written = zstd_compress(data, settings.level, body, bound);
        if (!written) {
            return fail(std::move(written).error());
        }
        coded = *written;
    } else if (codec == ChunkCodec::gzip) {
        auto written = gzip_compress(deflater, data, body, bound);
        if (!written) {
            return fail(std::move(written).error());
        }
        coded = *written;
    } else if (!data.empty()) {
        std::memcpy(body, data.data(), data.size());
    }

    if (!encrypted) {
        out.resize(offset + coded);
        return out;
    }
    std::uint8_t* nonce = out.data() + k_chunk_header_size;
    if (auto drawn = platform::random_bytes({nonce, k_chunk_nonce_size}); !drawn) {
        return fail(std::move(drawn).error());
    }
    const ByteView aad(out.data(), k_chunk_header_size);
    if (!gcm_encrypt(*settings.cipher, nonce, aad, body, coded, body + coded)) {
        return fail("encrypt");
    }
    out.resize(offset + coded + k_chunk_tag_size);
    return out;
}

Result<Bytes> decode_chunk(const ChunkSettings& settings, ByteView container, std::size_t max_size) {
    if (container.size() < k_chunk_header_size ||
        !std::equal(k_magic.begin(), k_magic.end(), container.begin())) {
        return fail(corrupt());
    }
    const std::uint8_t codec = container[4];
    const std::uint8_t flag = container[5];

    Bytes decrypted;
    ByteView payload;
    if (flag == 0) {
        // A repository with a key accepts only encrypted containers: a plain one was put there.
        if (settings.cipher != nullptr) {
            return fail(corrupt());
        }
        payload = container.subspan(k_chunk_header_size);
    } else if (flag == 1) {
        if (settings.cipher == nullptr) {
            return fail(err_wrong_key());
        }
        if (container.size() < k_chunk_encrypted_min) {
            return fail(corrupt());
        }
        const std::uint8_t* nonce = container.data() + k_chunk_header_size;
        const std::size_t body_at = k_chunk_header_size + k_chunk_nonce_size;
        const ByteView ciphertext = container.subspan(body_at, container.size() - body_at - k_chunk_tag_size);
        const std::uint8_t* tag = container.data() + container.size() - k_chunk_tag_size;
        decrypted.resize(ciphertext.size());
        switch (gcm_decrypt(*settings.cipher, nonce, container.first(k_chunk_header_size), ciphertext, tag,
                            decrypted.data())) {
            case Opened::ok:
                break;
            case Opened::failed_auth:
                return fail(err_wrong_key());
            case Opened::failed:
                return fail("decrypt");
        }
        payload = decrypted;
    } else {
        return fail(corrupt());
    }

    switch (codec) {
        case static_cast<std::uint8_t>(ChunkCodec::none):
            if (payload.size() > max_size) {
                return fail(corrupt());
            }
            if (flag == 1) {
                return decrypted;
            }
            return Bytes(payload.begin(), payload.end());
        case static_cast<std::uint8_t>(ChunkCodec::gzip):
            return gzip_decompress(payload, max_size);
        case static_cast<std::uint8_t>(ChunkCodec::zstd):
            return zstd_decompress(payload, max_size);
        default:
            return fail(corrupt());
    }
}

ChunkCut find_chunk_cut(ByteView buffer, bool at_end) noexcept {
    const std::size_t size = buffer.size();
    if (size <= k_chunk_min) {
        return {at_end, size};
    }
    const std::size_t end = std::min(size, k_chunk_max);
    const std::uint8_t* const bytes = buffer.data();
    std::uint64_t hash = 0;
    // Unrolled so that the loop's own bookkeeping weighs less against the one-cycle hash step.
#pragma GCC unroll 8
    for (std::size_t i = k_chunk_min; i < end; ++i) {
        hash = (hash << 1) + GEAR[bytes[i]];
        if ((hash & k_chunk_mask) == 0) {
            return {true, i + 1};
        }
    }
    return {at_end || size >= k_chunk_max, end};
}

}  // namespace vardok::repo
