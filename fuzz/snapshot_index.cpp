// A deduplicated snapshot's index, after decoding.
#include "core/repo/index.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::repo::index_from_json(vardok::fuzz::as_text(data, size));
    return 0;
}
