// The console's commands and its management client against a real vardok service-run in the
// background: plain HTTP on loopback, and TLS on a network address of this computer, pinned to the
// fingerprint the service logs.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "console/client.hpp"
#include "console/settings.hpp"
#include "tests/console/console_support.hpp"
#include "tests/support/background.hpp"

namespace vardok::test {
namespace {

// An IPv4 address of a network interface of this computer that is up and not loopback, if any.
std::optional<std::string> network_address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (const ifaddrs* each = list; each != nullptr && !found; each = each->ifa_next) {
        if (each->ifa_addr == nullptr || each->ifa_addr->sa_family != AF_INET ||
            (each->ifa_flags & IFF_UP) == 0 || (each->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(each->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr &&
            !std::string_view(text).starts_with("127.")) {
            found = text;
        }
    }
    ::freeifaddrs(list);
    return found;
}

class ConsoleAndService : public ConsoleTest {
  protected:
    // Replaced whole at once, as the running service may read it at any moment.
    void settings_listening_on(const std::string& listen) const {
        const std::filesystem::path next = m_root / "vardok.toml.next";
        write_file(next, "[general]\nlanguage = \"en\"\nlow_priority = false\n\n[general.api]\nlisten = \"" +
                       listen + "\"\n\n[[job]]\nname = \"web\"\nsources = [\"" + (m_root / "src").string() +
                       "\"]\ndestination = \"" + m_dest.string() + "\"\n");
        std::filesystem::rename(next, m_state.config_path);
    }

    // Once the service started with the settings listening on `host` port 0 has bound its
    // interface: the bound "host:port", which the settings then name, as the console needs.
    std::optional<std::string> bound(const std::string& host) {
        const auto port = wait_for_api_port(log(), host);
        if (!port) {
            return std::nullopt;
        }
        const std::string address = host + ":" + *port;
        settings_listening_on(address);
        return address;
    }

    bool service_running() { return json(call_json("overview")).find("service_running")->as_bool(); }

    [[nodiscard]] std::filesystem::path log() const { return m_state.state_dir / "vardok.log"; }
    [[nodiscard]] std::string token() const { return read_file(m_state.state_dir / "api.token"); }
};

TEST_F(ConsoleAndService, ThePlainLoopbackServiceIsProbedAndRunsAJob) {
    write_file(m_root / "src" / "a.txt", "hello");
    settings_listening_on("127.0.0.1:0");
    Background service(m_root, {"service-run"}, m_root / "service.out");
    const auto address = bound("127.0.0.1");
    ASSERT_TRUE(address.has_value());
    ASSERT_EQ(token().size(), 64U) << "the service made the token the console reads";

    EXPECT_TRUE(service_running());
    const auto config = *console::load_console_config(m_state.config_path);
    const auto target = console::local_api_target(m_state.state_dir, config);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->address, *address);
    EXPECT_FALSE(target->fingerprint.has_value());

    const auto queued = console::api_request(*target, "POST", "/v1/run/web");
    ASSERT_TRUE(queued.has_value()) << queued.error();
    EXPECT_EQ(queued->code, 202);
    EXPECT_EQ(queued->body, R"({"queued":"web"})");
    const auto missing = console::api_request(*target, "POST", "/v1/run/nothing");
    ASSERT_TRUE(missing.has_value()) << missing.error();
    EXPECT_EQ(missing->code, 404);
    EXPECT_EQ(missing->body, R"({"error":"job not found"})");
    const auto line = wait_for(m_state.state_dir / "history.jsonl",
                               [](const std::string& text) -> std::optional<std::string> {
                                   if (text.find('\n') == std::string::npos) {
                                       return std::nullopt;
                                   }
                                   return text.substr(0, text.find('\n'));
                               });
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find(R"("status":"ok")"), std::string::npos) << *line;

    // A token the service does not hold: refused, so not running.
    const std::string held = token();
    write_file(m_state.state_dir / "api.token", "not-the-service-token-0123456789abcdef");
    EXPECT_FALSE(service_running());
    write_file(m_state.state_dir / "api.token", held);
    EXPECT_TRUE(service_running());

    EXPECT_EQ(service.terminate(), 0);
    EXPECT_FALSE(service_running());
    const auto refused = console::api_request(*target, "GET", "/v1/status");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("could not connect to " + *address + ": ")) << refused.error();
}

TEST_F(ConsoleAndService, ANetworkServiceIsReachedOnlyOverTlsWithItsPin) {
    const auto host = network_address();
    if (!host) {
        GTEST_SKIP() << "this computer has no network address besides loopback";
    }
    write_file(m_root / "src" / "a.txt", "hello");
    settings_listening_on(*host + ":0");
    Background service(m_root, {"service-run"}, m_root / "service.out");
    const auto address = bound(*host);
    ASSERT_TRUE(address.has_value());
    const auto display = wait_for(log(), [](const std::string& text) -> std::optional<std::string> {
        std::smatch match;
        static const std::regex logged(R"(management API TLS fingerprint: ((?:[0-9A-F]{2}:){31}[0-9A-F]{2})\n)");
        if (std::regex_search(text, match, logged)) {
            return match[1].str();
        }
        return std::nullopt;
    });
    ASSERT_TRUE(display.has_value());
    const std::string key = token();

    // Not on loopback: the console never takes it for its own service.
    EXPECT_FALSE(console::local_api_target(m_state.state_dir, *console::load_console_config(m_state.config_path))
                     .has_value());
    EXPECT_FALSE(service_running());

    // The pin as the service logs it, and as plain lower-case digits.
    std::string plain;
    for (const char c : *display) {
        if (c != ':') {
            plain += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        }
    }
    for (const std::string& pin : {*display, plain}) {
        const auto target = console::server_target({"s", *address, key, pin});
        const auto status = console::api_request(target, "GET", "/v1/status");
        ASSERT_TRUE(status.has_value()) << pin << ": " << status.error();
        EXPECT_EQ(status->code, 200);
        EXPECT_TRUE(status->body.starts_with(R"({"app":"vardok",)")) << status->body;
    }
    const auto queued =
        console::api_request(console::server_target({"s", *address, key, *display}), "POST", "/v1/run/web");
    ASSERT_TRUE(queued.has_value()) << queued.error();
    EXPECT_EQ(queued->code, 202);
    EXPECT_EQ(queued->body, R"({"queued":"web"})");

    // A pin of another certificate is refused in the handshake.
    std::string other = plain;
    other[63] = other[63] == '0' ? '1' : '0';
    const auto refused = console::api_request(console::server_target({"s", *address, key, other}), "GET",
                                              "/v1/status");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("TLS connection failed: ")) << refused.error();
    EXPECT_NE(refused.error().find(
                  "the server certificate does not match the expected fingerprint; the connection was refused"),
              std::string::npos)
        << refused.error();

    // No pin at all: plain HTTP is never sent beyond this computer's loopback.
    const auto unpinned = console::api_request(console::server_target({"s", *address, key, "  "}), "GET",
                                               "/v1/status");
    ASSERT_FALSE(unpinned.has_value());
    EXPECT_EQ(unpinned.error(),
              *address + " is not on this computer: a TLS fingerprint is required (vardok api-info on that server)");

    EXPECT_EQ(service.terminate(), 0);
}

}  // namespace
}  // namespace vardok::test
