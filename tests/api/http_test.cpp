// Raw requests over a socket against the interface's reading rules and exact reply bytes.

#include <gtest/gtest.h>

#include <string>

#include "tests/api/api_support.hpp"

namespace vardok::test {
namespace {

// Sends hand-written HTTP requests to a running server and compares the replies byte for byte. A
// test adjusts the token or settings if it needs to, calls start(), then uses exchange() for raw
// text or get() for a plain method and path. Accepted run requests also put the job name into the
// fixture's queue, which the large table test empties at the end to compare with the replies. The
// last tests call the token check and reply formatting directly, without a server.
const std::string k_auth = "Authorization: Bearer " + std::string(k_token) + "\r\n";

std::string unauthorized() {
    return ApiServerTest::reply(401, "Unauthorized", R"({"error":"unauthorized"})");
}
std::string not_found() {
    return ApiServerTest::reply(404, "Not Found", R"({"error":"not found"})");
}
std::string job_not_found() {
    return ApiServerTest::reply(404, "Not Found", R"({"error":"job not found"})");
}
std::string queued_web() {
    return ApiServerTest::reply(202, "Accepted", R"({"queued":"web"})");
}

// Lets a test place the token at an exact position: 99 filler lines make the authorization header
// the 100th line, which is still read, and 100 make it the 101st, which is not.
std::string header_lines(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += "X-Filler-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    }
    return out;
}

// An empty expected text means that the connection ends without any reply.
struct RawCase {
    std::string name;
    std::string request;
    std::string expected;
};

class RawRequestTest : public ApiServerTest {};

TEST_F(RawRequestTest, EachReadingRuleGivesItsExactReply) {
    start();
    // Request line shared by most cases; each one adds its own headers and the blank line.
    const std::string run = "POST /v1/run/web HTTP/1.1\r\n";
    // Anything that ends the head early hides the headers after it, so a token placed behind a
    // line of spaces or invalid UTF-8 gives 401. In the request line itself, invalid UTF-8 gives
    // no reply at all. Unusable content lengths such as "abc" and "-1" do not stop the run, and
    // neither does a body of 5 bytes where 50 were announced. For the size limit, 17 + 16,357 + 9
    // = 16,383 characters plus the carriage return make 16,384 bytes before the line feed, which
    // is accepted; one character more gets no reply.
    const std::vector<RawCase> cases = {
        {"queued", run + k_auth + "\r\n", queued_web()},
        {"lower-case name, no blank", run + "authorization:Bearer " + std::string(k_token) + "\r\n\r\n",
         queued_web()},
        {"lower-case scheme", run + "Authorization: bearer " + std::string(k_token) + "\r\n\r\n",
         unauthorized()},
        {"no authorization", run + "\r\n", unauthorized()},
        {"wrong token", run + "Authorization: Bearer nope\r\n\r\n", unauthorized()},
        {"token one byte short", run + "Authorization: Bearer " + std::string(k_token.substr(1)) + "\r\n\r\n",
         unauthorized()},
        {"last authorization counts", run + "Authorization: Bearer nope\r\n" + k_auth + "\r\n", queued_web()},
        {"nothing sent", "", unauthorized()},
        {"missing target", "POST\r\n" + k_auth + "\r\n", not_found()},
        {"job name case", "POST /v1/run/Web HTTP/1.1\r\n" + k_auth + "\r\n", job_not_found()},
        {"empty job name", "POST /v1/run/ HTTP/1.1\r\n" + k_auth + "\r\n", job_not_found()},
        {"run with GET", "GET /v1/run/web HTTP/1.1\r\n" + k_auth + "\r\n", not_found()},
        {"status with POST", "POST /v1/status HTTP/1.1\r\n" + k_auth + "\r\n", not_found()},
        {"HEAD", "HEAD /v1/status HTTP/1.1\r\n" + k_auth + "\r\n", not_found()},
        {"trailing slash", "GET /v1/status/ HTTP/1.1\r\n" + k_auth + "\r\n", not_found()},
        {"lower-case method", "get /v1/status HTTP/1.1\r\n" + k_auth + "\r\n", not_found()},
        {"snapshot job with slash", "GET /v1/snapshots/web/x HTTP/1.1\r\n" + k_auth + "\r\n",
         job_not_found()},
        {"snapshots of a job without folder", "GET /v1/snapshots/web HTTP/1.1\r\n" + k_auth + "\r\n",
         reply(200, "OK", "[]")},
        {"unknown path", "GET /v2/status HTTP/1.1\r\n" + k_auth + "\r\n", not_found()},
        {"100 header lines, token in the 100th", run + header_lines(99) + k_auth + "\r\n", queued_web()},
        {"101 header lines, token in the 101st", run + header_lines(100) + k_auth + "\r\n", unauthorized()},
        {"line without colon counts and is ignored", run + "no colon here\r\n" + k_auth + "\r\n",
         queued_web()},
        {"bare LF line ends", "POST /v1/run/web HTTP/1.1\n" + k_auth.substr(0, k_auth.size() - 2) + "\n\n",
         queued_web()},
        {"header without final line end", run + k_auth.substr(0, k_auth.size() - 2), queued_web()},
        {"blank line of spaces ends the head", run + "   \r\n" + k_auth + "\r\n", unauthorized()},
        {"invalid UTF-8 header ends the head", run + "X-Bad: \xff\r\n" + k_auth + "\r\n", unauthorized()},
        {"invalid UTF-8 request line", "POST /v1/run/w\xc3 HTTP/1.1\r\n" + k_auth + "\r\n", ""},
        {"content length abc", run + k_auth + "Content-Length: abc\r\n\r\n", queued_web()},
        {"content length -1", run + k_auth + "Content-Length: -1\r\n\r\n", queued_web()},
        {"body shorter than announced", run + k_auth + "Content-Length: 50\r\n\r\nshort", queued_web()},
        {"body read and dropped", run + k_auth + "Content-Length: +4\r\n\r\nabcd", queued_web()},
        {"request line of 16 KiB",
         "POST /v1/run/web?" + std::string(16 * 1024 - 27, 'a') + " HTTP/1.1\r\n" + k_auth + "\r\n",
         queued_web()},
        {"request line over 16 KiB",
         "POST /v1/run/web?" + std::string(16 * 1024 - 26, 'a') + " HTTP/1.1\r\n" + k_auth + "\r\n", ""},
        {"header line of 16 KiB", run + "X: " + std::string(16 * 1024 - 4, 'b') + "\r\n" + k_auth + "\r\n",
         queued_web()},
        {"header line over 16 KiB", run + "X: " + std::string(16 * 1024 - 3, 'b') + "\r\n" + k_auth + "\r\n",
         ""},
    };
    for (const auto& c : cases) {
        // Not fatal, so one wrong reply does not hide the others, and the name tells which case
        // failed.
        EXPECT_EQ(exchange(c.request), c.expected) << c.name;
    }
    // The queued cases each put one name into the queue, in order.
    std::size_t queued = 0;
    // Must run after all exchanges, as the names stay queued until they are taken out here.
    while (auto name = m_queue->try_receive()) {
        EXPECT_EQ(*name, "web");
        ++queued;
    }
    // Counted from the table, so new cases need no change here. A request that was refused but
    // queued anyway, or accepted and not queued, makes the two numbers differ.
    std::size_t expected = 0;
    for (const auto& c : cases) {
        expected += c.expected == queued_web() ? 1 : 0;
    }
    EXPECT_EQ(queued, expected);
}

TEST_F(RawRequestTest, BodyBeyond64KiBIsNeverWaitedFor) {
    start();
    // 100,000 bytes announced, 65,536 sent and the connection left open: the reply must come
    // without the rest.
    const std::string request =
        "POST /v1/run/web HTTP/1.1\r\n" + k_auth + "Content-Length: 100000\r\n\r\n" + std::string(65536, 'z');
    // A server waiting for the remaining 34,464 bytes would not answer while the connection stays
    // open. The time limit turns that into a failure instead of a hang.
    EXPECT_EQ(exchange(request, false, std::chrono::seconds(5)), queued_web());
}

TEST_F(RawRequestTest, StatusRouteIgnoresTheQueryAndCountsBodyBytes) {
    start();
    const std::string got = get("GET", "/v1/status?x=1");
    // Only the start is compared, since the length varies with the host name and time in the body.
    ASSERT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "))
        << got;
    const auto split = got.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // Skips the four bytes of the blank line that ends the head, so the size is that of the body
    // alone.
    const std::string body = got.substr(split + 4);
    EXPECT_NE(got.find("Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"),
              std::string::npos);
    EXPECT_TRUE(body.starts_with(R"({"app":"vardok","host":")")) << body;
    EXPECT_NE(body.find(R"("name":"web")"), std::string::npos);
    EXPECT_NE(body.find(R"("name":"db")"), std::string::npos);
}

TEST_F(RawRequestTest, BrokenSettingsAre500OnlyAfterTheToken) {
    // The section header lacks its closing bracket, so the settings cannot be parsed. The server
    // must still start, because the error belongs to the single request.
    write_text(m_config, "[general\n");
    start();
    const std::string got = get("POST", "/v1/run/web");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 500 Error\r\n")) << got;
    EXPECT_NE(got.find(R"({"error":")"), std::string::npos) << got;
    // Without the right token the caller gets 401 and learns nothing about the broken settings.
    EXPECT_EQ(exchange("POST /v1/run/web HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n"), unauthorized());
}

TEST_F(RawRequestTest, EmptyTokenPassesOnlyRequestsWithoutBearerToken) {
    // Has to happen before start(), so that the server runs with the empty token.
    m_token.clear();
    start();
    EXPECT_EQ(exchange("POST /v1/run/web HTTP/1.1\r\n\r\n"), queued_web());
    // Another scheme counts as no bearer token, which equals the empty one. "Bearer x" presents a
    // token that differs and is refused.
    EXPECT_EQ(exchange("POST /v1/run/web HTTP/1.1\r\nAuthorization: Basic abc\r\n\r\n"), queued_web());
    EXPECT_EQ(exchange("POST /v1/run/web HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n"), unauthorized());
}

TEST_F(RawRequestTest, JobsAreReadAfreshForEveryRequest) {
    start();
    EXPECT_EQ(exchange("POST /v1/run/new HTTP/1.1\r\n" + k_auth + "\r\n"), job_not_found());
    std::string text = settings_text(m_dir.path() / "dest");
    text += "\n[[job]]\nname = \"new\"\nsources = [\"/x\"]\ndestination = \"/y\"\n";
    // The file is rewritten while the server runs; the same request then changes from 404 to 202
    // without a restart.
    write_text(m_config, text);
    EXPECT_EQ(exchange("POST /v1/run/new HTTP/1.1\r\n" + k_auth + "\r\n"),
              reply(202, "Accepted", R"({"queued":"new"})"));
}

TEST(TokenCheck, ComparesSchemeAndEveryByte) {
    EXPECT_TRUE(api::token_matches("Bearer abc", "abc"));
    EXPECT_FALSE(api::token_matches("Bearer abd", "abc"));
    EXPECT_FALSE(api::token_matches("Bearer abcd", "abc"));
    EXPECT_FALSE(api::token_matches("bearer abc", "abc"));
    // Exactly one blank belongs to the scheme. The second becomes part of the token, and " abc" is
    // not "abc".
    EXPECT_FALSE(api::token_matches("Bearer  abc", "abc"));
    EXPECT_TRUE(api::token_matches("", ""));
    EXPECT_TRUE(api::token_matches("Bearer ", ""));
    EXPECT_FALSE(api::token_matches("Bearer x", ""));
}

TEST(ReplyBytes, ReasonPhrasesAndEscapes) {
    EXPECT_EQ(api::format_api_response(401, api::error_body("unauthorized")),
              ApiServerTest::reply(401, "Unauthorized", R"({"error":"unauthorized"})"));
    EXPECT_EQ(api::format_api_response(500, api::error_body("a\"b\n\x01")),
              ApiServerTest::reply(500, "Error", R"({"error":"a\"b\n\u0001"})"));
    // A status without a phrase of its own falls back to "Error".
    EXPECT_EQ(api::reason_phrase(418), "Error");
    util::JsonValue body = util::JsonValue::object();
    // Set in reverse order to show that the body is written with sorted members; "é" stays as
    // plain UTF-8.
    body.set("z", util::JsonValue::u64(1));
    body.set("a", util::JsonValue::string("é"));
    EXPECT_EQ(api::format_api_response(200, body), ApiServerTest::reply(200, "OK", "{\"a\":\"é\",\"z\":1}"));
}

}  // namespace
}  // namespace vardok::test
