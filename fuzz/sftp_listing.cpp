// The output of the SFTP client's listing command.
#include "core/remote/sftp_store.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)vardok::remote::parse_sftp_listing(vardok::fuzz::as_text(data, size));
    return 0;
}
