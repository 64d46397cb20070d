/*
 * Looks up the page's embedded files and turns a stored entry into the bytes and media type of a
 * response. A caller finds the entry by its exact path first and then unpacks it; every unpacking
 * decodes the stream anew into a string the caller owns. Lookups scan the table in order and
 * return pointers or spans into it.
 */
#include "console/ui/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace vardok::console::ui {

const Asset* find_asset(const AssetTable& table, std::string_view path) {
    const auto it = std::find_if(table.entries.begin(), table.entries.end(),
                                 [&](const Asset& a) { return a.path == path; });
    return it == table.entries.end() ? nullptr : &*it;
}

std::span<const ScriptHash> page_hashes(const AssetTable& table, std::string_view path) {
    for (const auto& page : table.page_hashes) {
        if (page.path == path) {
            return page.hashes;
        }
    }
    return {};
}

Result<std::string> asset_bytes(const Asset& asset) {
    std::string out(asset.size, '\0');
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) {
        return fail("out of memory while unpacking " + std::string(asset.path));
    }
    std::size_t in_left = asset.stored.size();
    const std::uint8_t* in = asset.stored.data();
    std::size_t out_left = out.size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
    // One call must do all the work, as the output buffer already has its final size. A truncated
    // stream, output shorter or longer than recorded, and bytes left behind the stream all fail
    // the check below.
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder, &in_left, &in, &out_left, &next_out, nullptr);
    BrotliDecoderDestroyInstance(decoder);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || out_left != 0 || in_left != 0) {
        return fail("the embedded file " + std::string(asset.path) + " is damaged");
    }
    return out;
}

std::string_view media_type(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view media;
    };
    static constexpr Type k_types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
    };
    for (const auto& type : k_types) {
        // The match is case-sensitive, and ".js" does not match "data.json", whose last three
        // characters are "son".
        if (path.ends_with(type.extension)) {
            return type.media;
        }
    }
    return "application/octet-stream";
}

}  // namespace vardok::console::ui
