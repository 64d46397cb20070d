/*
 * Turns byte streams into zstd or gzip data and back, as writers and readers that each wrap and
 * own another one. An encoder compresses what it is given and passes the result to its sink; its
 * finish must be called once after the last write, since that ends the compressed stream and then
 * finishes the sink. A decoder pulls input from its source on demand and reads several frames or
 * members in a row as one stream. Damage can show up after earlier bytes were handed out, so data
 * is complete only once read has returned 0 for a non-empty buffer. The factory functions at the
 * end set up the library state and report failures before a stream is used.
 */
#include "core/crypto/compression.hpp"

#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace vardok::crypto {
namespace {

constexpr const char* k_zstd_truncated = "unexpected end of zstd data";
constexpr const char* k_gzip_truncated = "unexpected end of gzip data";

// zlib counts in unsigned int: longer spans go in pieces.
constexpr std::size_t k_zlib_max_piece = UINT_MAX;

// zlib leaves msg null for some failures; the general text for the return code then stands in.
std::string zlib_error(const z_stream& strm, int rc) {
    return strm.msg != nullptr ? std::string(strm.msg) : std::string(zError(rc));
}

// --- zstd ----------------------------------------------------------------------------------------

class ZstdEncoder final : public util::Writer {
  public:
    // Takes over the context, which the destructor frees. The buffers have the sizes zstd
    // recommends for streaming.
    ZstdEncoder(ZSTD_CCtx* cctx, std::unique_ptr<util::Writer> sink)
        : m_cctx(cctx), m_sink(std::move(sink)), m_in(ZSTD_CStreamInSize()), m_out(ZSTD_CStreamOutSize()) {}
    ~ZstdEncoder() override { ZSTD_freeCCtx(m_cctx); }
    ZstdEncoder(const ZstdEncoder&) = delete;
    ZstdEncoder& operator=(const ZstdEncoder&) = delete;

    Status write(std::span<const std::uint8_t> data) override {
        if (m_finished) {
            return fail("write after the end of the zstd stream");
        }
        if (data.empty()) {
            return ok();
        }
        // Small writes (tar headers) are gathered so that each compressor call gets a useful amount.
        if (m_in_used + data.size() <= m_in.size()) {
            std::memcpy(m_in.data() + m_in_used, data.data(), data.size());
            m_in_used += data.size();
            return ok();
        }
        // What was gathered earlier has to reach the compressor before `data`, or the bytes would
        // change order. If the buffer held 100 bytes with 80 in use, a write of 30 would drain the
        // 80 and gather the 30, while a write of 100 would drain them and go straight through.
        VARDOK_TRY(drain_input());
        if (data.size() >= m_in.size()) {
            return compress(data, ZSTD_e_continue);
        }
        // This fits: the buffer has just been emptied and `data` is smaller than it.
        std::memcpy(m_in.data(), data.data(), data.size());
        m_in_used = data.size();
        return ok();
    }

    Status finish() override {
        if (m_finished) {
            return fail("the zstd stream is already finished");
        }
        // Set before the work, so that after a failed finish neither another finish nor a write is
        // accepted.
        m_finished = true;
        VARDOK_TRY(drain_input());
        if (!m_started) {
            // A frame whose first compressor call is already the end would record its content size,
            // which archives do not carry: start it as an open-ended stream first.
            VARDOK_TRY(compress({}, ZSTD_e_continue));
        }
        VARDOK_TRY(compress({}, ZSTD_e_end));
        // Comes last, when the end of the frame has already been written to the sink.
        return m_sink->finish();
    }

  private:
    // Hands the gathered input to the compressor. Nothing is called when nothing is gathered: with
    // workers, a call that brings no input waits for a finished job, which would serialise them.
    Status drain_input() {
        if (m_in_used == 0) {
            return ok();
        }
        const std::span<const std::uint8_t> pending(m_in.data(), m_in_used);
        // Reset before the call; `pending` still covers the bytes, which stay in the buffer until
        // the next write.
        m_in_used = 0;
        return compress(pending, ZSTD_e_continue);
    }

