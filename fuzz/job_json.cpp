// A job in its JSON form (the management interface and the console send it).
#include "core/config/job_json.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::config::job_from_json(vardok::fuzz::as_text(data, size));
    return 0;
}
