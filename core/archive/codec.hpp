#pragma once
// The compression of an archive, as its file name carries it.

#include <string_view>

namespace vardok::archive {

// In this order: zstd, gzip, none. A deduplicated snapshot always carries none in its name (its
// chunks have their own compression).
enum class Codec { zstd, gzip, none };

// The archive extension of a codec: ".tar.zst", ".tar.gz", ".tar".
[[nodiscard]] constexpr std::string_view codec_extension(Codec codec) {
    switch (codec) {
        case Codec::zstd:
            return ".tar.zst";
        case Codec::gzip:
            return ".tar.gz";
        case Codec::none:
            return ".tar";
    }
    return ".tar";
}

}  // namespace vardok::archive
