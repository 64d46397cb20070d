// Build tool: compiles the console page's files into a C++ source holding the embedded asset
// table (console/ui/assets.hpp).
//
//   embed_page_assets OUT FILE...
//
// Each FILE is stored under "/" and its file name, compressed with brotli as one stream (quality
// 11, window 22). For every script (".js") the SHA-256 of its bytes goes into the script hash
// list as 'sha256-<base64>'; every HTML file gets the hashes of its inline scripts (a <script>
// element without a src attribute) and inline style elements. The output is only rewritten when
// it changes, so that an unchanged page rebuilds nothing.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/digest.hpp"
#include "core/util/base64.hpp"

namespace {

struct InlineHash {
    bool script = true;
    std::string source;  // 'sha256-...'
};

std::string hash_source(std::string_view bytes) {
    const auto digest = vardok::crypto::sha256(vardok::crypto::as_bytes(bytes));
    const std::string raw(reinterpret_cast<const char*>(digest.data()), digest.size());
    return "'sha256-" + vardok::util::base64_encode(raw) + "'";
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The inline scripts and style elements of an HTML text. A plain scan, enough for the page we
// write ourselves: the element's opening tag, then its text up to the matching end tag.
std::vector<InlineHash> inline_hashes(const std::string& html) {
    std::vector<InlineHash> out;
    const std::string folded = lower(html);
    for (const bool script : {true, false}) {
        const std::string open = script ? "<script" : "<style";
        const std::string close = script ? "</script" : "</style";
        std::size_t pos = 0;
        while ((pos = folded.find(open, pos)) != std::string::npos) {
            const std::size_t after = pos + open.size();
            if (after >= folded.size()) {
                break;
            }
            const char next = folded[after];
            if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '/') {
                pos = after;
                continue;
            }
            const std::size_t tag_end = folded.find('>', after);
            if (tag_end == std::string::npos) {
                break;
            }
            const std::string_view tag(folded.data() + after, tag_end - after);
            const std::size_t end = folded.find(close, tag_end + 1);
            if (end == std::string::npos) {
                break;
            }
            const bool external = script && (tag.find(" src=") != std::string_view::npos ||
                                             tag.find("\tsrc=") != std::string_view::npos ||
                                             tag.find("\nsrc=") != std::string_view::npos);
            if (!external) {
                out.push_back(
                    {script, hash_source(std::string_view(html).substr(tag_end + 1, end - tag_end - 1))});
            }
            pos = end + close.size();
        }
    }
    return out;
}

bool read_file(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return !in.bad();
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                              reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
        return {};
    }
    out.resize(size);
    return out;
}

std::string byte_array(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 5 + bytes.size() / 16 + 8);
    char cell[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "0x%02x,", static_cast<unsigned char>(bytes[i]));
        out += cell;
        if (i % 16 == 15) {
            out += '\n';
        }
    }
    return out + "0x00";
}

std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: embed_page_assets OUT FILE...\n";
        return 2;
    }
    const std::filesystem::path out_path = argv[1];
    std::vector<std::filesystem::path> files(argv + 2, argv + argc);
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });

    std::string arrays;
    std::string entries;
    std::string script_hashes;
    std::string page_hashes;
    std::string page_lists;
    std::size_t index = 0;
    for (const auto& file : files) {
        std::string bytes;
        if (!read_file(file, bytes)) {
            std::cerr << "embed_page_assets: cannot read " << file.string() << "\n";
            return 1;
        }
        const std::string packed = compress(bytes);
        if (packed.empty() && !bytes.empty()) {
            std::cerr << "embed_page_assets: cannot compress " << file.string() << "\n";
            return 1;
        }
        const std::string name = "/" + file.filename().string();
        const std::string ext = lower(file.extension().string());
        arrays +=
            "const unsigned char k_asset_" + std::to_string(index) + "[] = {\n" + byte_array(packed) + "};\n";
        entries += "    {" + literal(name) + ", {k_asset_" + std::to_string(index) + ", " +
                   std::to_string(packed.size()) + "}, " + std::to_string(bytes.size()) + "},\n";
        if (ext == ".js") {
            script_hashes += "    {HashKind::script, " + literal(hash_source(bytes)) + "},\n";
        }
        if (ext == ".html" || ext == ".htm") {
            const auto found = inline_hashes(bytes);
            std::string list;
            for (const auto& h : found) {
                list += "    {" + std::string(h.script ? "HashKind::script" : "HashKind::style") + ", " +
                        literal(h.source) + "},\n";
            }
            const std::string list_name = "k_inline_" + std::to_string(index);
            if (list.empty()) {
                page_lists += "const ScriptHash* const " + list_name + " = nullptr;\n";
                page_hashes += "    {" + literal(name) + ", {" + list_name + ", 0}},\n";
            } else {
                page_lists += "const ScriptHash " + list_name + "[] = {\n" + list + "};\n";
                page_hashes += "    {" + literal(name) + ", " + list_name + "},\n";
            }
        }
        ++index;
    }

    std::string body = "// Generated at build time from the console page's files. Do not edit.\n";
    body += "#include \"console/ui/assets.hpp\"\n\nnamespace vardok::console::ui {\nnamespace {\n\n";
    body += arrays;
    body += "\nconst Asset k_entries[] = {\n" + entries + "};\n";
    body += script_hashes.empty() ? "const ScriptHash* const k_script_hashes = nullptr;\n"
                                  : "const ScriptHash k_script_hashes[] = {\n" + script_hashes + "};\n";
    body += page_lists;
    body += page_hashes.empty() ? "const PageHashes* const k_page_hashes = nullptr;\n"
                                : "const PageHashes k_page_hashes[] = {\n" + page_hashes + "};\n";
    body += "\n}  // namespace\n\nconst AssetTable& embedded_assets() {\n";
    body += "    static const AssetTable table{\n";
    body += "        {k_entries, " + std::to_string(files.size()) + "},\n";
    body += "        {k_script_hashes, " +
            std::string(script_hashes.empty() ? "0" : "std::size(k_script_hashes)") + "},\n";
    body += "        {k_page_hashes, " + std::string(page_hashes.empty() ? "0" : "std::size(k_page_hashes)") +
            "}};\n";
    body += "    return table;\n}\n\n}  // namespace vardok::console::ui\n";

    std::string old;
    if (read_file(out_path, old) && old == body) {
        return 0;
    }
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out << body;
    out.close();
    if (!out) {
        std::cerr << "embed_page_assets: cannot write " << out_path.string() << "\n";
        return 1;
    }
    return 0;
}
