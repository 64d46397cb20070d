// service-run under a bounded burst of clients on loopback, over plain HTTP and over TLS: hundreds
// of connections opened and left idle or half-sent, then authorised requests mixed with wrong
// tokens, missing and misspelt schemes, oversized header lines, too many header lines and large
// bodies. The service must answer every request exactly as before, refuse no login for good after
// any number of failed ones, keep its thread count within the connection limit and its resident
// memory within a fixed bound, give back its threads when the burst is over, and stop cleanly.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/api/credentials.hpp"
#include "core/api/server.hpp"
#include "core/api/tls.hpp"
#include "core/util/json_reader.hpp"
#include "platform/socket.hpp"
#include "tests/api/api_support.hpp"
#include "tests/support/background.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Resident memory the service may reach at its peak. A connection costs it a thread's stack
// pages, an 8 KiB read buffer and, with TLS, the library's session state: a few hundred KiB at most
// each, so the full limit of connections stays far below this. The sanitizers' shadow memory and
// quarantine need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t k_max_resident_kib = 1536 * 1024;
#else
constexpr std::uint64_t k_max_resident_kib = 128 * 1024;
#endif

// Threads the service runs besides its connection threads (the loop, the acceptor, the reaper
// that joins the connection threads, and a few spare for the system libraries).
constexpr std::uint64_t k_other_threads = 8;

// Connections held open at once in the flood: more than the service serves at once.
const std::size_t k_flood = api::ApiLimits{}.max_connections + 44;
// Connections held open while the mixed requests run.
constexpr std::size_t k_held = 48;
constexpr int k_client_threads = 8;
constexpr int k_requests_per_thread = 40;

struct ProcessFigures {
    std::uint64_t threads = 0;
    std::uint64_t resident_kib = 0;       // VmRSS
    std::uint64_t peak_resident_kib = 0;  // VmHWM
};

std::optional<ProcessFigures> figures_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) {
        return std::nullopt;
    }
    ProcessFigures figures;
    std::string line;
    while (std::getline(in, line)) {
        const auto number = [&](std::string_view name, std::uint64_t& into) {
            if (line.starts_with(name)) {
                into = std::stoull(line.substr(name.size()));
            }
        };
        number("Threads:", figures.threads);
        number("VmRSS:", figures.resident_kib);
        number("VmHWM:", figures.peak_resident_kib);
    }
    return figures;
}

