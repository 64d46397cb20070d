// state.json.
#include "core/state/state.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::state::parse_state(vardok::fuzz::as_text(data, size));
    // libFuzzer expects 0 here, also for input that the parser refused.
    return 0;
}
