// A bounded burst of clients against a management interface on this computer, for
// bench/api_load.sh: HELD connections opened first and left idle or half-sent, then REQUESTS
// requests on fresh connections from CONCURRENCY threads, a mix of authorised status requests,
// wrong tokens, missing tokens and header lines over the line limit. Prints the number of
// requests, how many were answered, refused (closed without a reply) or wrong, the requests per
// second and the 50th and 99th percentile of the latency (connect to the end of the reply).
//
//   api_load_client PORT TOKEN_FILE [CERT_DER] [REQUESTS] [CONCURRENCY] [HELD]
//
// With CERT_DER the client speaks TLS pinned to that certificate. Defaults: 2000 requests, 32
// threads, 128 held connections. Only 127.0.0.1 is ever connected to.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/api/credentials.hpp"
#include "core/api/http.hpp"
#include "core/api/tls.hpp"
#include "core/api/transport.hpp"
#include "core/util/unicode.hpp"
#include "platform/socket.hpp"

namespace {

using namespace vardok;
using Clock = std::chrono::steady_clock;

// Opens connections to one loopback address, sends canned requests and checks each reply against
// the prefix it should start with. main builds the request mix, opens the held connections and
// then starts the workers, which draw request numbers from one shared counter until it runs out.
// Each request gets its own connection through open, and exchange reads it to its end. Counters
// are atomic, while latencies are gathered per thread and merged under a mutex. The workers
// capture main's locals by reference, so they must be joined before any result is read.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Members are destroyed in reverse order, so the TLS stream goes first, then the transport beneath
// it, and the socket last. Keep this order, since each layer is built on the one declared before
// it.
struct Connection {
    platform::Socket socket;
    std::unique_ptr<api::SocketTransport> plain;
    std::unique_ptr<api::TlsStream> tls;

