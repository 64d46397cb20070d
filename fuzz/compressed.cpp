// Compressed archive bodies: the zstd and the gzip decoder read to the end (the first byte picks).
#include "core/crypto/compression.hpp"
#include "core/util/io.hpp"
#include "fuzz/fuzz_support.hpp"

#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto source = std::make_unique<vardok::util::SpanReader>(vardok::fuzz::as_bytes(data + 1, size - 1));
    auto decoder = (data[0] & 1) ? vardok::crypto::gzip_decoder_new(std::move(source))
                                 : vardok::crypto::zstd_decoder_new(std::move(source));
    if (!decoder) return 0;
    std::vector<std::uint8_t> out;
    (void)vardok::util::read_to_end(**decoder, out, 16u << 20);
    return 0;
}
