#pragma once
// The client of a management interface, shared by the remote command and the console: one request
// over one fresh connection, plain TCP to a service on this computer or TLS pinned to the
// service's certificate fingerprint.
//
// clang-format off
// Request (every line ended by CR LF, no body):
//   METHOD " " PATH " HTTP/1.1"
//   "Host: " ADDRESS
//   "Authorization: Bearer " TOKEN
//   "Content-Length: 0"
//   "Connection: close"
//   ""
// Reply: everything until the server closes; invalid UTF-8 replaced by U+FFFD; head and body split
// at the first CR LF CR LF (none: all head, empty body); the code is the head's second word read
// as a number 0..65535, else 0.
// clang-format on
//
// Bounds: connect 10 s; each read 60 s; the whole exchange 120 s; a reply of at most 16 MiB. Job
// names are checked before anything is sent, so no request line or header can be injected through
// one.
//
// Thread-safe: nothing is shared between calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace vardok::api {

inline constexpr std::chrono::milliseconds k_client_connect_timeout{10'000};
inline constexpr std::chrono::milliseconds k_client_receive_timeout{60'000};
inline constexpr std::chrono::milliseconds k_client_deadline{120'000};
inline constexpr std::size_t k_max_reply_bytes = 16 * 1024 * 1024;

struct ClientRequest {
    std::string address;  // host:port, used unchanged for resolution, the Host header and errors
    std::string method;   // "GET" or "POST"
    std::string path;     // from the path builders below
    std::string token;
    // Present: TLS pinned to this fingerprint (any form normalize_fingerprint takes; an empty one
    // never matches). Absent: plain TCP, allowed only when the connected address is loopback.
    std::optional<std::string> fingerprint;
};

struct ClientReply {
    std::uint16_t code = 0;
    std::string head;
    std::string body;
};

// The paths of the routes. A job name that a valid job cannot have (1 to 64 ASCII letters,
// digits, "_" or "-") gives config.job_problem with config.bad_name.
[[nodiscard]] std::string status_path();
[[nodiscard]] Result<std::string> history_path(const std::optional<std::string>& job);
[[nodiscard]] Result<std::string> snapshots_path(const std::string& job);
[[nodiscard]] Result<std::string> run_path(const std::string& job);

// Sends the request and reads the reply. Failures, ready to show: ADDRESS ": " resolver text (or
// ADDRESS alone when it resolves to nothing), api.connect_failed, the system's text for a receive
// time-out that cannot be set or a plain read or write error, api.fingerprint_required (nothing
// sent), api.tls_failed, api.reply_too_large.
[[nodiscard]] Result<ClientReply> api_call(const ClientRequest& request);

// The reply bytes as ClientReply (the rules above).
[[nodiscard]] ClientReply parse_client_reply(std::string_view bytes);

}  // namespace vardok::api
