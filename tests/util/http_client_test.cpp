/*
 * Drives the HTTP client against a scripted local peer and checks both ends: what the caller gets
 * back and what arrived on the wire. A test usually scripts the peer's answers, sends requests
 * through the client, then looks at the recorded requests. An answer with an error status still
 * counts as a reply; a failure is either of kind network or of kind local, the latter for the
 * caller's own reader, sink or headers. The cases cover time-outs, redirects, streamed bodies in
 * both directions and certificate checks.
 */
#include "core/util/http_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "tests/peers/http_peer.hpp"

namespace vardok::util {
namespace {

using test::http_drop;
using test::http_redirect;
using test::http_reply;
using test::http_stall;
using test::HttpPeer;

// Names a folder without creating it, and clears what an earlier process with the same id may have
// left there.
std::filesystem::path scratch(const std::string& name) {
    auto path =
        std::filesystem::temp_directory_path() / ("vardok-http-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    return path;
}

HttpRequest request_to(const std::string& url, const std::string& method = "GET") {
    HttpRequest request;
    request.method = method;
    request.url = url;
    return request;
}

// The defaults mean no request time-out, no redirects followed and no extra certificate authority,
// so a test spells out just what it is about.
HttpClientOptions options_with(std::optional<std::chrono::milliseconds> request_timeout = std::nullopt,
                               long max_redirects = 0,
                               std::optional<std::filesystem::path> extra_ca_file = std::nullopt) {
    HttpClientOptions options;
    options.request_timeout = request_timeout;
    options.max_redirects = max_redirects;
    options.extra_ca_file = std::move(extra_ca_file);
    return options;
}

HttpRequest post(const std::string& url, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    return request;
}

// A reader that hands out `data` and then fails or ends as told.
class StringReader final : public Reader {
  public:
    explicit StringReader(std::string data, bool fail_at_end = false)
        : m_data(std::move(data)), m_fail(fail_at_end) {}
    // Gives at most out.size() bytes and keeps its place between calls. With "abc" and room for
    // two, the calls give 2, then 1, then 0 for the end, or the error when m_fail is set. The
    // error thus comes after all the data was handed out.
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (m_pos == m_data.size()) {
            if (m_fail) {
                return fail("disk on fire");
            }
            return 0;
        }
        const std::size_t n = std::min(out.size(), m_data.size() - m_pos);
        std::memcpy(out.data(), m_data.data() + m_pos, n);
        m_pos += n;
        return n;
    }

  private:
    std::string m_data;
    std::size_t m_pos = 0;
    bool m_fail;
};

TEST(HttpClient, PostSendsExactBytesWithoutProxyOrExpect) {
    HttpPeer peer;
    // A proxy in the environment must not be used: the request still reaches the peer directly.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    HttpClientOptions options;
    options.user_agent = "vardok/test";
    HttpClient client(options);
    std::string body(3000, 'x');  // above curl's size for adding "Expect: 100-continue"
    auto reply = client.send(post(peer.base_url() + "/hook?a=1", body));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    // The proxy variables are already unset here. A failed ASSERT returns from the test at once,
    // and they would otherwise stay set for the tests after it.
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string port = std::to_string(peer.port());
    // The whole head is compared, so an added "Expect", a missing header or a changed order fails
    // the test. The port differs from run to run and is filled in.
    EXPECT_EQ(requests[0].head,
              "POST /hook?a=1 HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  port +
                  "\r\n"
                  "User-Agent: vardok/test\r\n"
                  "Accept: */*\r\n"
                  "Content-Type: application/json\r\n"
                  "Content-Length: 3000\r\n\r\n");
    EXPECT_EQ(requests[0].body, body);
}

TEST(HttpClient, ErrorStatusIsAnAnswerWithHeadersAndBody) {
    HttpPeer peer;
    // A 500 must come back as a reply, not as a failure, because callers need its body and headers
    // to explain the error. The header is sent as "ETag" and looked up as "etag": names are
    // compared without regard to case.
    peer.script({http_reply(500, "<Error><Message>boom</Message></Error>", {{"ETag", "\"abc\""}})});
    HttpClient client{HttpClientOptions{}};
    auto reply = client.send(request_to(peer.base_url() + "/x"));
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->header("etag"), "\"abc\"");
    EXPECT_EQ(reply->header("missing"), std::nullopt);
    EXPECT_EQ(reply->body, "<Error><Message>boom</Message></Error>");
    EXPECT_FALSE(reply->body_truncated);
    // 17 is the length of "GET /x HTTP/1.1" with its line break.
    EXPECT_EQ(peer.requests().at(0).head.substr(0, 17), "GET /x HTTP/1.1\r\n");
}

TEST(HttpClient, MemoryBodyIsCappedAndDiscardEndsAtTheHead) {
    HttpPeer peer;
    peer.script({http_reply(200, std::string(100, 'b')), http_reply(404, std::string(100, 'b'))});
    HttpClient client{HttpClientOptions{}};
    HttpRequest capped = request_to(peer.base_url() + "/");
    // The peer sends 100 bytes and the cap keeps 10. Cutting the body is not an error;
    // body_truncated is how the caller learns of it.
    capped.body_limit = 10;
    auto reply = client.send(capped);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->body, std::string(10, 'b'));
    EXPECT_TRUE(reply->body_truncated);

