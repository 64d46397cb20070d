#pragma once
// The console page's files, compiled into the program when it is built (cmake/embed_page_assets.cpp
// writes the table; each program links exactly one table through embedded_assets()).
//
// clang-format off
//   entry         path        "/" and the file name, e.g. "/index.html"
//                 stored      the whole file as one brotli stream
//                 size        the file's own size in bytes (what is served)
//   script hash   kind        script or style
//                 source      "'sha256-" base64(SHA-256 of the file's bytes) "'"; one per ".js" file
//   page hashes   path        an HTML file's path
//                 hashes      its inline scripts and style elements (none for the console's page)
// clang-format on
//
// The table is constant data, read from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace vardok::console::ui {

enum class HashKind : std::uint8_t { script, style };

struct ScriptHash {
    HashKind kind;
    std::string_view source;
};

struct Asset {
    std::string_view path;
    std::span<const unsigned char> stored;
    std::size_t size;
};

struct PageHashes {
    std::string_view path;
    std::span<const ScriptHash> hashes;
};

struct AssetTable {
    std::span<const Asset> entries;
    std::span<const ScriptHash> script_hashes;
    std::span<const PageHashes> page_hashes;
};

// The table compiled into this program.
[[nodiscard]] const AssetTable& embedded_assets();

// The entry stored under `path` (with its leading "/"), or null.
[[nodiscard]] const Asset* find_asset(const AssetTable& table, std::string_view path);

// The inline hashes of the HTML file at `path`; empty for any other path.
[[nodiscard]] std::span<const ScriptHash> page_hashes(const AssetTable& table, std::string_view path);

// The served bytes of `asset`. Fails when the stored stream does not decode to exactly the
// recorded size (the output never grows beyond it).
[[nodiscard]] Result<std::string> asset_bytes(const Asset& asset);

// The media type a response gives for `path`, by its extension; texts carry charset=utf-8.
[[nodiscard]] std::string_view media_type(std::string_view path);

}  // namespace vardok::console::ui
