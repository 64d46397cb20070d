#include "core/crypto/key_file.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <system_error>

#include "core/crypto/digest.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/random.hpp"
#include "platform/secret_file.hpp"

namespace vardok::crypto {
namespace {

// Length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence, so that a
// block boundary never splits a character when the file is checked piece by piece.
std::size_t complete_prefix(std::string_view bytes) {
    const std::size_t n = bytes.size();
    // A sequence is at most 4 bytes: look back at most 3 bytes for its lead byte.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto c = static_cast<std::uint8_t>(bytes[n - back]);
        if ((c & 0xC0) != 0x80) {
            std::size_t need = 1;
            if ((c & 0xE0) == 0xC0) {
                need = 2;
            } else if ((c & 0xF0) == 0xE0) {
                need = 3;
            } else if ((c & 0xF8) == 0xF0) {
                need = 4;
            }
            return need > back ? n - back : n;
        }
    }
    return n;
}

// Wipes a string that held key material before it is released.
void wipe(std::string& s) noexcept {
    if (!s.empty()) {
        OPENSSL_cleanse(s.data(), s.size());
    }
    s.clear();
}

}  // namespace

Result<std::string> read_secret_line(const std::filesystem::path& path) {
    auto file = platform::File::open_read(path);
    if (!file) {
        return fail(file.error());
    }

    // The file is read in blocks: only the first line is kept, the rest is only checked to be UTF-8,
    // so a key file pointed at something large costs no memory.
    std::string line;
    std::string pending;  // bytes not yet checked (a split character at a block end)
    bool line_done = false;
    std::array<std::uint8_t, 16 * 1024> block{};
    while (true) {
        auto got = file->read(block);
        if (!got) {
            wipe(line);
            wipe(pending);
            return fail(got.error());
        }
        if (*got == 0) {
            break;
        }
        pending.append(reinterpret_cast<const char*>(block.data()), *got);
        const std::size_t usable = complete_prefix(pending);
        const std::string_view checked(pending.data(), usable);
        if (!util::is_valid_utf8(checked)) {
            break;
        }
        if (!line_done) {
            const std::size_t lf = checked.find('\n');
            line.append(checked.substr(0, lf));
            line_done = lf != std::string_view::npos;
        }
        pending.erase(0, usable);
    }
    OPENSSL_cleanse(block.data(), block.size());
    if (!util::is_valid_utf8(pending)) {
        wipe(line);
        wipe(pending);
        return fail("stream did not contain valid UTF-8");
    }
    if (!line_done) {
        line.append(pending);
    }
    wipe(pending);
    return line;
}

Result<std::string> read_key_file(const std::filesystem::path& path) {
    const std::string shown = path.string();
    auto read = read_secret_line(path);
    if (!read) {
        return fail(tf("crypto.key_unreadable", {{"path", shown}, {"error", read.error()}}));
    }
    std::string line = std::move(*read);

    // The line end and any further carriage returns (a line ending in CR CR LF loses both) go;
    // nothing else is trimmed.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    if (util::code_point_count(line) < k_min_passphrase_chars) {
        wipe(line);
        return fail(tf("crypto.key_too_short", {{"path", shown}}));
    }
    return line;
}

void wipe_secret(std::string& secret) noexcept {
    wipe(secret);
}

Result<std::string> read_secret_file(const std::filesystem::path& path) {
    auto read = read_secret_line(path);
    if (!read) {
        return fail(path.string() + ": " + read.error());
    }
    std::string line = std::move(*read);
    const std::string_view trimmed = util::trim(line);
    std::string secret(trimmed);
    wipe(line);
    return secret;
}

Status create_key_file(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(path, error))) {
        return fail(tf("cli.config_exists", {{"path", path.string()}}));
    }

    std::array<std::uint8_t, 32> key{};
    VARDOK_TRY(platform::random_bytes(key));
    const std::string text = hex_lower(key) + '\n';
    OPENSSL_cleanse(key.data(), key.size());

    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) {
            if (error.category() == std::system_category() || error.category() == std::generic_category()) {
                return fail(platform::os_error_text(error.value()));
            }
            return fail(error.message());
        }
    }
    if (auto written = platform::create_secret_file(path, text); !written) {
        return fail(path.string() + ": " + written.error());
    }
    return ok();
}

}  // namespace vardok::crypto
