// The tar reader over a plain stream: every member is listed and its data read through.
#include "core/archive/tar_reader.hpp"
#include "core/util/io.hpp"
#include "fuzz/fuzz_support.hpp"

#include <array>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vardok::archive::TarReader reader(std::make_unique<vardok::util::SpanReader>(vardok::fuzz::as_bytes(data, size)));
    std::array<std::uint8_t, 4096> buffer{};
    for (int members = 0; members < 10000; ++members) {
        auto member = reader.next();
        if (!member || *member == nullptr) break;
        for (;;) {
            auto got = reader.read(buffer);
            if (!got || *got == 0) break;
        }
    }
    return 0;
}