// Samples the service's figures until stopped and keeps the highest.
class Sampler {
  public:
    explicit Sampler(pid_t pid) : m_pid(pid), m_thread([this] { loop(); }) {}
    ~Sampler() { stop(); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    [[nodiscard]] ProcessFigures peak() {
        const std::lock_guard lock(m_mutex);
        return m_peak;
    }
    // Takes one sample now (also from the test's own thread, at the moments that matter).
    void sample() {
        const auto now = figures_of(m_pid);
        if (!now) {
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_peak.threads = std::max(m_peak.threads, now->threads);
        m_peak.resident_kib = std::max(m_peak.resident_kib, now->resident_kib);
        m_peak.peak_resident_kib = std::max(m_peak.peak_resident_kib, now->peak_resident_kib);
    }

  private:
    void loop() {
        while (!m_stop) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    pid_t m_pid;
    std::mutex m_mutex;
    ProcessFigures m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One client connection, plain or TLS pinned to the service's certificate.
class Connection {
  public:
    // Connected; with `tls`, the TLS handshake happens within the first send.
    static std::unique_ptr<Connection> open(std::uint16_t port, const api::TlsClientConfig* tls) {
        auto addresses = platform::resolve_host_port("127.0.0.1:" + std::to_string(port));
        if (!addresses || addresses->empty()) {
            return nullptr;
        }
        auto socket = platform::Socket::connect(addresses->front(), std::chrono::seconds(30));
        if (!socket) {
            return nullptr;
        }
        auto connection = std::unique_ptr<Connection>(new Connection(std::move(*socket)));
        (void)connection->m_socket.set_receive_timeout(std::chrono::seconds(60));
        (void)connection->m_socket.set_send_timeout(std::chrono::seconds(60));
        if (tls != nullptr) {
            auto stream = api::TlsStream::client(*tls, connection->m_plain, "vardok");
            if (!stream) {
                return nullptr;
            }
            connection->m_tls = std::move(*stream);
        }
        return connection;
    }

    bool send(std::string_view bytes) {
        const std::span data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
        return m_tls ? m_tls->write_all(data).has_value() : m_plain.write_all(data).has_value();
    }

    // Everything until the service ends the connection.
    std::string read_all() {
        std::string out;
        std::uint8_t buffer[4096];
        for (;;) {
            auto got = m_tls ? m_tls->read(buffer) : m_plain.read(buffer);
            if (!got || *got == 0) {
                return out;
            }
            out.append(reinterpret_cast<const char*>(buffer), *got);
        }
    }

  private:
    explicit Connection(platform::Socket socket) : m_socket(std::move(socket)), m_plain(m_socket) {}

    platform::Socket m_socket;
    api::SocketTransport m_plain;
    std::unique_ptr<api::TlsStream> m_tls;
};

enum class Expect { status_document, empty_history, unauthorized, not_found, no_reply };

struct RequestKind {
    const char* name;
    std::function<std::string(const std::string& token)> bytes;
    Expect expect;
};

std::string wrong_by_last_byte(std::string token) {
    token.back() = token.back() == 'x' ? 'y' : 'x';
    return token;
}

const std::vector<RequestKind>& request_kinds() {
    static const std::vector<RequestKind> kinds = {
        {"authorised status",
         [](const std::string& token) {
             return "GET /v1/status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
         },
         Expect::status_document},
        {"token wrong in its last byte",
         [](const std::string& token) {
             return "GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + wrong_by_last_byte(token) +
                    "\r\n\r\n";
         },
         Expect::unauthorized},
        {"run request with a short token",
         [](const std::string& token) {
             return "POST /v1/run/web HTTP/1.1\r\nAuthorization: Bearer " + token.substr(0, 10) + "\r\n\r\n";
         },
         Expect::unauthorized},
        {"no authorization", [](const std::string&) { return std::string("GET /v1/status HTTP/1.1\r\n\r\n"); },
         Expect::unauthorized},
        {"scheme in lower case",
         [](const std::string& token) {
             return "POST /v1/run/web HTTP/1.1\r\nAuthorization: bearer " + token + "\r\n\r\n";
         },
         Expect::unauthorized},
        {"authorised history",
         [](const std::string& token) {
             return "GET /v1/history?limit=5 HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
         },
         Expect::empty_history},
        {"header line over the line limit",
         [](const std::string& token) {
             return "GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nX-Big: " +
                    std::string(api::k_max_line + 4096, 'a') + "\r\n\r\n";
         },
         Expect::no_reply},
        {"authorization as the 101st header line",
         [](const std::string& token) {
             std::string out = "GET /v1/status HTTP/1.1\r\n";
             for (std::size_t i = 0; i < api::k_max_header_lines; ++i) {
                 out += "X-Filler-" + std::to_string(i) + ": 1\r\n";
             }
             return out + "Authorization: Bearer " + token + "\r\n\r\n";
         },
         Expect::unauthorized},
        {"body beyond the body limit",
         [](const std::string& token) {
             return "POST /v1/status HTTP/1.1\r\nAuthorization: Bearer " + token +
                    "\r\nContent-Length: 100000\r\n\r\n" + std::string(api::k_max_body_read + 4096, 'b');
         },
         Expect::not_found},
    };
    return kinds;
}

// What an open connection sends before it is left alone.
std::string held_bytes(std::size_t index, const std::string& token) {
    switch (index % 3) {
        case 0:
            return {};  // nothing at all
        case 1:
            return "GET /v1/sta";  // half a request line
        default:
            return "GET /v1/status HTTP/1.1\r\nAuthorization: Bearer " + token;  // half a head
    }
}

class LoadTest : public ::testing::Test {
  protected:
    void SetUp() override { ::setenv("VARDOK_LANG", "en", 1); }

    // Starts service-run on `listen` and waits until its interface listens on `shown` (the host as
    // the log writes it); with TLS, pins the certificate the service made.
    void start(const std::string& listen, const std::string& shown, bool tls) {
        fs::create_directories(m_home.path() / "state");
        const fs::path dest = m_home.path() / "dest";
        write_text(m_home.path() / "vardok.toml",
                   "[general]\nlanguage = \"en\"\nlow_priority = false\n\n[general.api]\nlisten = \"" + listen +
                       "\"\n\n[[job]]\nname = \"web\"\nsources = [\"/nonexistent/src\"]\ndestination = \"" +
                       dest.string() + "\"\n\n[[job]]\nname = \"db\"\nsources = [\"/nonexistent/db\"]\n" +
                       "destination = \"" + dest.string() + "\"\nmode = \"dedup\"\n");
        m_service.emplace(m_home.path(), std::vector<std::string>{"service-run"}, m_home.path() / "service.out");
        const auto port = wait_for_api_port(m_home.path() / "state" / "vardok.log", shown);
        ASSERT_TRUE(port.has_value()) << text_so_far(m_home.path() / "service.out");
        m_port = static_cast<std::uint16_t>(std::stoi(*port));
        m_token = read_text(m_home.path() / "state" / "api.token");
        ASSERT_EQ(m_token.size(), 64u);
        if (tls) {
            const std::string der = read_text(m_home.path() / "state" / "api-cert.der");
            auto config = api::TlsClientConfig::pinned(api::Pinned{api::cert_fingerprint(
                {reinterpret_cast<const std::uint8_t*>(der.data()), der.size()})});
            ASSERT_TRUE(config.has_value()) << config.error();
            m_tls = std::move(*config);
        }
    }

    [[nodiscard]] const api::TlsClientConfig* tls() const { return m_tls ? &*m_tls : nullptr; }

    // One request on a fresh connection and everything the service sent back.
    [[nodiscard]] std::string exchange(const std::string& bytes) const {
        auto connection = Connection::open(m_port, tls());
        if (!connection) {
            return {};
        }
        (void)connection->send(bytes);
        return connection->read_all();
    }

    // Checks `reply` against what `kind` must get; an empty reply to a request that must get one is
    // a connection refused at the limit and comes back as false, to be tried again.
    [[nodiscard]] bool check(const RequestKind& kind, const std::string& reply) const {
        const std::string unauthorized = ApiServerTest::reply(401, "Unauthorized", R"({"error":"unauthorized"})");
        if (kind.expect == Expect::no_reply) {
            EXPECT_EQ(reply, "") << kind.name;
            return true;
        }
        if (reply.empty()) {
            return false;
        }
        switch (kind.expect) {
            case Expect::unauthorized:
                EXPECT_EQ(reply, unauthorized) << kind.name;
                break;
            case Expect::not_found:
                EXPECT_EQ(reply, ApiServerTest::reply(404, "Not Found", R"({"error":"not found"})")) << kind.name;
                break;
            case Expect::empty_history:
                EXPECT_EQ(reply, ApiServerTest::reply(200, "OK", "[]")) << kind.name;
                break;
            case Expect::status_document: {
                const auto split = reply.find("\r\n\r\n");
                EXPECT_NE(split, std::string::npos) << reply;
                if (split == std::string::npos) {
                    break;
                }
                const std::string body = reply.substr(split + 4);
                EXPECT_EQ(reply.substr(0, split + 4),
                          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
                const auto document = util::parse_json(body);
                EXPECT_TRUE(document.has_value()) << body;
                const auto* jobs = document ? document->find("jobs") : nullptr;
                EXPECT_TRUE(jobs != nullptr && jobs->elements().size() == 2) << body;
                break;
            }
            case Expect::no_reply:
                break;
        }
        return true;
    }

    // Sends a request of `kind` until it is served (a connection refused at the limit is tried
    // again); the number of refusals.
    int request_until_served(const RequestKind& kind) const {
        int refused = 0;
        while (!check(kind, exchange(kind.bytes(m_token)))) {
            ++refused;
            if (refused == 1000) {
                ADD_FAILURE() << kind.name << ": never served";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return refused;
    }

    // Opens `count` connections and leaves each idle or half-sent.
    [[nodiscard]] std::vector<std::unique_ptr<Connection>> hold(std::size_t count, bool handshake) const {
        std::vector<std::unique_ptr<Connection>> held;
        for (std::size_t i = 0; i < count; ++i) {
            // TCP alone, or (with TLS) a finished handshake, depending on the connection.
            const bool with_tls = m_tls && handshake && i % 2 == 0;
            auto connection = Connection::open(m_port, with_tls ? tls() : nullptr);
            EXPECT_NE(connection, nullptr) << "connection " << i;
            if (!connection) {
                break;
            }
            const std::string bytes = held_bytes(i, m_token);
            if (!bytes.empty() && (!m_tls || with_tls)) {
                (void)connection->send(bytes);
            }
            held.push_back(std::move(connection));
        }
        return held;
    }

    // The whole burst, then the checks after it.
    void burst() {
        ASSERT_EQ(request_until_served(request_kinds()[0]), 0);
        const auto before = figures_of(m_service->pid());
        ASSERT_TRUE(before.has_value());
        const std::uint64_t thread_bound =
            std::max<std::uint64_t>(before->threads, 2) + api::ApiLimits{}.max_connections + k_other_threads;
        Sampler sampler(m_service->pid());

        // More connections held open than the service serves at once. Some of them are then refused
        // at once; the threads stay within the limit.
        {
            auto flood = hold(k_flood, true);
            ASSERT_EQ(flood.size(), k_flood);
            // The acceptor takes connections in order and starts each one's thread before the next
            // accept: once a further request is answered or refused, every held connection has been
            // taken and its thread, if any, runs.
            (void)check(request_kinds()[0], exchange(request_kinds()[0].bytes(m_token)));
            sampler.sample();
            EXPECT_LE(sampler.peak().threads, thread_bound);
        }

        // Mixed requests from several clients while a few connections stay held.
        auto held = hold(k_held, true);
        std::atomic<int> refused{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < k_client_threads; ++c) {
            clients.emplace_back([&, c] {
                const auto& kinds = request_kinds();
                for (int i = 0; i < k_requests_per_thread; ++i) {
                    refused += request_until_served(kinds[static_cast<std::size_t>(c + i) % kinds.size()]);
                }
            });
        }
        for (auto& client : clients) {
            client.join();
        }
        held.clear();
        sampler.sample();
        sampler.stop();
        const ProcessFigures peak = sampler.peak();
        RecordProperty("peak_threads", std::to_string(peak.threads));
        RecordProperty("peak_resident_kib", std::to_string(peak.peak_resident_kib));
        RecordProperty("refused_at_the_limit", std::to_string(refused.load()));
        EXPECT_LE(peak.threads, thread_bound);
        EXPECT_LE(peak.peak_resident_kib, k_max_resident_kib);

        // No lock-out after any number of failed logins: the right token is answered at once.
        EXPECT_TRUE(check(request_kinds()[0], exchange(request_kinds()[0].bytes(m_token))));

        // Every connection thread ends once its client is gone.
        std::uint64_t threads = 0;
        for (int attempt = 0; attempt < 3000; ++attempt) {
            const auto now = figures_of(m_service->pid());
            ASSERT_TRUE(now.has_value()) << "the service has ended";
            threads = now->threads;
            if (threads <= before->threads) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_LE(threads, before->threads);

        // No unauthorised run request reached the run queue: no job ran.
        EXPECT_FALSE(fs::exists(m_home.path() / "state" / "history.jsonl"));
        EXPECT_EQ(m_service->terminate(), 0) << text_so_far(m_home.path() / "service.out");
    }

    TempDir m_home;
    std::optional<Background> m_service;
    std::uint16_t m_port = 0;
    std::string m_token;
    std::optional<api::TlsClientConfig> m_tls;
};

TEST_F(LoadTest, PlainInterfaceStaysBoundedAndAnswering) {
    start("127.0.0.1:0", "127.0.0.1", false);
    burst();
}

// An IPv4 loopback address written in IPv6 form is not a loopback listen address, so the interface
// serves TLS; clients still reach it through 127.0.0.1 only.
TEST_F(LoadTest, TlsInterfaceStaysBoundedAndAnswering) {
    start("[::ffff:127.0.0.1]:0", "[::ffff:127.0.0.1]", true);
    ASSERT_TRUE(fs::exists(m_home.path() / "state" / "api-cert.der"));
    burst();
}

}  // namespace
}  // namespace vardok::test
