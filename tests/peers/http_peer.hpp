#pragma once
// A recording HTTP/1.1 server on loopback for tests of the program's HTTP clients (notifications,
// object storage): it records every request's bytes and answers from a script, one step per
// request, so that a test can check exactly what was sent and make the server misbehave
// (error statuses, redirects, a connection dropped before or during the answer, no answer at all).
// Plain HTTP, or HTTPS with a certificate made at test time by `make_test_certificate`.
//
// One connection is served at a time, on the server's own thread; every answer closes its
// connection (the helper answers say "Connection: close"), so each request comes on a new one.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vardok::test {

struct RecordedRequest {
    std::string head;  // request line and headers, up to and with the empty line, as received
    std::string method;
    std::string target;  // as in the request line (path and query)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;             // at most the peer's body_record_limit bytes of it
    std::uint64_t body_size = 0;  // the whole body's length as received
    bool complete = true;         // the whole body (by Content-Length) arrived

    // The first header of that name (ASCII case-insensitive).
    [[nodiscard]] std::optional<std::string> header(const std::string& name) const;
};

// What the server does with one request.
struct PeerStep {
    enum class Action : std::uint8_t {
        reply,  // send `bytes`, then close
        drop,   // close without answering
        stall,  // keep the connection open and silent until the server stops
    };
    Action action = Action::reply;
    std::string bytes;  // raw answer bytes (for `reply`; may be cut short to drop mid-answer)
};

// A complete answer with Content-Length and "Connection: close".
[[nodiscard]] PeerStep http_reply(int status, const std::string& body = "",
                                  const std::vector<std::pair<std::string, std::string>>& headers = {});
[[nodiscard]] PeerStep http_redirect(int status, const std::string& location);
[[nodiscard]] PeerStep http_drop();
[[nodiscard]] PeerStep http_stall();

struct TestCertificate {
    std::filesystem::path cert;  // PEM, self-signed: also the CA file a client must trust
    std::filesystem::path key;   // PEM
};

// Makes a self-signed certificate with the `openssl` program in `folder` (created when missing),
// for the subject alternative names `names` (for example "IP:127.0.0.1,DNS:localhost").
// Throws std::runtime_error when openssl fails.
[[nodiscard]] TestCertificate make_test_certificate(const std::filesystem::path& folder,
                                                    const std::string& names = "IP:127.0.0.1,DNS:localhost",
                                                    const std::string& stem = "peer");

class HttpPeer {
  public:
    // Listens on 127.0.0.1 on a free port; with a certificate it speaks TLS. Throws on failure.
    explicit HttpPeer(std::optional<TestCertificate> tls = std::nullopt);
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    [[nodiscard]] std::string base_url() const;

    // Appends steps to the script; a request beyond the script gets `fallback` (200, empty body).
    void script(std::vector<PeerStep> steps);
    void set_fallback(PeerStep step);
    // Answers every request beyond the script by what it asks (in place of the fallback); called
    // on the server's thread.
    void set_responder(std::function<PeerStep(const RecordedRequest&)> responder);
    // Bodies are recorded up to this many bytes (the rest is counted only). Default 16 MiB.
    void set_body_record_limit(std::size_t limit);

    // The requests received so far, in order.
    [[nodiscard]] std::vector<RecordedRequest> requests() const;
    // Connections accepted so far (a TLS handshake that failed counts too).
    [[nodiscard]] std::size_t connections() const { return m_connections.load(); }

  private:
    void serve();
    void handle(int fd);

    int m_listen_fd = -1;
    int m_port = 0;
    void* m_ssl_ctx = nullptr;  // SSL_CTX*
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_connections{0};
    mutable std::mutex m_mutex;
    std::deque<PeerStep> m_script;
    PeerStep m_fallback;
    std::function<PeerStep(const RecordedRequest&)> m_responder;
    std::size_t m_body_record_limit = 16u << 20;
    std::vector<RecordedRequest> m_requests;
    std::thread m_thread;
};

}  // namespace vardok::test
