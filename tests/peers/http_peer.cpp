/*
 * Runs a small scripted HTTP/1.1 server for tests on one background thread. The HttpPeer
 * constructor binds the socket and starts serve(), which accepts a connection and hands it to
 * handle(); that reads and records one request, picks a PeerStep and acts on it before the next
 * accept. The test's thread shares the script, responder, fallback, record limit and request list
 * with the server under m_mutex, and ends it through the atomic m_stop. The http_* helpers build
 * steps, and make_test_certificate() makes the files that switch a peer to TLS.
 */
#include "tests/peers/http_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace vardok::test {
namespace {

bool iequal(const std::string& a, const std::string& b) {
    // The sizes must be compared first: this form of std::equal reads as many characters from b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // A negative char passed to std::tolower is undefined behaviour, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One accepted connection, plain or TLS; reads wake every 100 ms so that a stop is seen.
class Connection {
  public:
    // Takes over both fd and ssl (null for plain HTTP) and releases them in the destructor; stop
    // is held by reference and must outlive the connection.
    Connection(int fd, SSL* ssl, const std::atomic<bool>& stop) : m_fd(fd), m_ssl(ssl), m_stop(stop) {}
    ~Connection() {
        if (m_ssl != nullptr) {
            // Sends the TLS close alert while the socket is still open, so the client can tell a
            // finished answer from a cut one.
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        ::close(m_fd);
    }

    // Relies on the receive timeout that handle() sets: a silent client makes SSL_accept return
    // with WANT_READ, and the loop can then look at m_stop and the ten-second limit.
    bool handshake() {
        if (m_ssl == nullptr) {
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            const int r = SSL_accept(m_ssl);
            if (r == 1) {
                return true;
            }
            const int e = SSL_get_error(m_ssl, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                // OpenSSL's error queue belongs to the thread and SSL_get_error looks at it, so a
                // leftover entry could spoil the result for the next connection.
                ERR_clear_error();
                SSL_free(m_ssl);
                // Null tells the destructor to skip the shutdown, which must not follow a failed
                // handshake, and prevents a second free.
                m_ssl = nullptr;
                return false;
            }
        }
        return false;
    }

    // Some bytes, or 0 at end of stream, error or stop.
    std::size_t read(char* out, std::size_t size) {
        while (!m_stop) {
            if (m_ssl != nullptr) {
                const int r = SSL_read(m_ssl, out, static_cast<int>(size));
                if (r > 0) {
                    return static_cast<std::size_t>(r);
                }
                const int e = SSL_get_error(m_ssl, r);
                if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
                    // No complete TLS record came within the timeout; go round again to check
                    // m_stop.
                    continue;
                }
                ERR_clear_error();
                return 0;
            }
            const ssize_t r = ::recv(m_fd, out, size, 0);
            if (r > 0) {
                return static_cast<std::size_t>(r);
            }
            // EAGAIN is the 100 ms receive timeout, not a failure; only a real error or an orderly
            // close (0) ends the read.
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            return 0;
        }
        return 0;
    }

    // Loops because one call may take only part of the data. A failure ends it silently, since a
    // client that hangs up early is a normal event in these tests.
    void write(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            if (m_ssl != nullptr) {
                const int r = SSL_write(m_ssl, data.data() + done, static_cast<int>(data.size() - done));
                if (r <= 0) {
                    ERR_clear_error();
                    return;
                }
                done += static_cast<std::size_t>(r);
            } else {
                const ssize_t r = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (r <= 0) {
                    return;
                }
                done += static_cast<std::size_t>(r);
            }
        }
    }

  private:
    int m_fd;
    SSL* m_ssl;
    const std::atomic<bool>& m_stop;
};

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
        if (iequal(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

PeerStep http_reply(int status, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& headers) {
    // http_reply(200) gives the status line "HTTP/1.1 200 Scripted", then "Content-Length: 0",
    // "Connection: close" and the empty line. Content-Length is always added here, so callers
    // should not pass their own.
    std::string bytes = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) {
        bytes += name + ": " + value + "\r\n";
    }
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return PeerStep{PeerStep::Action::reply, std::move(bytes)};
}

PeerStep http_redirect(int status, const std::string& location) {
    return http_reply(status, "", {{"Location", location}});
}

PeerStep http_drop() {
    return PeerStep{PeerStep::Action::drop, {}};
}

PeerStep http_stall() {
    return PeerStep{PeerStep::Action::stall, {}};
}

TestCertificate make_test_certificate(const std::filesystem::path& folder, const std::string& names,
                                      const std::string& stem) {
    std::filesystem::create_directories(folder);
    TestCertificate made{folder / (stem + "-cert.pem"), folder / (stem + "-key.pem")};
    // The shell runs this, with the names and both paths in single quotes. -nodes leaves the key
    // unencrypted, so it can be loaded without a passphrase.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -days 2 -subj /CN=vardok-test -addext 'subjectAltName=" +
        names + "' -keyout '" + made.key.string() + "' -out '" + made.cert.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("openssl could not make a test certificate");
    }
    return made;
}

// SIGPIPE is ignored for the whole process because SSL_write, unlike the send() in
// Connection::write, cannot be given MSG_NOSIGNAL; a client hanging up would otherwise kill the
// test.
HttpPeer::HttpPeer(std::optional<TestCertificate> tls) : m_fallback(http_reply(200)) {
    ::signal(SIGPIPE, SIG_IGN);
    if (tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // The order matters: loading the private key also checks it against the certificate loaded
        // just before.
        if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, tls->cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            SSL_CTX_free(ctx);
            throw std::runtime_error("the test peer cannot load its certificate");
        }
        m_ssl_ctx = ctx;
    }
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port is 0 and bind() lets the kernel choose a free port; getsockname() then
    // writes the chosen one back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen_fd < 0 || ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen_fd, 16) != 0 ||
        ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the test peer cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, because serve() uses the listening socket and the TLS context at once.
    m_thread = std::thread([this] { serve(); });
}

