// The S3 back end against a recording loopback server: the exact requests it sends, and what it
// makes of answers a real service gives only rarely (error bodies, a missing ETag, an error inside
// a success, a dropped connection).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/digest.hpp"
#include "core/i18n/language.hpp"
#include "core/remote/s3_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/peers/http_peer.hpp"

namespace vardok::remote {
namespace {

namespace fs = std::filesystem;
using test::http_drop;
using test::http_reply;
using test::HttpPeer;
using test::PeerStep;
using test::RecordedRequest;

// Searched for as a plain substring in request heads and error texts, so it must stay a string
// that no ordinary request or message would contain.
constexpr std::string_view k_secret = "SECRET-never-shown-9f3a";
const std::string k_upload_id = "id&1+/=";
// The upload id id&1+/= as it must stand in a query: & becomes %26, + becomes %2B, / becomes %2F
// and = becomes %3D. An id put in raw would end the value at the & and give another target.
const std::string k_upload_query = "uploadId=id%261%2B%2F%3D";

// Reads in binary so the bytes compare exactly. A file that cannot be opened also gives an empty
// string, so an empty result alone does not show that the file exists.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Ties a store to a loopback peer and keeps the checks that hold for many requests in one place. A
// test scripts the peer's answers, builds the store with store_for(), runs one or more operations
// and then reads back what the peer recorded.
class S3Recorded : public ::testing::Test {
  protected:
    // The tests compare whole error texts in English, so the language is set before the store can
    // report anything.
    void SetUp() override { i18n::store_language(i18n::Language::en); }

    // Builds a store whose objects live under srv/web/ in the bucket backups, so the name "empty"
    // is requested as /backups/srv/web/empty. The peer must already be listening, since its port
    // goes into the target. A test that needs other client options, such as an extra CA file,
    // passes its own.
    std::unique_ptr<S3Store> store_for(const HttpPeer& peer,
                                       util::HttpClientOptions options = s3_client_options()) {
        S3Target target;
        target.base_url = peer.base_url();
        // The port is part of the host, because expect_signed() compares the Host header that
        // arrives with address and port together.
        target.host = "127.0.0.1:" + std::to_string(peer.port());
        target.bucket = "backups";
        target.region = "us-east-1";
        target.access_key = "AKID";
        target.secret = std::string(k_secret);
        return std::make_unique<S3Store>(std::move(target), "srv/web", std::nullopt, std::move(options));
    }

    // The stream is a temporary that is destroyed at the end of its statement, so the bytes are
    // flushed and the file is closed before the path is returned. Writing the same name again
    // replaces the old content, which the loops over cases rely on.
    fs::path write_file(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Nothing that was sent or reported holds the secret.
    static void expect_no_secret(const HttpPeer& peer, const std::string& error = "") {
        // With the default empty error this check passes by itself, so tests without a failure to
        // report can leave the argument out.
        EXPECT_EQ(error.find(k_secret), std::string::npos) << error;
        for (const auto& request : peer.requests()) {
            EXPECT_EQ(request.head.find(k_secret), std::string::npos) << request.head;
        }
    }

    // Checks the parts of a signed request that can be known beforehand; the signature value
    // itself depends on the current time and is not compared here. The caller passes the payload
    // hash the request kind should carry: the empty hash without a body, k_unsigned_payload for
    // file data, and the real hash for the completion body. A failed ASSERT leaves this helper but
    // not the calling test.
    static void expect_signed(const RecordedRequest& request, const HttpPeer& peer,
                              std::string_view payload_hash) {
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(peer.port()));
        EXPECT_EQ(request.header("x-amz-content-sha256"), std::string(payload_hash));
        const auto date = request.header("x-amz-date");
        ASSERT_TRUE(date.has_value());
        // The form is 20250315T020304Z: eight digits of date, a T, six digits of time and a Z,
        // which makes 16.
        EXPECT_EQ(date->size(), 16u);
        // The first 45 characters are 33 up to and including "AKID/", 8 for the day and 4 for
        // "/us-". Taking the day from x-amz-date shows that the credential scope and the date
        // header belong to the same moment.
        EXPECT_EQ(request.header("Authorization")->substr(0, 45),
                  "AWS4-HMAC-SHA256 Credential=AKID/" + date->substr(0, 8) + "/us-");
        // The body must be framed by Content-Length and not sent in chunks. Without Expect, the
        // client does not wait for an interim answer before it sends the body.
        EXPECT_EQ(request.header("Transfer-Encoding"), std::nullopt);
        EXPECT_EQ(request.header("Expect"), std::nullopt);
    }

