// The TLS interface against openssl s_client, and the pin of the interface client.

#include <gtest/gtest.h>

#include <string>

#include "core/api/client.hpp"
#include "core/api/credentials.hpp"
#include "core/api/tls.hpp"
#include "tests/api/api_support.hpp"

namespace vardok::test {
namespace {

// Adds to the shared fixture a ready-made run request, so the tests here differ only in the pin
// they give. A run request leaves a trace in m_queue, which shows whether it got past the TLS
// handshake.
class TlsTest : public ApiServerTest {
  protected:
    [[nodiscard]] std::string local() const { return "127.0.0.1:" + std::to_string(m_port); }

    // No pin and an empty pin are different things: the empty string is passed on as a pin and has
    // to be refused.
    [[nodiscard]] api::ClientRequest run_request(std::optional<std::string> pin) const {
        api::ClientRequest request;
        request.address = local();
        request.method = "POST";
        request.path = "/v1/run/web";
        request.token = std::string(k_token);
        request.fingerprint = std::move(pin);
        return request;
    }
};

TEST_F(TlsTest, OpensslClientWithEachVersion) {
    start("127.0.0.1:0", true);
    const std::string request = "POST /v1/run/web HTTP/1.1\r\nAuthorization: Bearer " + std::string(k_token) +
                                "\r\nConnection: close\r\n\r\n";
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        // The request is fed through standard input, which ends right after it. With -ign_eof
        // s_client keeps reading until the server closes, instead of leaving before the reply has
        // come.
        const auto run = run_tool(
            "openssl",
            {"s_client", "-connect", local(), version, "-servername", "vardok", "-ign_eof", "-quiet"},
            request);
        EXPECT_NE(run.out.find(ApiServerTest::reply(202, "Accepted", R"({"queued":"web"})")),
                  std::string::npos)
            << version << "\n"
            << run.out << run.err;
    }
    // TLS 1.1 is refused.
    const auto old = run_tool("openssl", {"s_client", "-connect", local(), "-tls1_1", "-quiet"}, request);
    // Any reply would carry a status line, so its absence is enough and the wording of openssl's
    // own error does not matter.
    EXPECT_EQ(old.out.find("HTTP/1.1"), std::string::npos);
    // A plain request to the TLS interface gets no reply.
    EXPECT_EQ(exchange(request), "");
}

TEST_F(TlsTest, ClientPinAcceptsExactlyTheServerCertificate) {
    start("127.0.0.1:0", true);
    auto good = api::api_call(run_request(api::format_fingerprint(m_tls->fingerprint)));
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(good->code, 202);
    EXPECT_EQ(good->body, R"({"queued":"web"})");

    const std::string mismatch =
        "TLS connection failed: the server certificate does not match the expected fingerprint; the "
        "connection was "
        "refused";
    // The pins are an empty one, one of the right length with the wrong value, and the right one
    // with two digits more. The last, 66 characters long, would pass if only the beginning were
    // compared.
    for (const std::string& pin : {std::string(""), std::string(64, '0'), m_tls->fingerprint + "00"}) {
        auto refused = api::api_call(run_request(pin));
        ASSERT_FALSE(refused.has_value()) << pin;
        EXPECT_EQ(refused.error(), mismatch) << pin;
    }
    // All four calls asked for a run, but just the first is in the queue: a refused connection
    // ends before the request is acted on.
    EXPECT_EQ(m_queue->try_receive(), std::optional<std::string>("web"));
    EXPECT_EQ(m_queue->try_receive(), std::nullopt);
}

TEST_F(TlsTest, RegeneratedCertificateFailsTheOldPin) {
    start("127.0.0.1:0", true);
    // Copied, because the second start() replaces what m_tls holds.
    const std::string old_pin = m_tls->fingerprint;
    // The certificate and key are kept in the state directory and reused, so both files go before
    // the second start makes a new pair.
    std::filesystem::remove(m_state / "api-cert.der");
    std::filesystem::remove(m_state / "api-key.der");
    start("127.0.0.1:0", true);
    ASSERT_NE(m_tls->fingerprint, old_pin);
    EXPECT_FALSE(api::api_call(run_request(old_pin)).has_value());
    EXPECT_TRUE(api::api_call(run_request(m_tls->fingerprint)).has_value());
}

TEST(Pinned, ComparesTheNormalisedFormOnly) {
    auto made = api::generate_api_certificate("host");
    ASSERT_TRUE(made.has_value()) << made.error();
    // The digest in its normalised form, which is what Pinned compares with. The display form
    // matches only after normalize_fingerprint, and an empty pin matches nothing.
    const std::string fingerprint = api::cert_fingerprint(made->certificate);
    EXPECT_TRUE(api::Pinned{fingerprint}.verify(made->certificate).has_value());
    EXPECT_TRUE(api::Pinned{api::normalize_fingerprint(api::format_fingerprint(fingerprint))}
                    .verify(made->certificate)
                    .has_value());
    EXPECT_FALSE(api::Pinned{api::format_fingerprint(fingerprint)}.verify(made->certificate).has_value());
    EXPECT_FALSE(api::Pinned{""}.verify(made->certificate).has_value());
    EXPECT_EQ(api::Pinned{"ab"}.debug_text(), "Pinned { fingerprint: \"ab\", provider: OpenSSL }");
}

TEST(ClientReply, HeadBodyAndCode) {
    struct Case {
        std::string bytes;
        std::uint16_t code;
        std::string body;
    };
    // Without a blank line there is no body. A status that is missing, not a number or too large
    // for 16 bits gives code 0: 99999 is over 65535, yet the body "x" is still returned. A byte
    // that is not valid UTF-8, such as 0xFF, becomes U+FFFD, the bytes EF BF BD.
    const std::vector<Case> cases = {
        {"HTTP/1.1 202 Accepted\r\nA: b\r\n\r\n{\"queued\":\"web\"}", 202, "{\"queued\":\"web\"}"},
        {"HTTP/1.1 200 OK\r\n", 200, ""},
        {"not http at all", 0, ""},
        {"HTTP/1.1 99999 Big\r\n\r\nx", 0, "x"},
        {"HTTP/1.1\r\n\r\n", 0, ""},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n\xff", 401, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        const auto reply = api::parse_client_reply(c.bytes);
        EXPECT_EQ(reply.code, c.code) << c.bytes;
        EXPECT_EQ(reply.body, c.body) << c.bytes;
    }
}

TEST(ClientPaths, JobNamesAreChecked) {
    EXPECT_EQ(api::history_path(std::nullopt).value_or(""), "/v1/history?limit=20");
    EXPECT_EQ(api::history_path(std::string("web")).value_or(""), "/v1/history?limit=20&job=web");
    EXPECT_EQ(api::run_path("my_job-2").value_or(""), "/v1/run/my_job-2");
    // Each name would change the meaning of the path or breaks the naming rule: empty, a space, a
    // slash, a query, a line break, 65 characters where 64 is the limit, and a letter outside
    // ASCII.
    for (const std::string& bad :
         {std::string(""), std::string("a b"), std::string("a/b"), std::string("a?x=1"),
          std::string("a\r\nB: c"), std::string(65, 'a'), std::string("é")}) {
        EXPECT_FALSE(api::run_path(bad).has_value()) << bad;
        EXPECT_FALSE(api::snapshots_path(bad).has_value()) << bad;
        EXPECT_FALSE(api::history_path(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace vardok::test
