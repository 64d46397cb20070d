// The management client against a real interface on loopback: the local target's rules, the probe,
// plain requests and TLS pinned to the interface's certificate.

#include "console/client.hpp"
#include "console/settings.hpp"
#include "core/api/credentials.hpp"
#include "core/api/run_queue.hpp"
#include "core/api/server.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

constexpr std::string_view k_token = "console-test-token-0123456789abcdef0123";

class ConsoleClient : public ConsoleTest {
  protected:
    // Starts an interface over this test's settings and state; returns "127.0.0.1:<port>".
    std::string start(bool tls) {
        // Settings path, state folder and token are the ones the test uses on the console side, so
        // both ends work from the same files.
        api::ApiContext context;
        context.queue = m_queue.sender();
        context.config_path = m_state.config_path;
        context.state_dir = m_state.state_dir;
        context.token = std::string(k_token);
        std::optional<api::ApiTls> tls_part;
        if (tls) {
            auto made = api::load_or_create_api_tls(m_state.state_dir);
            EXPECT_TRUE(made.has_value()) << made.error();
            // The fingerprint is copied before the next line moves the certificate data out.
            m_fingerprint = made->fingerprint;
            tls_part = std::move(*made);
        }
        // Port 0 lets the system pick a free port, and the real one is read back from the result.
        // The checks here are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        auto bound = api::start_api_server("127.0.0.1:0", std::move(context), std::move(tls_part));
        EXPECT_TRUE(bound.has_value()) << bound.error();
        return "127.0.0.1:" + std::to_string(bound ? bound->port : 0);
    }

    // Sets the address the console will look for, along with the job "web" that the run request
    // needs. The port is known only after start(), so a test that wants the local target to reach
    // the interface calls this second.
    void settings_listening_on(const std::string& listen) const {
        write_settings("[general]\nlanguage = \"en\"\n[general.api]\nlisten = \"" + listen +
                       "\"\n[[job]]\nname = \"web\"\nsources = [\"/s\"]\ndestination = \"/d\"\n");
    }

    // Kept in the fixture because the interface gets only a sender to it.
    api::RunQueue m_queue;
    std::string m_fingerprint;
};

TEST_F(ConsoleClient, TheLocalTargetFollowsTheSettingsAndTheTokenFile) {
    struct Case {
        std::string listen;
        std::optional<std::string> token_file;  // the text of api.token; none: no file
        std::optional<std::string> address;     // none: no target
        std::string token;
    };
    const Case cases[] = {
        {"", " abc \n", "127.0.0.1:7631", "abc"},
        {"   ", "", "127.0.0.1:7631", ""},
        {" 127.0.0.1:9000 ", "t", "127.0.0.1:9000", "t"},
        {"127.1.2.3:9000", "t", "127.1.2.3:9000", "t"},
        {"[::1]:7631", "t", "[::1]:7631", "t"},
        {"localhost:7631", "t", "localhost:7631", "t"},
        {"127.0.0.1:7631", std::nullopt, std::nullopt, ""},
        {"0.0.0.0:7631", "t", std::nullopt, ""},
        {"[::]:7631", "t", std::nullopt, ""},
        {"192.168.1.5:7631", "t", std::nullopt, ""},
        {"[::ffff:127.0.0.1]:7631", "t", std::nullopt, ""},
        {"no-port", "t", std::nullopt, ""},
    };
    for (const Case& each : cases) {
        std::error_code ignored;
        // The file of the previous case must go, or the case without a token file would find the
        // old token and get a target.
        std::filesystem::remove(m_state.state_dir / "api.token", ignored);
        if (each.token_file) {
            write_file(m_state.state_dir / "api.token", *each.token_file);
        }
        config::Config config;
        config.general.api.listen = each.listen;
        const auto target = console::local_api_target(m_state.state_dir, config);
        ASSERT_EQ(target.has_value(), each.address.has_value()) << each.listen;
        if (target) {
            EXPECT_EQ(target->address, *each.address);
            EXPECT_EQ(target->token, each.token);
            // The local target carries no pin, so it is asked over plain HTTP.
            EXPECT_FALSE(target->fingerprint.has_value());
        }
    }

    // A token file named by the settings; one that is not UTF-8 gives no target.
    config::Config config;
    config.general.api.token_file = m_root / "elsewhere.token";
    write_file(m_root / "elsewhere.token", "from-the-settings\r\n");
    // The path from the settings replaces api.token in the state folder, and the Windows line
    // ending is trimmed like any other blank.
    EXPECT_EQ(console::local_api_target(m_state.state_dir, config)->token, "from-the-settings");
    write_file(m_root / "elsewhere.token", "\xff");
    EXPECT_FALSE(console::local_api_target(m_state.state_dir, config).has_value());
}