    // Runs the compressor until it has met the goal of `mode`, passing each filled piece of output
    // to the sink. An empty span is allowed and still makes one call.
    Status compress(std::span<const std::uint8_t> data, ZSTD_EndDirective mode) {
        m_started = true;
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        while (true) {
            ZSTD_outBuffer out{m_out.data(), m_out.size(), 0};
            const std::size_t rc = ZSTD_compressStream2(m_cctx, &out, &in, mode);
            if (ZSTD_isError(rc)) {
                return fail(ZSTD_getErrorName(rc));
            }
            if (out.pos > 0) {
                VARDOK_TRY(m_sink->write(std::span<const std::uint8_t>(m_out.data(), out.pos)));
            }
            // When continuing, it is enough that all input was taken; zstd may hold output back
            // for later. When ending, the return value is an estimate of what is still to be
            // flushed, and only 0 means the frame is complete.
            const bool done = mode == ZSTD_e_end ? rc == 0 : in.pos == in.size;
            if (done) {
                return ok();
            }
        }
    }

    ZSTD_CCtx* m_cctx;
    std::unique_ptr<util::Writer> m_sink;
    std::vector<std::uint8_t> m_in;
    std::size_t m_in_used = 0;
    std::vector<std::uint8_t> m_out;
    // Set by the first compressor call; finish uses it to recognise a stream without any data.
    bool m_started = false;
    bool m_finished = false;
};

class ZstdDecoder final : public util::Reader {
  public:
    ZstdDecoder(ZSTD_DCtx* dctx, std::unique_ptr<util::Reader> source)
        : m_dctx(dctx), m_source(std::move(source)), m_buffer(util::k_io_buffer_size) {}
    ~ZstdDecoder() override { ZSTD_freeDCtx(m_dctx); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    // Loops until there is output, the end or an error, because 0 tells the caller that the data
    // has ended. Input that yields nothing yet, such as a header or a skippable frame, therefore
    // just leads to another round.
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (out.empty() || m_done) {
            return 0;
        }
        while (true) {
            if (m_in.pos == m_in.size && !m_eof) {
                VARDOK_TRY(refill());
            }
            if (!m_in_frame) {
                // A frame starts here: its magic number is checked whole before the decoder sees it.
                while (input_left() < k_zstd_magic_size && !m_eof) {
                    // A source may deliver a single byte at a time, so this can take several
                    // rounds.
                    VARDOK_TRY(refill());
                }
                // Running out exactly between frames is a proper end, unless the source never gave
                // a byte: even empty content is stored as a frame.
                if (input_left() == 0) {
                    if (!m_any_input) {
                        return fail(k_zstd_truncated);
                    }
                    m_done = true;
                    return 0;
                }
                // A few bytes too short to be a magic number count as a frame that was cut off.
                if (input_left() < k_zstd_magic_size) {
                    return fail(k_zstd_truncated);
                }
                if (!zstd_frame_magic_known(std::span<const std::uint8_t, k_zstd_magic_size>(
                        m_buffer.data() + m_in.pos, k_zstd_magic_size))) {
                    return fail(ZSTD_getErrorString(ZSTD_error_prefix_unknown));
                }
            }
            // Noted before the call, which moves m_in.pos.
            const bool had_input = input_left() > 0;
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(m_dctx, &o, &m_in);
            if (ZSTD_isError(rc)) {
                return fail(ZSTD_getErrorName(rc));
            }
            // 0 means that the frame is fully decoded and all its output delivered; the next round
            // or read then looks for another frame.
            m_in_frame = rc != 0;
            if (o.pos > 0) {
                return o.pos;
            }
            // The decoder can still hold output after taking the last input byte, so the end of
            // the source alone proves nothing. Only a call that had no input, gave no output and
            // left the frame open shows a cut.
            if (!had_input && m_eof && m_in_frame) {
                return fail(k_zstd_truncated);
            }
        }
    }

  private:
    std::size_t input_left() const { return m_in.size - m_in.pos; }

