// Glob patterns: the input is a pattern, a NUL byte and a path to match against it.
#include "core/util/glob.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = vardok::fuzz::as_text(data, size);
    const auto nul = text.find('\0');
    const auto pattern = text.substr(0, nul);
    const auto path = nul == std::string_view::npos ? std::string_view{} : text.substr(nul + 1);
    for (const bool fold : {false, true}) {
        auto glob = vardok::util::Glob::compile(pattern, {.case_insensitive = fold});
        if (glob) (void)glob->matches(path);
    }
    return 0;
}