    api::Transport& stream() { return tls ? static_cast<api::Transport&>(*tls) : *plain; }
};

// Returns null when either the connect or the TLS handshake fails, so callers see one kind of
// failure. A null tls gives a plain connection.
std::unique_ptr<Connection> open(const platform::SocketAddress& address, const api::TlsClientConfig* tls) {
    auto socket = platform::Socket::connect(address, std::chrono::seconds(30));
    if (!socket) {
        return nullptr;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = std::move(*socket);
    (void)connection->socket.set_receive_timeout(std::chrono::seconds(60));
    // Built from the member socket, after the move and with the Connection already on the heap, so
    // the socket's address does not change when the unique_ptr is handed on.
    connection->plain = std::make_unique<api::SocketTransport>(connection->socket);
    if (tls != nullptr) {
        auto stream = api::TlsStream::client(*tls, *connection->plain, "vardok");
        if (!stream) {
            return nullptr;
        }
        connection->tls = std::move(*stream);
    }
    return connection;
}

// Sends one request and collects bytes until the peer closes or a read fails. Whatever had arrived
// by then is returned, so an empty string means no reply at all. A failed write does not end the
// exchange, because a reply may still be waiting to be read.
std::string exchange(Connection& connection, const std::string& request) {
    api::Transport& stream = connection.stream();
    (void)stream.write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
    std::string out;
    std::uint8_t buffer[8192];
    for (;;) {
        auto got = stream.read(buffer);
        if (!got || *got == 0) {
            return out;
        }
        out.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

// Picks the nearest rank from a sorted copy. With 2000 values and p = 0.99 the index is 0.99 *
// 1999 + 0.5 = 1979.51, cut to 1979. The empty case must return first, because size() - 1 would
// wrap around.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT TOKEN_FILE [CERT_DER] [REQUESTS] [CONCURRENCY] [HELD]\n", argv[0]);
        return 2;
    }
    const std::string port = argv[1];
    // A line end left on the token would split the Authorization line built from it below.
    const std::string token(util::trim(read_file(argv[2])));
    const std::string cert = argc > 3 ? argv[3] : "";
    const int requests = argc > 4 ? std::stoi(argv[4]) : 2000;
    const int concurrency = argc > 5 ? std::stoi(argv[5]) : 32;
    const int held_count = argc > 6 ? std::stoi(argv[6]) : 128;

    auto addresses = platform::resolve_host_port("127.0.0.1:" + port);
    if (!addresses || addresses->empty()) {
        std::fprintf(stderr, "cannot resolve 127.0.0.1:%s\n", port.c_str());
        return 1;
    }
    const platform::SocketAddress address = addresses->front();
    std::optional<api::TlsClientConfig> tls;
    // A "-" or an empty argument keeps the run on plain connections while still allowing the later
    // positional arguments to be given.
    if (!cert.empty() && cert != "-") {
        const std::string der = read_file(cert);
        auto config = api::TlsClientConfig::pinned(
            api::Pinned{api::cert_fingerprint({reinterpret_cast<const std::uint8_t*>(der.data()), der.size()})});
        if (!config) {
            std::fprintf(stderr, "%s\n", config.error().c_str());
            return 1;
        }
        tls = std::move(*config);
    }
    // Points into the optional above, which stays unchanged while the workers share it. Null
    // selects plain connections.
    const api::TlsClientConfig* pin = tls ? &*tls : nullptr;

    std::string wrong = token;
    // Changes only the last character, so the wrong token keeps the right length: one ending in
    // "a" now ends in "x", and one ending in "x" ends in "y".
    wrong.back() = wrong.back() == 'x' ? 'y' : 'x';
    // Each pair is a request and the prefix its reply must have; an empty prefix means that the
    // connection should close without a reply. The authorised request is listed twice to double
    // its share: 2000 requests give 800 of it and 400 of each other kind.
    const std::vector<std::pair<std::string, std::string>> mix = {
        {"GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + wrong + "\r\n\r\n", "HTTP/1.1 401 "},
        {"GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
        {"POST /v1/run/web HTTP/1.1\r\n\r\n", "HTTP/1.1 401 "},
        {"GET /v1/status HTTP/1.1\r\nX-Big: " + std::string(api::k_max_line + 1024, 'a') + "\r\n\r\n", ""},
    };

    // The held connections: nothing sent, half a request line, or (TLS) a finished handshake and
    // half a head.
    std::vector<std::unique_ptr<Connection>> held;
    for (int i = 0; i < held_count; ++i) {
        // Only every third connection uses TLS when a certificate is pinned; the others stay plain
        // TCP even then. Connections that fail to open are left out.
        auto connection = open(address, i % 3 == 2 ? pin : nullptr);
        if (!connection) {
            continue;
        }
        // The 11 bytes stop inside the path with no line end. With a pinned certificate this third
        // sends nothing.
        if (i % 3 == 1 && pin == nullptr) {
            (void)connection->stream().write_all({reinterpret_cast<const std::uint8_t*>("GET /v1/sta"), 11});
        } else if (i % 3 == 2) {
            const std::string half = "GET /v1/status HTTP/1.1\r\nAuthorization: Bearer ";
            (void)connection->stream().write_all({reinterpret_cast<const std::uint8_t*>(half.data()), half.size()});
        }
        // Ownership moves to the vector, which keeps the connection open for the whole measured
        // run.
        held.push_back(std::move(connection));
    }

    std::atomic<int> next{0};
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::atomic<int> wrong_replies{0};
    std::mutex latency_mutex;
    std::vector<double> latencies;
    // Taken after the held connections are open, so their setup does not count towards the rate.
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < concurrency; ++c) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            // Each fetch gives a number to exactly one thread, so no request is sent twice. Every
            // worker overshoots once before it stops: 2000 requests and 32 threads leave the
            // counter at 2032.
            for (int i = next++; i < requests; i = next++) {
                const auto& [request, expected] = mix[static_cast<std::size_t>(i) % mix.size()];
                const auto begin = Clock::now();
                auto connection = open(address, pin);
                const std::string reply = connection ? exchange(*connection, request) : std::string();
                // The time covers connect, handshake and reading to the end. Failed connections
                // are recorded too, so there is one latency for each request.
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                // For the over-long header line silence is the expected result, and any byte
                // received makes the reply wrong.
                if (expected.empty()) {
                    (reply.empty() ? answered : wrong_replies)++;
                } else if (reply.empty()) {
                    // A reply was due but nothing came: the connection could not be opened, or it
                    // ended before the first byte.
                    refused++;
                } else if (reply.starts_with(expected)) {
                    answered++;
                } else {
                    wrong_replies++;
                }
            }
            // Merging once per thread, after its last request, keeps waiting for the lock out of
            // the measured latencies.
            const std::lock_guard lock(latency_mutex);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // Released only after the workers are done, so the held connections were there for every
    // request.
    held.clear();

    std::printf("requests             %d\n", requests);
    std::printf("answered as expected %d\n", answered.load());
    std::printf("refused at the limit %d\n", refused.load());
    std::printf("wrong replies        %d\n", wrong_replies.load());
    std::printf("held connections     %zu\n", held_count > 0 ? static_cast<std::size_t>(held_count) : 0);
    std::printf("seconds              %.3f\n", seconds);
    std::printf("requests per second  %.0f\n", static_cast<double>(requests) / seconds);
    std::printf("latency p50 ms       %.2f\n", percentile(latencies, 0.50));
    std::printf("latency p99 ms       %.2f\n", percentile(latencies, 0.99));
    // Refused requests do not fail the run; only wrong replies change the exit status.
    return wrong_replies.load() == 0 ? 0 : 1;
}
