#pragma once
// An HTTP/1.1 client over libcurl for the program's outgoing requests (notifications, object
// storage). One request at a time, blocking on the calling thread.
//
// What every request gets, whatever its options:
// - HTTP/1.1 only; only the schemes http and https, also for redirect targets;
// - no proxy: an empty proxy is set explicitly, so no proxy environment variable is read;
// - certificates and host names verified against the system's trusted roots (plus the optional
//   extra CA file of the options, which only tests set);
// - no signals (safe in threaded programs), no "Expect: 100-continue", and never a chunked
//   request body: a body always has an exact length (Content-Length);
// - no URL (which may hold a token in its path or query) in any error text.
//
// Answers with any status, 4xx and 5xx included, are answers (HttpResponse): the caller decides
// what a status means. A failure (HttpFailure) means that no complete answer was had.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::util {

struct HttpClientOptions {
    std::chrono::milliseconds connect_timeout{30'000};
    // Limit of one whole request (connecting, sending, receiving); none: no limit.
    std::optional<std::chrono::milliseconds> request_timeout;
    // Redirects followed per request (0: none; a 3xx answer is then returned as it is).
    long max_redirects = 0;
    // An extra PEM file of trusted CA certificates, in addition to the system's roots.
    std::optional<std::filesystem::path> extra_ca_file;
    // The User-Agent header; empty: "vardok".
    std::string user_agent;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

// A request body of exactly `length` bytes, read from `reader` as curl sends it (never held whole).
// A reader that ends early fails the request. Such a body cannot be sent twice, so a redirect
// that would repeat it fails the request.
struct HttpStreamBody {
    Reader* reader = nullptr;  // not owned; must outlive the send
    std::uint64_t length = 0;
};

// Where the body of an answer goes.
enum class HttpBodyMode : std::uint8_t {
    memory,   // kept in HttpResponse::body, up to `body_limit` bytes (the rest is dropped)
    discard,  // not read at all: the exchange ends as soon as the answer's head is complete
    stream,   // a 2xx answer's body goes to the writer that `open_sink` returns; any other answer's
              // body is kept in memory as with `memory`
};

struct HttpRequest {
    std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE or any other token
    std::string url;
    // Sent as given, after the client's own (Host, User-Agent, Accept). A header whose name or value
    // holds CR or LF makes the request fail before anything is sent. Content-Length is always the
    // body's own length (0 for a PUT or POST without one): a caller's Content-Length or
    // Transfer-Encoding header is left out.
    std::vector<HttpHeader> headers;
    // The body: none, these bytes, or a stream (when `stream_body` is set, `body` is ignored).
    std::optional<std::string> body;
    std::optional<HttpStreamBody> stream_body;

    HttpBodyMode body_mode = HttpBodyMode::memory;
    std::size_t body_limit = 1 << 20;
    // For HttpBodyMode::stream: called once the status of the final answer is known to be 2xx,
    // before its first body byte (also for an empty body); its writer's finish() is called when the
    // body is complete. Its failure ends the request with a local failure of its text.
    std::function<Result<std::unique_ptr<Writer>>()> open_sink;
};

struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, in order, values trimmed
    std::string body;                 // HttpBodyMode::memory, or a non-2xx answer in stream mode
    bool body_truncated = false;      // more than body_limit bytes arrived
    bool streamed = false;            // the body went to the sink

    // The value of the first header named `name` (ASCII case-insensitive).
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct HttpFailure {
    enum class Kind : std::uint8_t {
        network,  // no complete answer: name resolution, connection, TLS, time-out, redirects,
                  // a dropped connection, a malformed answer
        local,    // the request body's reader or the answer's sink failed, or a bad request
    };
    Kind kind = Kind::network;
    // One line: the client library's description of the failure (never the URL), or the text of
    // the reader's or sink's error.
    std::string text;
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// A client with fixed options. Cheap to make; holds one connection cache between requests.
// Not thread-safe: one thread uses a client at a time. Makes curl's process-wide initialisation
// happen once, on first use.
class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    [[nodiscard]] HttpResult send(const HttpRequest& request);

    [[nodiscard]] const HttpClientOptions& options() const { return m_options; }

  private:
    HttpClientOptions m_options;
    void* m_handle = nullptr;  // the curl easy handle, reused for its connection cache
};

}  // namespace vardok::util
