// Chunk containers of a repository, without a key and with the fixtures' key (bytes 0x00..0x1f),
// at the data chunks' bound and at a small one.
#include "core/repo/chunk.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vardok::repo::ChunkKey key = [] {
        vardok::repo::ChunkKey k{};
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
        return k;
    }();
    const auto bytes = vardok::fuzz::as_bytes(data, size);
    vardok::repo::ChunkSettings plain;
    vardok::repo::ChunkSettings sealed;
    sealed.cipher = &key;
    for (const auto* settings : {&plain, &sealed}) {
        auto big = vardok::repo::decode_chunk(*settings, bytes);
        auto small = vardok::repo::decode_chunk(*settings, bytes, 4096);
        // The answer may not depend on the bound while the result fits in both.
        if (big && big->size() <= 4096 && !small) __builtin_trap();
        if (small && (!big || *small != *big)) __builtin_trap();
    }
    return 0;
}
