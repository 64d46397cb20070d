// A message catalogue (core/i18n/lang/*.toml).
#include "core/i18n/catalogue.hpp"
#include "fuzz/fuzz_support.hpp"

// The result is dropped, so a refused catalogue is as good as an accepted one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::i18n::parse_catalogue(vardok::fuzz::as_text(data, size));
    return 0;
}