    test::TempDir m_dir;
};

// No script is set, and both uploads must still succeed, so the test leans on the peer's
// unscripted answer counting as a success. Both files are far below the default size for
// splitting, hence one request per file.
TEST_F(S3Recorded, SingleUploadIsOneExactPut) {
    HttpPeer peer;
    auto store = store_for(peer);
    std::string data(5000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Since 7 and 256 share no factor, any 256 bytes in a row hold each byte value once. Zero
        // bytes, line ends and bytes above 0x7F therefore all pass through the upload.
        data[i] = static_cast<char>(i * 7);
    }
    ASSERT_TRUE(store->put(write_file("local", data), "my file \xc3\xa7.tar").has_value());
    ASSERT_TRUE(store->put(write_file("empty", ""), "empty").has_value());

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "PUT");
    // A space in the key becomes %20 and not +, the two UTF-8 bytes of the letter are encoded one
    // by one, and the slashes of the path stay.
    EXPECT_EQ(requests[0].target, "/backups/srv/web/my%20file%20%C3%A7.tar");
    EXPECT_EQ(requests[0].header("Content-Length"), "5000");
    EXPECT_EQ(requests[0].body, data);
    expect_signed(requests[0], peer, k_unsigned_payload);
    EXPECT_EQ(requests[1].target, "/backups/srv/web/empty");
    // An empty file is still uploaded with an explicit length of zero, so the object comes into
    // being.
    EXPECT_EQ(requests[1].header("Content-Length"), "0");
    EXPECT_EQ(requests[1].body_size, 0u);
    expect_no_secret(peer);
}

// The first list() call uses up the first two answers and the second call takes the third. The
// pages together cover the end of a listing and the filtering of keys.
TEST_F(S3Recorded, ListFollowsContinuationTokens) {
    HttpPeer peer;
    peer.script({
        http_reply(
            200,
            "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>srv/web/a</Key></Contents>"
            "<Contents><Key>srv/web/</Key></Contents><Contents><Key>srv/web/deep/x</Key></Contents>"
            "<Contents><Key>other/srv/web/x</Key></Contents><Contents><Key>srv/web/b &amp; c</Key></Contents>"
            "<NextContinuationToken>a+b/c=</NextContinuationToken></ListBucketResult>"),
        http_reply(
            200,
            "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>srv/web/d</Key></Contents>"
            "<NextContinuationToken>ignored</NextContinuationToken></ListBucketResult>"),
        // Truncated but without a token: the listing ends there.
        http_reply(200,
                   "<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>srv/web/e</Key>"
                   "</Contents></ListBucketResult>"),
    });
    auto store = store_for(peer);
    const auto names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    // The folder srv/web/ is cut off each key, so the key that equals the folder leaves an empty
    // name. srv/web/deep/x is dropped because a slash remains after the cut, and other/srv/web/x
    // because the folder is not at its start. The &amp; is decoded, and d comes from the second
    // page.
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "", "b & c", "d"}));
    const auto last = store->list();
    ASSERT_TRUE(last.has_value()) << last.error();
    EXPECT_EQ(*last, std::vector<std::string>{"e"});

    const auto requests = peer.requests();
    // Two pages and then one. Had the token on the page marked as not truncated been followed,
    // there would be a fourth request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    // The prefix ends in an encoded slash, so a neighbour such as srv/web2 does not match it.
    EXPECT_EQ(requests[0].target, "/backups?list-type=2&prefix=srv%2Fweb%2F");
    // The token a+b/c= is percent-encoded, and its parameter comes first because the query is
    // sorted by name.
    EXPECT_EQ(requests[1].target, "/backups?continuation-token=a%2Bb%2Fc%3D&list-type=2&prefix=srv%2Fweb%2F");
    expect_signed(requests[1], peer, k_empty_payload_hash);
}

