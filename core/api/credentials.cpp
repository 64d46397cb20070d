/*
 * Keeps the management interface's bearer token and its certificate with key on disk, and converts
 * certificate fingerprints between the form compared and the form shown. Both loaders use what the
 * files hold and otherwise generate new values, which replace_secret_file puts in place by a
 * rename. The TLS loader then reads the files back even when it has just written them, so new and
 * old pairs pass the same checks. The fingerprint it returns is the one a client pins.
 */
#include "core/api/credentials.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/crypto/digest.hpp"
#include "core/job/host.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/random.hpp"
#include "platform/read_file.hpp"
#include "platform/secret_file.hpp"

namespace vardok::api {

namespace {

// Counted after trimming: a stored token of 31 bytes is replaced by a new one.
constexpr std::size_t k_min_token_bytes = 32;
// Written as 64 hex digits, so a generated token meets k_min_token_bytes at the next load.
constexpr std::size_t k_token_random_bytes = 32;
// A larger token file is refused rather than read in part (a token cut short would not be the one
// that clients reading the whole file send).
constexpr std::size_t k_max_token_file = 1024 * 1024;
constexpr std::size_t k_max_der_file = 64 * 1024;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string error_of(const std::error_code& error) {
    return platform::os_error_text(error.value());
}

// Writes `data` as the whole content of `path` with owner-only rights: a new temporary sibling,
// then a rename over the target.
Status replace_secret_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 8> random{};
    VARDOK_TRY(platform::random_bytes(random));
    std::filesystem::path temporary = path;
    // Appends to the file name rather than adding a folder level: "api.token" becomes
    // "api.token.", 16 hex digits and ".tmp". Staying in the target's folder lets the rename work
    // without crossing file systems, and the random part keeps two writers apart.
    temporary += "." + crypto::hex_lower(random) + ".tmp";
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    VARDOK_TRY(platform::create_secret_file(temporary, text));
    // On failure the old target is untouched. The temporary file holds a secret, so it is removed,
    // and an error from that removal is dropped in favour of the rename's own.
    if (auto renamed = platform::rename_file(temporary, path); !renamed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return renamed;
    }
    // The new content is already in place here, so a failed sync doesn't fail the call. A bare
    // file name has no parent path to sync.
    if (path.has_parent_path()) {
        (void)platform::sync_folder(path.parent_path());
    }
    return ok();
}

Result<std::vector<std::uint8_t>> read_der(const std::filesystem::path& path) {
    // One byte more than allowed is requested so that a file that is too long can be told from one
    // that just fits: 65536 bytes pass, while a longer file yields 65537 and is refused instead of
    // being cut short.
    auto text_got = platform::read_file_start(path, k_max_der_file + 1);
    if (!text_got) {
        return fail(std::move(text_got).error());
    }
    const std::string text = std::move(*text_got);
    if (text.size() > k_max_der_file) {
        return fail(platform::os_error_text(EFBIG));
    }
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

// Hashes the whole DER encoding into 64 lower-case hex digits, already the form
// normalize_fingerprint produces.
std::string cert_fingerprint(std::span<const std::uint8_t> der) {
    return crypto::hex_lower(crypto::sha256(der));
}

// Keeps hex digits wherever they stand and drops the rest, so "AB:cd 12" becomes "abcd12". The
// length isn't checked, and text without a hex digit gives an empty string. Letters of a label
// count too: "SHA256:" would leave "a256" in front.
std::string normalize_fingerprint(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_hex_digit(c)) {
            out += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return out;
}

std::string format_fingerprint(std::string_view fingerprint) {
    const std::string digits = normalize_fingerprint(fingerprint);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A colon goes before each even index except 0, so "ab12cd" becomes "AB:12:CD". Because
        // the input is normalised first, text that already has colons comes out the same.
        if (i > 0 && i % 2 == 0) {
            out += ':';
        }
        const char c = digits[i];
        out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// A blank setting counts as absent, so callers need to test only for nullopt.
std::optional<std::string> setting_text(const std::optional<std::string>& setting) {
    if (!setting) {
        return std::nullopt;
    }
    const std::string_view trimmed = util::trim(*setting);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return std::string(trimmed);
}

Result<std::string> load_or_create_api_token(const std::filesystem::path& state_dir,
                                             const std::optional<std::filesystem::path>& token_file) {
    const std::filesystem::path path = token_file ? *token_file : state_dir / "api.token";
    auto text = platform::read_file_start(path, k_max_token_file + 1);
    // Returns before the fallback below, so an oversized file is reported and left as it is, not
    // overwritten with a new token.
    if (text && text->size() > k_max_token_file) {
        return fail(platform::os_error_text(EFBIG));
    }
    // A file that can't be read, isn't valid UTF-8 or holds too short a token falls through to
    // generation and is replaced. Clients then need the new token.
    if (text && util::is_valid_utf8(*text)) {
        const std::string_view token = util::trim(*text);
        if (token.size() >= k_min_token_bytes) {
            return std::string(token);
        }
    }
    std::array<std::uint8_t, k_token_random_bytes> random{};
    VARDOK_TRY(platform::random_bytes(random));
    const std::string token = crypto::hex_lower(random);
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return fail(error_of(error));
        }
    }
    VARDOK_TRY(replace_secret_file(path, crypto::as_bytes(token)));
    return token;
}

Result<ApiTls> load_or_create_api_tls(const std::filesystem::path& state_dir) {
    std::error_code error;
    std::filesystem::create_directories(state_dir, error);
    if (error) {
        return fail(state_dir.string() + ": " + error_of(error));
    }
    const auto cert_path = state_dir / "api-cert.der";
    const auto key_path = state_dir / "api-key.der";
    std::error_code cert_error;
    std::error_code key_error;
    // symlink_status doesn't follow links, so a link whose target is gone counts as present:
    // read_der then reports the error and the link isn't replaced.
    const bool have_cert = std::filesystem::exists(std::filesystem::symlink_status(cert_path, cert_error));
    const bool have_key = std::filesystem::exists(std::filesystem::symlink_status(key_path, key_error));
    // A certificate fits only its own key, so one missing file means making both again. This also
    // repairs a first creation that stopped between the two writes.
    if (!have_cert || !have_key) {
        auto made_got = generate_api_certificate(job::host_name());
        if (!made_got) {
            return fail(std::move(made_got).error());
        }
        const CertificateDer made = std::move(*made_got);
        VARDOK_TRY(replace_secret_file(key_path, made.key));
        VARDOK_TRY(replace_secret_file(cert_path, made.certificate));
    }
    auto certificate_got = read_der(cert_path);
    if (!certificate_got) {
        return fail(std::move(certificate_got).error());
    }
    const std::vector<std::uint8_t> certificate = std::move(*certificate_got);
    auto key_got = read_der(key_path);
    if (!key_got) {
        return fail(std::move(key_got).error());
    }
    const std::vector<std::uint8_t> key = std::move(*key_got);
    auto config_got = TlsServerConfig::from_der(certificate, key);
    if (!config_got) {
        return fail(std::move(config_got).error());
    }
    TlsServerConfig config = std::move(*config_got);
    // Computed from the same bytes that from_der received, so the fingerprint belongs to the
    // certificate in this configuration.
    return ApiTls{cert_fingerprint(certificate), std::move(config)};
}

}  // namespace vardok::api