    // Reads more input after what is left of the buffer, which moves to its front.
    Status refill() {
        const std::size_t kept = input_left();
        if (kept > 0 && m_in.pos > 0) {
            // The two ranges may overlap, which memcpy does not allow.
            std::memmove(m_buffer.data(), m_buffer.data() + m_in.pos, kept);
        }
        // read() comes here only with fewer bytes left than a magic number has, so there is room
        // behind them and a count of 0 really is the end of the source.
        auto got = m_source->read(std::span<std::uint8_t>(m_buffer).subspan(kept));
        if (!got) {
            return fail(std::move(got).error());
        }
        // With size 100 and pos 98, two bytes are kept; if 50 more arrive, size becomes 52 and pos
        // 0.
        m_in = {m_buffer.data(), kept + *got, 0};
        // Only an empty read marks the end; a short one does not.
        m_eof = *got == 0;
        m_any_input = m_any_input || *got > 0;
        return ok();
    }

    ZSTD_DCtx* m_dctx;
    std::unique_ptr<util::Reader> m_source;
    std::vector<std::uint8_t> m_buffer;
    // Points into m_buffer; pos to size is the input not yet decoded.
    ZSTD_inBuffer m_in{nullptr, 0, 0};
    bool m_eof = false;
    bool m_any_input = false;
    bool m_in_frame = false;  // false at the start of the stream and after each complete frame
    bool m_done = false;
};

// --- gzip ----------------------------------------------------------------------------------------

class GzipEncoder final : public util::Writer {
  public:
    // Construction cannot report an error, so init must succeed before the first write. zlib's
    // state refers back to m_strm, so the object must stay at its address.
    explicit GzipEncoder(std::unique_ptr<util::Writer> sink) : m_sink(std::move(sink)), m_out(64 * 1024) {}
    ~GzipEncoder() override {
        if (m_initialised) {
            deflateEnd(&m_strm);
        }
    }
    GzipEncoder(const GzipEncoder&) = delete;
    GzipEncoder& operator=(const GzipEncoder&) = delete;

    Status init(int level) {
        // windowBits 15 + 16: a gzip header and trailer around the deflate data.
        const int rc = deflateInit2(&m_strm, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) {
            return fail(zlib_error(m_strm, rc));
        }
        // Tells the destructor that there is a zlib state to release.
        m_initialised = true;
        return ok();
    }

    // Nothing is gathered here, as deflate buffers small input itself.
    Status write(std::span<const std::uint8_t> data) override {
        if (m_finished) {
            return fail("write after the end of the gzip stream");
        }
        while (!data.empty()) {
            const std::size_t piece = std::min(data.size(), k_zlib_max_piece);
            VARDOK_TRY(deflate_some(data.first(piece), Z_NO_FLUSH));
            data = data.subspan(piece);
        }
        return ok();
    }

    Status finish() override {
        if (m_finished) {
            return fail("the gzip stream is already finished");
        }
        m_finished = true;
        VARDOK_TRY(deflate_some({}, Z_FINISH));
        return m_sink->finish();
    }

  private:
    // `data` must fit zlib's unsigned count, which write ensures by cutting pieces. The output
    // buffer is emptied into the sink each round, so it is free again for the next one.
    Status deflate_some(std::span<const std::uint8_t> data, int flush) {
        // zlib never writes through next_in; it is just not declared const.
        m_strm.next_in = const_cast<Bytef*>(data.data());
        m_strm.avail_in = static_cast<uInt>(data.size());
        while (true) {
            m_strm.next_out = m_out.data();
            m_strm.avail_out = static_cast<uInt>(m_out.size());
            const int rc = deflate(&m_strm, flush);
            // Z_BUF_ERROR only says that nothing could be done in this call, which happens when
            // the round before used up the input while exactly filling the output.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return fail(zlib_error(m_strm, rc));
            }
            const std::size_t have = m_out.size() - m_strm.avail_out;
            if (have > 0) {
                VARDOK_TRY(m_sink->write(std::span<const std::uint8_t>(m_out.data(), have)));
            }
            // A full output buffer may mean that more is waiting, so another round follows even
            // with all input taken. If that round produces nothing, avail_out is back at 65536 and
            // the loop ends. Finishing goes on until zlib reports the end of the stream.
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (m_strm.avail_in == 0 && m_strm.avail_out != 0)) {
                return ok();
            }
        }
    }

    std::unique_ptr<util::Writer> m_sink;
    std::vector<std::uint8_t> m_out;
    z_stream m_strm{};
    bool m_initialised = false;
    bool m_finished = false;
};