// The text is "S3 error: HTTP", the status and then the message, or the code when there is no
// message. With neither, the space after the number stays, as in "HTTP 500 ".
TEST_F(S3Recorded, ErrorTexts) {
    struct Case {
        PeerStep answer;
        std::string error;  // exact, or the start of the text when `prefix_only`
        bool prefix_only = false;
    };
    const std::vector<Case> cases = {
        {http_reply(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"),
         "S3 error: HTTP 403 Access Denied"},
        {http_reply(404, "<?xml version=\"1.0\"?><Error><Code>NoSuchBucket</Code></Error>"),
         "S3 error: HTTP 404 NoSuchBucket"},
        {http_reply(500), "S3 error: HTTP 500 "},
        {http_reply(503, "<html>busy</html>"), "S3 error: HTTP 503 "},
        // A redirect is not followed, and not taken for a success either.
        {http_reply(
             301,
             "<Error><Code>PermanentRedirect</Code><Message>The bucket you are attempting to access must "
             "be addressed using the specified endpoint.</Message></Error>",
             {{"Location", "http://127.0.0.1:1/"}}),
         "S3 error: HTTP 301 The bucket you are attempting to access must be addressed using the specified "
         "endpoint."},
        {http_drop(), "S3 error: ", true},
    };
    // Each case gets its own peer, so the count of one request below also shows that a failed
    // remove is not tried again.
    for (const auto& c : cases) {
        HttpPeer peer;
        peer.script({c.answer});
        auto store = store_for(peer);
        const auto removed = store->remove("old.tar");
        ASSERT_FALSE(removed.has_value()) << c.error;
        if (c.prefix_only) {
            EXPECT_TRUE(removed.error().starts_with(c.error)) << removed.error();
            // A dropped connection has no status, so the text must not claim one, but some reason
            // has to follow the prefix.
            EXPECT_FALSE(removed.error().starts_with("S3 error: HTTP")) << removed.error();
            EXPECT_GT(removed.error().size(), c.error.size());
        } else {
            EXPECT_EQ(removed.error(), c.error);
        }
        const auto requests = peer.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "DELETE");
        EXPECT_EQ(requests[0].target, "/backups/srv/web/old.tar");
        expect_no_secret(peer, removed.error());
    }
}

// The answer that opens a multipart upload. The id is XML-escaped here, so the client has to turn
// &amp; back into & before it encodes the id for later queries.
PeerStep started() {
    return http_reply(200,
                      "<InitiateMultipartUploadResult><Bucket>backups</Bucket><Key>srv/web/big</Key>"
                      "<UploadId>id&amp;1+/=</UploadId></InitiateMultipartUploadResult>");
}

// An empty argument means an answer without an ETag header, not a header with an empty value. The
// quotes are part of the ETag, so callers write them out.
PeerStep part_answer(const std::string& etag) {
    return etag.empty() ? http_reply(200) : http_reply(200, "", {{"ETag", etag}});
}

// Makes the ten bytes 0123456789 a multipart upload: 10 is above 8, and parts of 4 give 4, 4 and 2
// bytes.
S3Limits tiny_limits() {
    return S3Limits{.largest_single_upload = 8, .smallest_part = 4, .max_parts = 9000};
}

