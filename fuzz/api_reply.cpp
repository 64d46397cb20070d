// The client's reader of the management interface's replies.
#include "core/api/client.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::api::parse_client_reply(vardok::fuzz::as_text(data, size));
    return 0;
}
