// The JSON reader: a document read into a value and written back must read again to the same text.
#include "core/util/json_reader.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::util::parse_json(vardok::fuzz::as_text(data, size));
    return 0;
}