// The answers are used in order: start, three parts, completion. The second part has no ETag, and
// the upload must go on all the same.
TEST_F(S3Recorded, MultipartUploadIsExact) {
    HttpPeer peer;
    peer.script(
        {started(), part_answer("\"e&1\""), part_answer(""), part_answer("\"e3\""),
         http_reply(200,
                    "<CompleteMultipartUploadResult><ETag>\"x-3\"</ETag></CompleteMultipartUploadResult>")});
    auto store = store_for(peer);
    store->limits = tiny_limits();
    ASSERT_TRUE(store->put(write_file("big", "0123456789"), "big").has_value());

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 5u);  // no abort
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/backups/srv/web/big?uploads=");
    EXPECT_EQ(requests[0].body_size, 0u);
    expect_signed(requests[0], peer, k_empty_payload_hash);
    const std::vector<std::string> parts = {"0123", "4567", "89"};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = requests[1 + i];
        EXPECT_EQ(part.method, "PUT");
        // Part numbers start at 1, and request 0 is the start, so part i + 1 is found at the same
        // index in the recording.
        EXPECT_EQ(part.target,
                  "/backups/srv/web/big?partNumber=" + std::to_string(i + 1) + "&" + k_upload_query);
        EXPECT_EQ(part.header("Content-Length"), std::to_string(parts[i].size()));
        EXPECT_EQ(part.body, parts[i]);
        expect_signed(part, peer, k_unsigned_payload);
    }
    const auto& completion = requests[4];
    EXPECT_EQ(completion.method, "POST");
    EXPECT_EQ(completion.target, "/backups/srv/web/big?" + k_upload_query);
    // The ampersand in the first ETag is escaped while its quotes stay as they are. The part
    // without an ETag keeps its place with an empty element, so the third part is still number 3.
    const std::string body =
        "<CompleteMultipartUpload>"
        "<Part><PartNumber>1</PartNumber><ETag>\"e&amp;1\"</ETag></Part>"
        "<Part><PartNumber>2</PartNumber><ETag></ETag></Part>"
        "<Part><PartNumber>3</PartNumber><ETag>\"e3\"</ETag></Part>"
        "</CompleteMultipartUpload>";
    EXPECT_EQ(completion.body, body);
    // Unlike the parts, which go out as unsigned payload, the completion body is short and known
    // beforehand, so its real SHA-256 is signed.
    expect_signed(completion, peer, crypto::hex_lower(crypto::sha256(crypto::as_bytes(body))));
    expect_no_secret(peer);
}

// Every case fails after the id was handed out, so the store must give the upload up with one
// DELETE for that id, and still report the first failure and not the outcome of the abort.
TEST_F(S3Recorded, MultipartFailuresAbortOnce) {
    const std::string internal =
        "<Error><Code>InternalError</Code><Message>We encountered an internal error."
        "</Message></Error>";
    struct Case {
        std::string what;
        std::vector<PeerStep> answers;  // the answers before the abort
        std::string error;              // exact, or the start when `prefix_only`
        bool prefix_only = false;
    };
    // A completion can come back as status 200 with an Error document in its body, so the status
    // alone must not decide. That text carries no HTTP status, and several messages are joined by
    // a space: "one two".
    const std::vector<Case> cases = {
        {"part refused",
         {started(), part_answer("\"e1\""), http_reply(500, internal)},
         "S3 error: HTTP 500 We encountered an internal error."},
        {"connection dropped during the second part",
         {started(), part_answer("\"e1\""), http_drop()},
         "S3 error: ",
         true},
        {"completion refused",
         {started(), part_answer("\"e1\""), part_answer("\"e2\""), part_answer("\"e3\""),
          http_reply(400,
                     "<Error><Code>InvalidPart</Code><Message>One or more of the specified parts could not "
                     "be found.</Message></Error>")},
         "S3 error: HTTP 400 One or more of the specified parts could not be found."},
        {"error inside a success",
         {started(), part_answer("\"e1\""), part_answer("\"e2\""), part_answer("\"e3\""),
          http_reply(200,
                     "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code><Message>one</Message>"
                     "<Message>two</Message></Error>")},
         "S3 error: one two"},
        {"completion dropped",
         {started(), part_answer("\"e1\""), part_answer("\"e2\""), part_answer("\"e3\""), http_drop()},
         "S3 error: ",
         true},
    };
    for (const auto& c : cases) {
        HttpPeer peer;
        std::vector<PeerStep> script = c.answers;
        script.push_back(http_reply(204));  // the abort
        peer.script(script);
        auto store = store_for(peer);
        store->limits = tiny_limits();
        const auto put = store->put(write_file("big", "0123456789"), "big");
        ASSERT_FALSE(put.has_value()) << c.what;
        if (c.prefix_only) {
            EXPECT_TRUE(put.error().starts_with(c.error)) << c.what << ": " << put.error();
            EXPECT_FALSE(put.error().starts_with("S3 error: HTTP")) << c.what << ": " << put.error();
        } else {
            EXPECT_EQ(put.error(), c.error) << c.what;
        }
        const auto requests = peer.requests();
        // The scripted answers plus the abort. When the second part is refused, that is start, two
        // parts and abort, so four requests: the third part is not sent, and nothing is repeated.
        ASSERT_EQ(requests.size(), c.answers.size() + 1) << c.what;
        const auto& abort = requests.back();
        EXPECT_EQ(abort.method, "DELETE") << c.what;
        EXPECT_EQ(abort.target, "/backups/srv/web/big?" + k_upload_query) << c.what;
        expect_signed(abort, peer, k_empty_payload_hash);
        expect_no_secret(peer, put.error());
    }
}

