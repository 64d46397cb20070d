// A backup's manifest (sidecar or the archive's own entry).
#include "core/archive/manifest.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::archive::manifest_from_json(vardok::fuzz::as_text(data, size));
    return 0;
}