TEST_F(ConsoleClient, ServerTargetsTrimAndDropABlankFingerprint) {
    const console::Server blank{"n", " 10.0.0.5:7631 ", " tok ", "   "};
    const auto plain = console::server_target(blank);
    EXPECT_EQ(plain.address, "10.0.0.5:7631");
    EXPECT_EQ(plain.token, "tok");
    EXPECT_FALSE(plain.fingerprint.has_value());
    const console::Server pinned{"n", "h:1", "t", " AB:cd "};
    // Address and token are trimmed, but a fingerprint that is not blank is passed on exactly as
    // written. Blanks around it are tolerated later, when the certificate is compared.
    EXPECT_EQ(console::server_target(pinned).fingerprint, std::optional<std::string>(" AB:cd "));
    EXPECT_FALSE(console::server_target({"n", "h:1", "t", std::nullopt}).fingerprint.has_value());
}

TEST_F(ConsoleClient, TheProbeAsksTheLocalServiceForItsStatus) {
    const std::string address = start(false);
    settings_listening_on(address);
    auto config = *console::load_console_config(m_state.config_path);
    EXPECT_FALSE(console::probe_service(m_state.state_dir, config));  // no token file yet

    write_file(m_state.state_dir / "api.token", "wrong-token\n");
    // Something does answer now, but a refused token still counts as no service.
    EXPECT_FALSE(console::probe_service(m_state.state_dir, config));  // 401

    write_file(m_state.state_dir / "api.token", std::string(k_token) + "\n");
    EXPECT_TRUE(console::probe_service(m_state.state_dir, config));
    // The overview has to agree with the direct probe, as both look at the same settings and token
    // file.
    EXPECT_TRUE(json(call_json("overview")).find("service_running")->as_bool());

    // Plain requests carry the token; the reply comes back whatever its code.
    const auto target = console::local_api_target(m_state.state_dir, config);
    ASSERT_TRUE(target.has_value());
    const auto run = console::api_request(*target, "POST", "/v1/run/web");
    ASSERT_TRUE(run.has_value()) << run.error();
    EXPECT_EQ(run->code, 202);
    EXPECT_EQ(run->body, R"({"queued":"web"})");
    // An HTTP error code is still a successful request: the caller must look at the code, since
    // the error side is kept for failures such as a refused connection.
    const auto missing = console::api_request(*target, "POST", "/v1/run/nothing");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->code, 404);
    EXPECT_EQ(missing->body, R"({"error":"job not found"})");

    // Nobody listening any more on the configured port: false, not an error.
    settings_listening_on("127.0.0.1:1");
    config = *console::load_console_config(m_state.config_path);
    EXPECT_FALSE(console::probe_service(m_state.state_dir, config));
    const auto refused = console::api_request({"127.0.0.1:1", "t", std::nullopt}, "GET", "/v1/status");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("could not connect to 127.0.0.1:1: ")) << refused.error();
}

TEST_F(ConsoleClient, TlsIsPinnedToTheCertificateFingerprint) {
    // The settings provide the job list here; the client uses the address that start() returns, so
    // the port 0 written in them is never dialled.
    settings_listening_on("127.0.0.1:0");
    const std::string address = start(true);
    ASSERT_EQ(m_fingerprint.size(), 64U);
    const std::string display = api::format_fingerprint(m_fingerprint);

    // The display form, the bare 64 characters and a form with blanks around it must all match the
    // same certificate.
    for (const std::string& pin : {display, m_fingerprint, " " + display + " "}) {
        const auto target = console::server_target({"s", address, std::string(k_token), pin});
        const auto reply = console::api_request(target, "GET", "/v1/status");
        ASSERT_TRUE(reply.has_value()) << pin << ": " << reply.error();
        EXPECT_EQ(reply->code, 200);
        EXPECT_TRUE(reply->body.starts_with(R"({"app":"vardok",)")) << reply->body;
    }

    std::string other = m_fingerprint;
    // The first digit is swapped for one that is sure to differ: 0 becomes 1, anything else
    // becomes 0. The pin stays well formed and is wrong in a single place.
    other[0] = other[0] == '0' ? '1' : '0';
    // A pin that cannot be a fingerprint, "zz:zz", fails just like a wrong one. It must not be
    // treated as no pin, which would send the token over plain HTTP.
    for (const std::string& pin : {other, std::string("zz:zz")}) {
        const auto target = console::server_target({"s", address, std::string(k_token), pin});
        const auto reply = console::api_request(target, "GET", "/v1/status");
        ASSERT_FALSE(reply.has_value()) << pin;
        EXPECT_TRUE(reply.error().starts_with("TLS connection failed: ")) << reply.error();
        EXPECT_NE(reply.error().find("the server certificate does not match the expected fingerprint"),
                  std::string::npos)
            << reply.error();
    }

    // Without a pin the console speaks plain HTTP, which a TLS interface does not answer.
    const auto plain = console::api_request(
        console::server_target({"s", address, std::string(k_token), "  "}), "GET", "/v1/status");
    // Both outcomes are accepted, a failed request or a reply with some other code, because how
    // the TLS side ends a plain request is not fixed. Only a 200 would be wrong.
    if (plain) {
        EXPECT_NE(plain->code, 200);
    }
}

}  // namespace
}  // namespace vardok::test
