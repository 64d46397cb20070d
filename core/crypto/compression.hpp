#pragma once
// Compression streams of archives: a zstd frame or a gzip member written into a writer, and the
// decoders that read them back.
//
// The decoders report a stream that ends before its frame or member is complete (an empty stream
// included) as an error: the libraries only say "more input needed", and a cut archive must not
// read as a short but valid one. Concatenated frames or members are read one after another, as
// the zstd and gzip programs do; bytes after the last one that are not another frame or member are
// an error. Every frame must begin with the magic number of the current format or of a skippable
// frame (zstd_frame_magic_known): libzstd also decodes the legacy formats of its early versions,
// which nothing here writes and whose frames it takes as complete when they are cut short.
//
// Errors are the library's own texts (zstd's error names, zlib's messages) or the texts below.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::crypto {

inline constexpr int k_zstd_default_level = 3;
inline constexpr int k_gzip_default_level = 6;
inline constexpr int k_zstd_max_workers = 8;
inline constexpr int k_zstd_long_window_log = 27;
inline constexpr int k_zstd_max_window_log = 31;

// The job's zstd level clamped to 1..19; 3 when absent.
[[nodiscard]] int clamp_zstd_level(std::optional<int> level);

// The job's gzip level clamped to 0..9; 6 when absent.
[[nodiscard]] int clamp_gzip_level(std::optional<int> level);

// zstd worker threads for a machine with `processors` processors: none (0) for one processor or
// fewer, else min(processors, 8).
[[nodiscard]] int zstd_worker_count(unsigned processors);

struct ZstdSettings {
    int level = k_zstd_default_level;  // already clamped
    int workers = 0;                   // 0: compress on the calling thread
    bool long_distance = false;        // long-distance matching with window log 27
};

// A writer that compresses everything written into one zstd frame with a content checksum and no
// content size. Parameters are set in this order: level, worker count (only when workers > 0),
// long-distance matching and window log 27 (only with long_distance), checksum; a refusal fails
// with zstd's error name. The worker threads belong to the compressor and are joined when it is
// dropped; all calls still come from one thread. finish() ends the frame and finishes `sink`.
[[nodiscard]] Result<std::unique_ptr<util::Writer>> zstd_encoder_new(std::unique_ptr<util::Writer> sink,
                                                                     const ZstdSettings& settings);

// A writer that compresses everything written into one gzip member (RFC 1952, default header) at
// `level` (already clamped). finish() writes the trailer and finishes `sink`.
[[nodiscard]] Result<std::unique_ptr<util::Writer>> gzip_encoder_new(std::unique_ptr<util::Writer> sink,
                                                                     int level);

// The size of a zstd frame's magic number, the first bytes of every frame.
inline constexpr std::size_t k_zstd_magic_size = 4;

// Whether a zstd frame that begins with `magic` is one that the decoders here read: a frame of the
// current format (28 b5 2f fd) or a skippable frame (50..5f 2a 4d 18). The chunk decoder uses it
// too, so that both refuse the same frames.
[[nodiscard]] bool zstd_frame_magic_known(std::span<const std::uint8_t, k_zstd_magic_size> magic);

// A reader of zstd frames from `source`, accepting windows up to 2^31 bytes.
// A stream cut short fails with "unexpected end of zstd data"; a frame with another magic number
// fails with zstd's "Unknown frame descriptor".
[[nodiscard]] Result<std::unique_ptr<util::Reader>> zstd_decoder_new(std::unique_ptr<util::Reader> source);

// A reader of gzip members from `source`. A stream cut short fails with "unexpected end of gzip data".
[[nodiscard]] Result<std::unique_ptr<util::Reader>> gzip_decoder_new(std::unique_ptr<util::Reader> source);

}  // namespace vardok::crypto