class GzipDecoder final : public util::Reader {
  public:
    explicit GzipDecoder(std::unique_ptr<util::Reader> source)
        : m_source(std::move(source)), m_buffer(util::k_io_buffer_size) {}
    ~GzipDecoder() override {
        if (m_initialised) {
            inflateEnd(&m_strm);
        }
    }
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    Status init() {
        // windowBits 15 + 16: gzip members only (no zlib or raw deflate data).
        const int rc = inflateInit2(&m_strm, 15 + 16);
        if (rc != Z_OK) {
            return fail(zlib_error(m_strm, rc));
        }
        m_initialised = true;
        return ok();
    }

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (out.empty() || m_done) {
            return 0;
        }
        // avail_out is an unsigned int; a larger buffer is simply filled in part.
        out = out.first(std::min(out.size(), k_zlib_max_piece));
        while (true) {
            VARDOK_TRY(fill_if_empty());
            if (!m_in_member) {
                // Between members: the end of the data, or the start of another member.
                if (m_strm.avail_in == 0) {
                    // An empty source is an error, since even empty content has a gzip header and
                    // trailer.
                    if (!m_any_member) {
                        return fail(k_gzip_truncated);
                    }
                    m_done = true;
                    return 0;
                }
                if (m_any_member) {
                    // Prepares the state for the next header but leaves next_in and avail_in
                    // alone, so input already buffered behind the last member is not lost. The
                    // first member uses the state as init left it.
                    inflateReset(&m_strm);
                }
                m_in_member = true;
                m_any_member = true;
            }
            m_strm.next_out = out.data();
            m_strm.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&m_strm, Z_NO_FLUSH);
            const std::size_t produced = out.size() - m_strm.avail_out;
            // zlib reports this only after the member's checksum and length have matched its
            // trailer.
            if (rc == Z_STREAM_END) {
                m_in_member = false;
            } else if (rc == Z_BUF_ERROR) {
                // No progress without more input: at the end of the data the member is cut short.
                if (m_strm.avail_in == 0 && m_eof) {
                    return fail(k_gzip_truncated);
                }
            } else if (rc != Z_OK) {
                // Bytes after a member that do not start another one end here as well, with zlib's
                // header error.
                return fail(zlib_error(m_strm, rc));
            }
            // Output is returned even if the member ended in this call; m_in_member carries that
            // over to the next read.
            if (produced > 0) {
                return produced;
            }
        }
    }

  private:
    // Refills only an empty buffer. Nothing has to be moved to the front as in the zstd decoder,
    // because inflate keeps a partly read header in its own state.
    Status fill_if_empty() {
        if (m_strm.avail_in > 0 || m_eof) {
            return ok();
        }
        auto got = m_source->read(m_buffer);
        if (!got) {
            return fail(std::move(got).error());
        }
        m_strm.next_in = m_buffer.data();
        m_strm.avail_in = static_cast<uInt>(*got);
        m_eof = *got == 0;
        return ok();
    }

    std::unique_ptr<util::Reader> m_source;
    std::vector<std::uint8_t> m_buffer;
    z_stream m_strm{};
    bool m_initialised = false;
    bool m_eof = false;
    bool m_in_member = false;
    bool m_any_member = false;
    bool m_done = false;
};

}  // namespace