    HttpRequest discard = request_to(peer.base_url() + "/");
    // The 404 also has 100 bytes of body; with discard the status is kept and the body stays
    // empty.
    discard.body_mode = HttpBodyMode::discard;
    reply = client.send(discard);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 404);
    EXPECT_EQ(reply->body, "");
}

TEST(HttpClient, DiscardDoesNotWaitForABodyThatNeverComes) {
    HttpPeer peer;
    // The head promises a body that is never sent; only the head is wanted.
    peer.script({{test::PeerStep::Action::reply, "HTTP/1.1 204 No Content\r\nContent-Length: 50\r\n\r\n"}});
    // The time-out is there to bound the test: a client that did wait for the body would end with
    // a failure after 20 seconds rather than hang.
    HttpClient client(options_with(std::chrono::seconds(20)));
    HttpRequest request = request_to(peer.base_url() + "/");
    request.body_mode = HttpBodyMode::discard;
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 204);
}

TEST(HttpClient, NetworkFailuresNeverShowTheUrl) {
    // The path carries a token, as some services want it in the URL. Error texts end up in places
    // such as logs, so neither this path nor the peer's address and port may appear in them.
    const std::string secret_path = "/bot123456:SECRET-token/sendMessage";
    struct Case {
        const char* name;
        std::vector<test::PeerStep> steps;
        HttpClientOptions options;
        const char* expected_start;
    };
    // The expected text is just the start of the message, so details after it may vary. The
    // time-out case uses a short limit of 300 ms because it has to wait it out in full.
    std::vector<Case> cases;
    cases.push_back({"dropped before the answer", {http_drop()}, {}, "Server returned nothing"});
    cases.push_back({"dropped inside the body",
                     {{test::PeerStep::Action::reply, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}},
                     {},
                     "Transferred a partial file"});
    cases.push_back(
        {"time-out", {http_stall()}, options_with(std::chrono::milliseconds(300)), "Timeout was reached"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new peer for each case, so that no step or connection of the case before can answer
        // this request.
        HttpPeer peer;
        peer.script(std::move(c.steps));
        HttpClient client(c.options);
        auto reply = client.send(post(peer.base_url() + secret_path, "{}"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, HttpFailure::Kind::network);
        EXPECT_TRUE(reply.error().text.starts_with(c.expected_start)) << reply.error().text;
        EXPECT_EQ(reply.error().text.find("SECRET"), std::string::npos) << reply.error().text;
        EXPECT_EQ(reply.error().text.find("127.0.0.1:"), std::string::npos) << reply.error().text;
    }

    // Nobody listening: the port of a peer that is gone.
    int closed_port = 0;
    {
        // The inner block ends this peer's life before the request below is sent; its port number
        // is all that is kept.
        HttpPeer gone;
        closed_port = gone.port();
    }
    HttpClient client{HttpClientOptions{}};
    auto reply = client.send(post("http://127.0.0.1:" + std::to_string(closed_port) + secret_path, "{}"));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().text.starts_with("Couldn't connect to server")) << reply.error().text;
    EXPECT_EQ(reply.error().text.find("SECRET"), std::string::npos);
}

TEST(HttpClient, RedirectsUpToTheLimitAndNoFurther) {
    HttpPeer peer;
    const std::string base = peer.base_url();
    HttpClient client(options_with(std::nullopt, 2));
    // With a limit of 2, /start leads to /a and /a to /b, whose 201 is the final answer: two
    // redirects, three requests.
    peer.script({http_redirect(302, base + "/a"), http_redirect(302, base + "/b"), http_reply(201)});
    auto reply = client.send(request_to(base + "/start"));
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 201);
    ASSERT_EQ(peer.requests().size(), 3u);
    EXPECT_EQ(peer.requests()[2].target, "/b");

    // The same limit with a third redirect: the client must fail instead of handing back the last
    // 302.
    peer.script(
        {http_redirect(302, base + "/1"), http_redirect(302, base + "/2"), http_redirect(302, base + "/3")});
    reply = client.send(request_to(base + "/start"));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().text.starts_with("Number of redirects hit maximum amount"))
        << reply.error().text;

    // Only http and https, also as redirect targets.
    peer.script({http_redirect(302, "ftp://127.0.0.1/file")});
    reply = client.send(request_to(base + "/start"));
    ASSERT_FALSE(reply);
    // The refused target is part of the answer, not of the request, and must be kept out of the
    // message as well.
    EXPECT_EQ(reply.error().text.find("ftp:"), std::string::npos) << reply.error().text;
    reply = client.send(request_to("ftp://127.0.0.1/x"));
    ASSERT_FALSE(reply);

    // Without redirects allowed the 3xx answer itself comes back.
    HttpClient no_redirects{HttpClientOptions{}};
    peer.script({http_redirect(301, base + "/elsewhere")});
    reply = no_redirects.send(request_to(base + "/start"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 301);
}

