// The bounds that keep unauthorised clients from exhausting the interface: the request deadline in
// all, the number of connections served at once, many slow clients.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/socket.hpp"
#include "tests/api/api_support.hpp"

namespace vardok::test {
namespace {

class BoundsTest : public ApiServerTest {
  protected:
    [[nodiscard]] platform::Socket connect() const {
        auto addresses = platform::resolve_host_port("127.0.0.1:" + std::to_string(m_port));
        auto socket = platform::Socket::connect(addresses->front(), std::chrono::seconds(10));
        EXPECT_TRUE(socket.has_value()) << socket.error();
        return std::move(*socket);
    }

    // Everything the server sends until it closes (or 20 s pass).
    static std::string read_all(platform::Socket& socket) {
        (void)socket.set_receive_timeout(std::chrono::seconds(20));
        std::string out;
        std::uint8_t buffer[1024];
        for (;;) {
            auto got = socket.read(buffer);
            if (!got || *got == 0) {
                return out;
            }
            out.append(reinterpret_cast<const char*>(buffer), *got);
        }
    }

    [[nodiscard]] std::string authorised_run() const {
        return exchange("POST /v1/run/web HTTP/1.1\r\nAuthorization: Bearer " + std::string(k_token) +
                        "\r\n\r\n");
    }
};

TEST_F(BoundsTest, TrickledRequestIsCutAtTheDeadlineInAll) {
    api::ApiLimits limits;
    limits.request_deadline = std::chrono::milliseconds(800);
    start("127.0.0.1:0", false, limits);
    auto socket = connect();
    // One byte every 50 ms, each well inside any per-read time-out: only a deadline for the whole
    // head stops this before the request is complete (it would take several seconds).
    const std::string request =
        "POST /v1/run/web HTTP/1.1\r\nAuthorization: Bearer " + std::string(k_token) + "\r\n\r\n";
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (const char c : request) {
            if (stop || !socket.write_all({reinterpret_cast<const std::uint8_t*>(&c), 1})) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::string got = read_all(socket);
    stop = true;
    writer.join();
    EXPECT_EQ(got, "");
    EXPECT_EQ(m_queue->try_receive(), std::nullopt);
}

TEST_F(BoundsTest, SilentClientIsClosedWithoutReply) {
    api::ApiLimits limits;
    limits.request_deadline = std::chrono::milliseconds(300);
    start("127.0.0.1:0", false, limits);
    auto socket = connect();
    EXPECT_EQ(read_all(socket), "");
}

TEST_F(BoundsTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    api::ApiLimits limits;
    limits.max_connections = 4;
    start("127.0.0.1:0", false, limits);
    std::vector<platform::Socket> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(connect());
    }
    // The four idle clients hold every place: a fifth, authorised, request is closed unanswered.
    // (The acceptor takes connections in order, so the four are counted before it.)
    EXPECT_EQ(authorised_run(), "");
    for (auto& socket : idle) {
        socket.shutdown_write();  // each is then served (401) and its place freed
        EXPECT_TRUE(read_all(socket).starts_with("HTTP/1.1 401 Unauthorized\r\n"));
    }
    // Places come back once the connection threads have ended.
    std::string got;
    for (int attempt = 0; attempt < 500 && got.empty(); ++attempt) {
        got = authorised_run();
        if (got.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_EQ(got, ApiServerTest::reply(202, "Accepted", R"({"queued":"web"})"));
}

TEST_F(BoundsTest, TwoHundredSlowClientsLeaveTheServiceAnswering) {
    start();
    std::vector<platform::Socket> slow;
    for (int i = 0; i < 200; ++i) {
        slow.push_back(connect());
        const std::string part = "GET /v1/sta";
        ASSERT_TRUE(slow.back().write_all({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()}));
    }
    EXPECT_EQ(authorised_run(), ApiServerTest::reply(202, "Accepted", R"({"queued":"web"})"));
    slow.clear();
}

}  // namespace
}  // namespace vardok::test