// The number is stored with its lowest byte first: 28 B5 2F FD gives 0xFD2FB528, the mark of a
// normal frame. Skippable frames have sixteen marks, 0x184D2A50 to 0x184D2A5F, so the mask drops
// the lowest four bits.
bool zstd_frame_magic_known(std::span<const std::uint8_t, k_zstd_magic_size> magic) {
    const std::uint32_t value = std::uint32_t{magic[0]} | std::uint32_t{magic[1]} << 8 |
                                std::uint32_t{magic[2]} << 16 | std::uint32_t{magic[3]} << 24;
    return value == ZSTD_MAGICNUMBER || (value & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

// 25 becomes 19 and -3 becomes 1; without a level the default is used as it is.
int clamp_zstd_level(std::optional<int> level) {
    return level ? std::clamp(*level, 1, 19) : k_zstd_default_level;
}

// 12 becomes 9, while 0 stays: it is a valid level that stores the data uncompressed.
int clamp_gzip_level(std::optional<int> level) {
    return level ? std::clamp(*level, 0, 9) : k_gzip_default_level;
}

// 0 means no worker threads, so compression runs in the calling thread; a processor count of 0 is
// treated like 1.
int zstd_worker_count(unsigned processors) {
    if (processors <= 1) {
        return 0;
    }
    return static_cast<int>(std::min<unsigned>(processors, k_zstd_max_workers));
}

Result<std::unique_ptr<util::Writer>> zstd_encoder_new(std::unique_ptr<util::Writer> sink,
                                                       const ZstdSettings& settings) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (cctx == nullptr) {
        return fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
    }
    // From here the encoder owns the context, so an early return below frees it together with the
    // sink. `cctx` stays usable as long as the encoder lives.
    auto encoder = std::make_unique<ZstdEncoder>(cctx, std::move(sink));
    auto set = [&](ZSTD_cParameter parameter, int value) -> Status {
        const std::size_t rc = ZSTD_CCtx_setParameter(cctx, parameter, value);
        if (ZSTD_isError(rc)) {
            return fail(ZSTD_getErrorName(rc));
        }
        return ok();
    };
    // Parameters take effect when a frame starts, so all of them are set before the first write.
    VARDOK_TRY(set(ZSTD_c_compressionLevel, settings.level));
    if (settings.workers > 0) {
        VARDOK_TRY(set(ZSTD_c_nbWorkers, settings.workers));
    }
    if (settings.long_distance) {
        VARDOK_TRY(set(ZSTD_c_enableLongDistanceMatching, 1));
        // The decoding side has to allow a window this large, so k_zstd_max_window_log must not be
        // smaller.
        VARDOK_TRY(set(ZSTD_c_windowLog, k_zstd_long_window_log));
    }
    // Off by default in zstd; the checksum at the end of the frame lets the decoder notice damaged
    // content.
    VARDOK_TRY(set(ZSTD_c_checksumFlag, 1));
    return std::unique_ptr<util::Writer>(std::move(encoder));
}

Result<std::unique_ptr<util::Writer>> gzip_encoder_new(std::unique_ptr<util::Writer> sink, int level) {
    auto encoder = std::make_unique<GzipEncoder>(std::move(sink));
    // `level` is passed on unclamped; one that zlib does not accept comes back as an error, and
    // the sink is destroyed with the encoder.
    VARDOK_TRY(encoder->init(level));
    return std::unique_ptr<util::Writer>(std::move(encoder));
}

Result<std::unique_ptr<util::Reader>> zstd_decoder_new(std::unique_ptr<util::Reader> source) {
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (dctx == nullptr) {
        return fail(ZSTD_getErrorString(ZSTD_error_memory_allocation));
    }
    auto decoder = std::make_unique<ZstdDecoder>(dctx, std::move(source));
    // A frame header names the window its decoder must keep in memory. This caps that demand: a
    // frame asking for more makes read fail.
    const std::size_t rc = ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, k_zstd_max_window_log);
    if (ZSTD_isError(rc)) {
        return fail(ZSTD_getErrorName(rc));
    }
    return std::unique_ptr<util::Reader>(std::move(decoder));
}

Result<std::unique_ptr<util::Reader>> gzip_decoder_new(std::unique_ptr<util::Reader> source) {
    auto decoder = std::make_unique<GzipDecoder>(std::move(source));
    // Nothing is read from the source yet, so data that is not gzip shows only at the first read.
    VARDOK_TRY(decoder->init());
    return std::unique_ptr<util::Reader>(std::move(decoder));
}

}  // namespace vardok::crypto
