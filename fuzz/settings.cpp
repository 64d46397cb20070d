// The settings file.
#include "core/config/config.hpp"
#include "fuzz/fuzz_support.hpp"

// Only a crash or a sanitizer report matters here; parse errors are ignored.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::config::parse_config(vardok::fuzz::as_text(data, size));
    return 0;
}
