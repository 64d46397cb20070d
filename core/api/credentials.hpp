#pragma once
// The management interface's secrets and their text forms: the bearer token, the certificate and
// key of its TLS server, and the fingerprints that clients pin.
//
// clang-format off
//   api.token      (path: [general.api] token_file when set, else <state>/api.token)
//                  the token is the whole UTF-8 text trimmed of white space, accepted when at
//                  least 32 bytes long; a made token is 64 lower-case hex digits (32 random
//                  bytes), no line end
//   api-key.der    <state>/api-key.der, the private key, PKCS #8 DER (written first)
//   api-cert.der   <state>/api-cert.der, the certificate, X.509 DER (profile in tls.hpp)
//
//   fingerprint    SHA-256 of the certificate's DER bytes:
//                    plain      64 lower-case hex digits          (cert_fingerprint)
//                    display    "AB:CD:...", 95 characters         (format_fingerprint)
//                    compared   only the hex digits, lower case    (normalize_fingerprint)
// clang-format on
//
// All three files are created with owner-only rights (0600): written to a new temporary sibling
// that is then renamed over the file, so an existing file with wider rights, or a link at the
// path, is replaced and never written through. Nothing locks them: the service, api-info and
// remote may use them at the same time. Every function here is safe on any thread.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/api/tls.hpp"
#include "core/util/result.hpp"

namespace vardok::api {

// The TLS part the interface is given when it listens beyond this computer.
struct ApiTls {
    std::string fingerprint;  // 64 lower-case hex digits
    TlsServerConfig config;
};

// SHA-256 of `der` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string cert_fingerprint(std::span<const std::uint8_t> der);

// The display form: the comparison form in groups of two digits from the start (the last group may
// have one), upper case, joined with ":". Empty for a text without hex digits.
[[nodiscard]] std::string format_fingerprint(std::string_view fingerprint);

// The comparison form: the characters 0-9, a-f and A-F in order, letters lowered; all else dropped.
[[nodiscard]] std::string normalize_fingerprint(std::string_view text);

// The setting trimmed of white space; none when unset or blank.
[[nodiscard]] std::optional<std::string> setting_text(const std::optional<std::string>& setting);

// The token: read from the token file when it holds one of at least 32 bytes (trimmed), else a new
// one written there (missing parent folders created). Failure: the system's text of the write.
[[nodiscard]] Result<std::string> load_or_create_api_token(
    const std::filesystem::path& state_dir, const std::optional<std::filesystem::path>& token_file);

// The certificate and key of the state folder, made (key first) unless both files exist, then read
// and turned into the server configuration. Files that exist are never replaced, even when they
// cannot be used (that is an error every time until someone deletes them).
[[nodiscard]] Result<ApiTls> load_or_create_api_tls(const std::filesystem::path& state_dir);

}  // namespace vardok::api
