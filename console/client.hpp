#pragma once
// The console's side of the management interface: the endpoint of a call (this computer's service
// from the shared settings, or an entry of the console's server list) and one request over the
// shared pinned client (core/api/client.hpp), which bounds the exchange (connect 10 s, each read
// 60 s, the whole exchange 120 s) and the reply (16 MiB).
//
// The console talks to its own service only in plain HTTP and only over loopback addresses: a
// listen text that resolves to any other address gives no local target, and the console then
// runs jobs itself.
//
// Thread-safe: nothing is shared or cached between calls; every call reads the settings' token
// file afresh and blocks its thread for the whole exchange.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "console/servers.hpp"
#include "core/config/config.hpp"
#include "core/util/result.hpp"

namespace vardok::console {

struct ApiTarget {
    std::string address;                     // host:port as written (trimmed); also the Host header
    std::string token;                       // may be empty
    std::optional<std::string> fingerprint;  // present: TLS pinned to it; absent: plain HTTP
};

struct ApiResponse {
    std::uint16_t code = 0;  // 0 when the status line carries no number that fits
    std::string body;
};

// One request with no body. Every reply that was read is a success, whatever its code; failures
// are the shared client's texts (api.connect_failed, api.fingerprint_required, api.tls_failed,
// api.reply_too_large, the resolver's and the system's texts).
[[nodiscard]] Result<ApiResponse> api_request(const ApiTarget& target, std::string_view method,
                                              std::string_view path);

// The target of a listed server: address and token trimmed; the fingerprint as stored when its
// trimmed text is not empty, else none.
[[nodiscard]] ApiTarget server_target(const Server& server);

// This computer's service, or none when the console must not or cannot use it: [general.api]
// listen trimmed (blank: 127.0.0.1:7631), the token file's text trimmed (token_file, else
// api.token in the state folder; unreadable: none), and every address the listen text resolves to
// a loopback address (127.0.0.0/8 or ::1; a resolution error: none).
[[nodiscard]] std::optional<ApiTarget> local_api_target(const std::filesystem::path& state_dir,
                                                        const config::Config& config);

// True only when the local target exists and GET /v1/status answers 200.
[[nodiscard]] bool probe_service(const std::filesystem::path& state_dir, const config::Config& config);

}  // namespace vardok::console