// Without an upload id there is nothing to abort, so the start stays the only request. A success
// that lacks the id is a failure too, and its text names the missing element.
TEST_F(S3Recorded, MultipartStartFailuresSendNoAbort) {
    struct Case {
        PeerStep answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {http_reply(
             200, "<InitiateMultipartUploadResult><Bucket>backups</Bucket></InitiateMultipartUploadResult>"),
         "S3 error: UploadId"},
        {http_reply(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"),
         "S3 error: HTTP 403 Access Denied"},
    };
    for (const auto& c : cases) {
        HttpPeer peer;
        peer.script({c.answer});
        auto store = store_for(peer);
        store->limits = tiny_limits();
        const auto put = store->put(write_file("big", "0123456789"), "big");
        ASSERT_FALSE(put.has_value());
        EXPECT_EQ(put.error(), c.error);
        EXPECT_EQ(peer.requests().size(), 1u);
    }
}

// Four downloads use up the four answers in order, so a get added in between needs its own answer
// at the same place in the script.
TEST_F(S3Recorded, DownloadWritesOnlyASuccessfulBody) {
    HttpPeer peer;
    peer.script({
        http_reply(200, "hello, world"),
        http_reply(
            404, "<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message></Error>"),
        // Content-Length promises more than comes before the connection closes.
        PeerStep{PeerStep::Action::reply,
                 "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nhello"},
        http_reply(200, "unused"),
    });
    auto store = store_for(peer);
    const fs::path local = m_dir.path() / "local";
    ASSERT_TRUE(store->get("a b.tar", local).has_value());
    EXPECT_EQ(read_all(local), "hello, world");

    // The error answer leaves the local file as it was: it is made only for a success.
    const auto missing = store->get("missing", local);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "S3 error: HTTP 404 The specified key does not exist.");
    EXPECT_EQ(read_all(local), "hello, world");

    // A body that breaks off is the transfer's own failure, not an S3 answer.
    const auto cut = store->get("cut", m_dir.path() / "cut");
    ASSERT_FALSE(cut.has_value());
    EXPECT_FALSE(cut.error().starts_with("S3 error:")) << cut.error();
    EXPECT_FALSE(cut.error().empty());

    // A local file that cannot be made: the system's text.
    const auto nowhere = store->get("x", m_dir.path() / "no-such-folder" / "x");
    // The request is still sent, as the count of four below shows: the local file is opened after
    // the answer has turned out to be a success.
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/backups/srv/web/a%20b.tar");
    expect_signed(requests[0], peer, k_empty_payload_hash);
    expect_no_secret(peer);
}

// The local file is opened before anything is sent, so a missing one gives the system's error and
// leaves the service untouched.
TEST_F(S3Recorded, LocalFileFailuresSendNothing) {
    HttpPeer peer;
    auto store = store_for(peer);
    const auto put = store->put(m_dir.path() / "missing", "missing");
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(S3Recorded, HttpsEndpoint) {
    const auto certificate = test::make_test_certificate(m_dir.path() / "tls", "IP:127.0.0.1");
    HttpPeer peer(certificate);
    peer.script({http_reply(200,
                            "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>srv/web/a</Key>"
                            "</Contents></ListBucketResult>")});
    util::HttpClientOptions options = s3_client_options();
    // The test certificate has no issuer the system knows, so the client must be told to accept
    // it.
    options.extra_ca_file = certificate.cert;
    auto store = store_for(peer, options);
    // Guards the test itself: over plain HTTP the listing would succeed without any certificate
    // being checked.
    ASSERT_TRUE(store->target.base_url.starts_with("https://"));
    const auto names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_EQ(*names, std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace vardok::remote
