// Schedule expressions and the search for the next run.
#include "core/schedule/schedule.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::schedule::parse_schedule(vardok::fuzz::as_text(data, size));
    return 0;
}
