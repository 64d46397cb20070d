#pragma once
// The management interface's server: the listener, the acceptor thread, one thread per connection
// serving one request (http.hpp), the bearer-token check and the four routes.
//
// clang-format off
//   method  path                 reply
//   POST    /v1/run/<job>        202 {"queued": job}  the name sent into the run queue
//                                404 {"error": "job not found"}
//   GET     /v1/status           200 status document (documents.hpp)
//   GET     /v1/history          200 history array; ?limit=N (default 50, at most 1000), ?job=NAME
//   GET     /v1/snapshots/<job>  200 backup list; 404 {"error": "job not found"}
//   other                        404 {"error": "not found"}
//   every request first: "Authorization: Bearer <token>", else 401 {"error": "unauthorized"};
//   then the settings are read afresh: unreadable gives 500 {"error": <load error>}
// clang-format on
//
// Bounds, so that nobody can exhaust the service before presenting a token: the request head and
// body must arrive within 15 seconds in all; a request or header line over 16 KiB ends the
// connection without a reply; at most 256 connection threads exist at once, each counted until it
// has ended (a further connection is closed at once); a failed accept waits 100 ms before the next.
//
// Threading: the acceptor thread owns the listener and the context; each connection thread owns a
// copy of the context. They share only the run queue's channel and the read-only TLS configuration.
// Each connection thread, once it has served, is joined by the acceptor's reaper thread, and only
// then is its place free: the interface never runs more threads than the limit, the acceptor and
// the reaper.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/credentials.hpp"
#include "core/api/http.hpp"
#include "core/api/run_queue.hpp"
#include "core/config/config.hpp"
#include "core/util/json_value.hpp"
#include "platform/socket.hpp"

namespace vardok::api {

inline constexpr int k_listen_backlog = 128;

// The bounds above; tests shorten them.
struct ApiLimits {
    std::chrono::milliseconds receive_timeout{15'000};
    std::chrono::milliseconds send_timeout{60'000};
    std::chrono::milliseconds request_deadline{15'000};
    std::size_t max_connections = 256;
    std::chrono::milliseconds accept_retry{100};
};

// The shared state of the interface.
struct ApiContext {
    RunQueueSender queue;
    std::filesystem::path config_path;
    std::filesystem::path state_dir;
    std::string token;
    std::optional<ApiTls> tls;  // present exactly when the interface serves TLS
    ApiLimits limits;
};

// A status code and its JSON body.
struct ApiReply {
    std::uint16_t code = 200;
    util::JsonValue body;
};

// True when every address `listen` resolves to is a loopback address (also when none); false when
// it cannot be resolved.
[[nodiscard]] bool is_loopback_listen(std::string_view listen);

// Binds the first resolved address of `listen` that can be bound and listened on, starts the
// acceptor thread with `context` (its `tls` set from `tls`), and returns the bound address.
// Failure: api.bind_failed, or the system's text when the bound address cannot be read back, or
// the thread's start failure.
[[nodiscard]] Result<platform::SocketAddress> start_api_server(std::string_view listen, ApiContext context,
                                                               std::optional<ApiTls> tls);

// The body of the acceptor thread: never returns.
[[noreturn]] void api_accept_loop(platform::Listener listener, ApiContext context);

// Serves the one request of `socket` and closes it.
void handle_api_connection(const ApiContext& context, platform::Socket socket);

// True when the bearer token of `authorization` equals `token`: same length, and all bytes
// compared before the outcome is decided.
[[nodiscard]] bool token_matches(std::string_view authorization, std::string_view token);

// The reply to a request (the token check, the settings read, the routes).
[[nodiscard]] ApiReply answer_api_request(const ApiContext& context, const ApiRequest& request);

// The first job named exactly `name`.
[[nodiscard]] const config::Job* find_job(const std::vector<config::Job>& jobs, std::string_view name);

}  // namespace vardok::api