TEST(HttpClient, StreamedBodyHasItsExactLength) {
    HttpPeer peer;
    HttpClient client{HttpClientOptions{}};
    StringReader reader("0123456789abcdef");
    HttpRequest request = request_to(peer.base_url() + "/bucket/key", "PUT");
    // The reader holds 16 bytes and the length says 10, so "abcdef" must stay unsent.
    request.stream_body = HttpStreamBody{&reader, 10};  // sends only the first 10 bytes
    request.headers = {{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}};  // not sent twice
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error().text;
    auto recorded = peer.requests().at(0);
    EXPECT_EQ(recorded.method, "PUT");
    EXPECT_EQ(recorded.header("Content-Length"), "10");
    EXPECT_EQ(std::count(recorded.head.begin(), recorded.head.end(), ':'), 5) << recorded.head;
    EXPECT_EQ(recorded.header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(recorded.header("Expect"), std::nullopt);
    EXPECT_EQ(recorded.body, "0123456789");

    // An empty PUT still says its length.
    HttpRequest empty = request_to(peer.base_url() + "/bucket/empty", "PUT");
    // Here neither a body nor a length is given; the client has to add "Content-Length: 0" for a
    // PUT by itself.
    ASSERT_TRUE(client.send(empty));
    EXPECT_EQ(peer.requests().at(1).header("Content-Length"), "0");

    // A reader that ends early or fails: a local failure with its text.
    StringReader short_reader("abc");
    // 10 bytes promised and 3 delivered leaves the 7 in the message. The request is reused, with
    // just the reader replaced.
    request.stream_body = HttpStreamBody{&short_reader, 10};
    reply = client.send(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpFailure::Kind::local);
    EXPECT_EQ(reply.error().text, "the request body ended 7 bytes before its length");
    StringReader failing("abc", true);
    request.stream_body = HttpStreamBody{&failing, 10};
    reply = client.send(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpFailure::Kind::local);
    // The reader's own error text must reach the caller unchanged, not a general message about an
    // aborted transfer.
    EXPECT_EQ(reply.error().text, "disk on fire");

    // Other methods carry a body too, and a method without one sends none.
    HttpRequest del = request_to(peer.base_url() + "/bucket/key?uploadId=7", "DELETE");
    ASSERT_TRUE(client.send(del));
    // The last record is taken rather than a fixed index, so it does not matter whether the two
    // failed uploads were recorded.
    recorded = peer.requests().back();
    EXPECT_EQ(recorded.method, "DELETE");
    EXPECT_EQ(recorded.target, "/bucket/key?uploadId=7");
    EXPECT_EQ(recorded.header("Content-Length"), std::nullopt);
}

TEST(HttpClient, SinkOpensOnlyForASuccessfulAnswer) {
    HttpPeer peer;
    // The answers are used up in this order by the three sends below, which all reuse one request.
    peer.script({http_reply(200, "object bytes"), http_reply(404, "<Error><Code>NoSuchKey</Code></Error>"),
                 http_reply(200, "")});
    HttpClient client{HttpClientOptions{}};
    std::vector<std::uint8_t> received;
    int opened = 0;
    HttpRequest request = request_to(peer.base_url() + "/bucket/key");
    request.body_mode = HttpBodyMode::stream;
    // `opened` counts the calls to show when the client asks for a sink. The bytes land in
    // `received`, which has to live longer than the writer.
    request.open_sink = [&]() -> Result<std::unique_ptr<Writer>> {
        ++opened;
        return std::make_unique<VectorWriter>(received);
    };
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_TRUE(reply->streamed);
    EXPECT_EQ(std::string(received.begin(), received.end()), "object bytes");
    EXPECT_EQ(reply->body, "");

    reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 404);
    EXPECT_FALSE(reply->streamed);
    // The text of an error answer goes to `body`, where the caller can read it. Had it gone to the
    // sink, it would have been stored as if it were the object.
    EXPECT_EQ(reply->body, "<Error><Code>NoSuchKey</Code></Error>");
    EXPECT_EQ(opened, 1);

    // Without this, downloading an empty object would create nothing at the destination.
    reply = client.send(request);  // an empty body still opens the sink
    ASSERT_TRUE(reply);
    EXPECT_EQ(opened, 2);

    peer.script({http_reply(200, "x")});
    // A sink that cannot be opened makes the whole request fail, even though the server answered
    // 200, and the error keeps the sink's text.
    request.open_sink = []() -> Result<std::unique_ptr<Writer>> { return fail("cannot create file"); };
    reply = client.send(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpFailure::Kind::local);
    EXPECT_EQ(reply.error().text, "cannot create file");
}