HttpPeer::~HttpPeer() {
    // The thread has to be joined before the socket is closed and the context freed, as it uses
    // both. It notices m_stop within about 100 ms while it waits for a connection or for bytes.
    m_stop = true;
    m_thread.join();
    ::close(m_listen_fd);
    // Does nothing for a plain HTTP peer, whose context is null.
    SSL_CTX_free(static_cast<SSL_CTX*>(m_ssl_ctx));
}

std::string HttpPeer::base_url() const {
    return std::string(m_ssl_ctx != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

void HttpPeer::script(std::vector<PeerStep> steps) {
    std::lock_guard lock(m_mutex);
    for (auto& step : steps) {
        m_script.push_back(std::move(step));
    }
}

void HttpPeer::set_responder(std::function<PeerStep(const RecordedRequest&)> responder) {
    std::lock_guard lock(m_mutex);
    m_responder = std::move(responder);
}

void HttpPeer::set_fallback(PeerStep step) {
    std::lock_guard lock(m_mutex);
    m_fallback = std::move(step);
}

void HttpPeer::set_body_record_limit(std::size_t limit) {
    std::lock_guard lock(m_mutex);
    m_body_record_limit = limit;
}

std::vector<RecordedRequest> HttpPeer::requests() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can inspect it while the server goes on
    // recording.
    return m_requests;
}

void HttpPeer::serve() {
    while (!m_stop) {
        pollfd p{m_listen_fd, POLLIN, 0};
        // The 100 ms limit brings the loop back to m_stop even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++m_connections;
        handle(fd);
    }
}

void HttpPeer::handle(int fd) {
    // 100,000 microseconds: a blocked receive gives up after 100 ms, which Connection's loops need
    // in order to see a stop.
    timeval wake{0, 100'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    SSL* ssl = nullptr;
    if (m_ssl_ctx != nullptr) {
        ssl = SSL_new(static_cast<SSL_CTX*>(m_ssl_ctx));
        SSL_set_fd(ssl, fd);
    }
    Connection connection(fd, ssl, m_stop);
    if (!connection.handshake()) {
        return;
    }

    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    // The end of the head may be split across reads, so the whole buffer is searched again after
    // each one. A client that closes early, or sends over 1 MiB without an empty line, is dropped
    // and leaves no record.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t got = connection.read(buffer, sizeof buffer);
        if (got == 0 || data.size() > (1u << 20)) {
            return;
        }
        data.append(buffer, got);
    }
    RecordedRequest request;
    request.head = data.substr(0, head_end + 4);
    const auto line_end = request.head.find("\r\n");
    const std::string line = request.head.substr(0, line_end);
    const auto first = line.find(' ');
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the method is the first 3
    // characters and the target the 6 from position 4.
    const auto second = line.find(' ', first + 1);
    request.method = line.substr(0, first);
    request.target = line.substr(first + 1, second - first - 1);
    std::size_t pos = line_end + 2;
    // head_end is where the last header's own line break starts, so the loop stops after that
    // header and never reads the empty line as one.
    while (pos < head_end) {
        const auto end = request.head.find("\r\n", pos);
        const std::string header = request.head.substr(pos, end - pos);
        const auto colon = header.find(':');
        // A line without a colon is kept whole as a name with an empty value, so a test can still
        // see it.
        request.headers.emplace_back(header.substr(0, colon),
                                     colon == std::string::npos ? "" : trim(header.substr(colon + 1)));
        pos = end + 2;
    }
    std::uint64_t length = 0;
    // Without the header the length stays 0 and no body is read; chunked bodies are not decoded.
    if (auto value = request.header("Content-Length")) {
        length = std::strtoull(value->c_str(), nullptr, 10);
    }
    std::size_t record_limit = 0;
    {
        std::lock_guard lock(m_mutex);
        record_limit = m_body_record_limit;
    }
    std::string rest = data.substr(head_end + 4);
    const auto take = [&](const char* bytes, std::size_t size) {
        // The inner min keeps the subtraction from wrapping below zero. With a limit of 10 and 8
        // bytes recorded, a piece of 5 adds 2 bytes to body and 5 to body_size.
        const std::size_t room = record_limit - std::min(record_limit, request.body.size());
        request.body.append(bytes, std::min(room, size));
        request.body_size += size;
    };
    // The read that completed the head may already hold part of the body; bytes beyond
    // Content-Length are ignored.
    take(rest.data(), std::min<std::uint64_t>(rest.size(), length));
    while (request.body_size < length) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, length - request.body_size));
        const std::size_t got = connection.read(buffer, want);
        if (got == 0) {
            // The request is still recorded and answered, only marked as incomplete.
            request.complete = false;
            break;
        }
        take(buffer, got);
    }

    PeerStep step;
    std::function<PeerStep(const RecordedRequest&)> responder;
    {
        std::lock_guard lock(m_mutex);
        // Recorded before the answer is sent, so a client that has its answer will find the
        // request in requests().
        m_requests.push_back(request);
        if (!m_script.empty()) {
            step = std::move(m_script.front());
            m_script.pop_front();
        } else if (m_responder) {
            // Copied so that it can be called after the lock is released; a responder may then use
            // requests() or script() without a deadlock.
            responder = m_responder;
        } else {
            // Copied, not moved, because the fallback serves again for later requests.
            step = m_fallback;
        }
    }
    if (responder) {
        step = responder(request);
    }
    switch (step.action) {
        case PeerStep::Action::reply:
            connection.write(step.bytes);
            break;
        case PeerStep::Action::drop:
            // Nothing to send; the Connection destructor closes the socket on return.
            break;
        case PeerStep::Action::stall:
            while (!m_stop) {
                // Whatever the client sends during a stall is read and thrown away; reading is how
                // its hang-up is noticed.
                if (connection.read(buffer, sizeof buffer) == 0 && !m_stop) {
                    break;  // the client went away
                }
            }
            break;
    }
}

}  // namespace vardok::test