TEST(HttpClient, HeadersWithLineBreaksAreRefusedBeforeSending) {
    HttpPeer peer;
    HttpClient client{HttpClientOptions{}};
    HttpRequest request = request_to(peer.base_url() + "/");
    // Sent as it stands, this value would end the header early and add a second one of its own.
    request.headers = {{"X-Test", "a\r\nInjected: yes"}};
    auto reply = client.send(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpFailure::Kind::local);
    request.headers = {{"Bad Name", "v"}};
    EXPECT_FALSE(client.send(request));
    // No connection at all was made, so both requests were refused before any network traffic.
    EXPECT_EQ(peer.connections(), 0u);

    // An empty value is sent as an empty header, not dropped.
    request.headers = {{"X-Empty", ""}};
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(peer.requests().at(0).header("X-Empty"), "");
}

TEST(HttpClient, HttpsVerifiesTheCertificate) {
    const auto folder = scratch("tls");
    const auto good = test::make_test_certificate(folder, "IP:127.0.0.1", "good");
    const auto wrong_name = test::make_test_certificate(folder, "DNS:elsewhere.invalid", "wrong");
    {
        HttpPeer peer(good);
        HttpClient trusting(options_with(std::nullopt, 0, good.cert));
        auto reply = trusting.send(post(peer.base_url() + "/hook", "{}"));
        ASSERT_TRUE(reply) << reply.error().text;
        EXPECT_EQ(peer.requests().at(0).body, "{}");

        // The same peer without the extra authority: its certificate leads to no known root, so
        // the client gives up. The count stays at 1, which shows that the request itself was not
        // sent.
        HttpClient system_roots_only{HttpClientOptions{}};
        reply = system_roots_only.send(post(peer.base_url() + "/hook", "{}"));
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, HttpFailure::Kind::network);
        EXPECT_EQ(peer.requests().size(), 1u);
    }
    {
        HttpPeer peer(wrong_name);
        // The certificate is given as an authority here, so trust in its issuer cannot be the
        // reason for the failure; the name that does not fit is.
        HttpClient client(options_with(std::nullopt, 0, wrong_name.cert));
        auto reply = client.send(post(peer.base_url() + "/hook", "{}"));
        ASSERT_FALSE(reply);
        EXPECT_TRUE(peer.requests().empty());
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vardok::util
