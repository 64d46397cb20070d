/*
 * Checks the steps behind an S3 request without a server, from encoding and signing to reading XML
 * answers and planning how an upload is split. Most tests run a table of inputs against exact
 * results. Signing takes the time as an argument, so its output is fixed for a given target. The
 * signatures are compared with those of botocore: one line per case goes to a Python script, and
 * one Authorization value per line must come back in the same order.
 */
#include "core/remote/s3_sign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/digest.hpp"
#include "platform/process.hpp"

namespace vardok::remote {
namespace {

// Letters, digits and - . _ ~ stay; other bytes become % and two uppercase hex digits. A slash is
// kept for the path of an object and encoded in a query, so "web/x" gives "web/x" or "web%2Fx".
TEST(UriEncode, Cases) {
    struct Case {
        std::string text;
        bool keep_slash;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", false, ""},
        {"AZaz09-._~", false, "AZaz09-._~"},
        {"a b", false, "a%20b"},
        {"web/x", true, "web/x"},
        {"web/x", false, "web%2Fx"},
        {"+=&%*?#", true, "%2B%3D%26%25%2A%3F%23"},
        {"\x01\x7f", false, "%01%7F"},
        {"\xc3\xa7", false, "%C3%A7"},          // ç, each byte on its own
        {"\xe6\x97\xa5/", true, "%E6%97%A5/"},  // 日
        {"\xff", false, "%FF"},                 // not UTF-8: still byte by byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uri_encode(c.text, c.keep_slash), c.expected) << c.text;
    }
}

// Pairs may come in any order and leave sorted. A name with an empty value keeps its equals sign,
// as in "uploads=", since the signature is computed over that exact form.
TEST(CanonicalQuery, Cases) {
    struct Case {
        QueryPairs pairs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{{"uploads", ""}}, "uploads="},
        {{{"prefix", "web/"}, {"list-type", "2"}, {"continuation-token", "1/a+b=="}},
         "continuation-token=1%2Fa%2Bb%3D%3D&list-type=2&prefix=web%2F"},
        {{{"uploadId", "x y"}, {"partNumber", "10"}}, "partNumber=10&uploadId=x%20y"},
        // The same name twice: by value, as bytes ("10" before "2").
        {{{"a", "2"}, {"a", "10"}}, "a=10&a=2"},
        // Sorted after encoding, by bytes: "%" (0x25) < "-" < "B" < "a" < "~".
        {{{"~", "1"}, {"a", "1"}, {"B", "1"}, {"-x", "1"}, {" x", "1"}}, "%20x=1&-x=1&B=1&a=1&~=1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canonical_query(c.pairs), c.expected) << c.expected;
    }
}

// The second value is the last second of a leap day and the third is the start of the Unix epoch.
// The result is in UTC whatever the time zone of the machine.
TEST(AmzDate, FormatsUtc) {
    EXPECT_EQ(amz_date(1742004184), "20250315T020304Z");
    EXPECT_EQ(amz_date(1709251199), "20240229T235959Z");
    EXPECT_EQ(amz_date(0), "19700101T000000Z");
}

// base_url and host describe the same server and have to be changed together: one makes the URL,
// the other is signed as the host header.
S3Target sample_target() {
    S3Target target;
    target.base_url = "http://127.0.0.1:9000";
    target.host = "127.0.0.1:9000";
    target.bucket = "backups";
    target.region = "eu-central-1";
    target.access_key = "AKIDEXAMPLE";
    target.secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    return target;
}

TEST(S3Sign, UrlAndHeadersOfOneRequest) {
    const auto signed_request =
        s3_sign_at(sample_target(), "GET", std::nullopt,
                   {{"list-type", "2"}, {"prefix", "srv 1/web/"}, {"continuation-token", "a+b="}},
                   k_empty_payload_hash, 1742004184);
    EXPECT_EQ(signed_request.method, "GET");
    EXPECT_EQ(
        signed_request.url,
        "http://127.0.0.1:9000/backups?continuation-token=a%2Bb%3D&list-type=2&prefix=srv%201%2Fweb%2F");
    // The host is among the signed headers but not in this list, because the HTTP client sends it
    // by itself. What it sends must equal target.host, or the signature does not match.
    ASSERT_EQ(signed_request.headers.size(), 3u);
    EXPECT_EQ(signed_request.headers[0],
              std::make_pair(std::string("x-amz-date"), std::string("20250315T020304Z")));
    EXPECT_EQ(signed_request.headers[1],
              std::make_pair(std::string("x-amz-content-sha256"), std::string(k_empty_payload_hash)));
    EXPECT_EQ(signed_request.headers[2].first, "Authorization");
    EXPECT_TRUE(signed_request.headers[2].second.starts_with(
        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20250315/eu-central-1/s3/aws4_request, "
        "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="))
        << signed_request.headers[2].second;
    EXPECT_EQ(signed_request.headers[2].second.find(sample_target().secret), std::string::npos);

    // In a key, unlike in a query value, the slashes stay. The space, the + and the two bytes of
    // the letter are encoded.
    const auto object = s3_sign_at(sample_target(), "PUT", std::string("srv 1/web/n\xc3\xa7 a+b~.tar"), {},
                                   k_unsigned_payload, 1742004184);
    EXPECT_EQ(object.url, "http://127.0.0.1:9000/backups/srv%201/web/n%C3%A7%20a%2Bb~.tar");
}

// The constant is written out in the code, so it is checked against a computed SHA-256 of no
// bytes.
TEST(S3Sign, EmptyPayloadHashIsTheHashOfNothing) {
    EXPECT_EQ(crypto::hex_lower(crypto::sha256({})), k_empty_payload_hash);
}

// Hex keeps spaces, line ends and equals signs in a value from breaking the line format read by
// the script: "a b" travels as 612062. An empty text stays an empty field.
std::string hex_field(std::string_view text) {
    return text.empty() ? std::string() : crypto::hex_lower(crypto::as_bytes(text));
}

// Every request kind the back end sends, over the characters that keys and tokens can hold,
// signed by us and by botocore; the Authorization values must be the same.
TEST(S3Sign, AgreesWithBotocore) {
    // The last two members have defaults, so a case names a time or https just where it differs.
    struct Case {
        std::string method;
        std::optional<std::string> key;
        QueryPairs pairs;
        std::string payload_hash;
        std::int64_t when = 1742004184;
        bool https = false;
    };
    const std::string body =
        "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>\"abc\"</ETag></Part>"
        "</CompleteMultipartUpload>";
    const std::string body_hash = crypto::hex_lower(crypto::sha256(crypto::as_bytes(body)));
    const std::string empty(k_empty_payload_hash);
    const std::string unsigned_payload(k_unsigned_payload);
    // The times cover a leap day, the epoch and the start of the year 2100. That last one,
    // 4,102,444,800, is above 2,147,483,647 and so does not fit in a signed 32-bit number.
    const std::vector<Case> cases = {
        {"GET", std::nullopt, {{"list-type", "2"}, {"prefix", "web/"}}, empty},
        {"GET",
         std::nullopt,
         {{"list-type", "2"}, {"prefix", "srv/web/"}, {"continuation-token", "1+/abc==x"}},
         empty},
        {"PUT", "web/web-20250315-020304.tar.zst", {}, unsigned_payload},
        {"PUT", "web/my backup file.tar", {}, unsigned_payload},
        {"PUT", "web/a+b~c.tar", {}, unsigned_payload},
        {"PUT",
         "web/yedek-\xc3\xa7\xc4\x9f\xc3\xbc\xc5\x9f-\xe6\x97\xa5\xe6\x9c\xac.tar",
         {},
         unsigned_payload},
        {"POST", "web/big.tar", {{"uploads", ""}}, empty},
        {"PUT", "web/big.tar", {{"partNumber", "3"}, {"uploadId", "2~ab/cd+ef=="}}, unsigned_payload},
        {"PUT", "web/big.tar", {{"partNumber", "10"}, {"uploadId", "VXBsb2FkIElE"}}, unsigned_payload},
        {"POST", "web/big.tar", {{"uploadId", "2~ab/cd+ef=="}}, body_hash},
        {"DELETE", "web/big.tar", {{"uploadId", "2~ab/cd+ef=="}}, empty},
        {"GET", "web/chunks/ab/ab12.chunk", {}, empty, 1709251199},
        {"DELETE", "web/old file.tar", {}, empty, 0, true},
        {"PUT", "web/empty", {}, unsigned_payload, 4102444800, true},
    };

    std::string input;
    std::vector<std::string> ours;
    for (const auto& c : cases) {
        S3Target target = sample_target();
        // All three values change together. The host has no port here, since https on its default
        // port leaves it out.
        if (c.https) {
            target.base_url = "https://s3.example.com";
            target.host = "s3.example.com";
            target.region = "us-east-1";
        }
        const auto request = s3_sign_at(target, c.method, c.key, c.pairs, c.payload_hash, c.when);
        // The Authorization header is third; the test above pins that order.
        ours.push_back(request.headers.at(2).second);

        // The order of these ten fields is an agreement with sigv4_oracle.py, so a change here
        // needs the same change there. The key is at index 4, which the loop below singles out.
        const std::vector<std::string> fields = {
            c.method,      c.https ? "https" : "http", target.host,   target.bucket,    c.key.value_or(""),
            target.region, target.access_key,          target.secret, amz_date(c.when), c.payload_hash};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            input += i == 0 ? "" : " ";
            // A lone "-" marks a request without a key. It cannot be mistaken for a value, because
            // hex has no such character.
            input += (i == 4 && !c.key) ? std::string("-") : hex_field(fields[i]);
        }
        // The query pairs follow the fixed fields, as many as the case has. The pair "uploads"
        // with no value is sent as 75706c6f616473= with nothing after the sign.
        for (const auto& [name, value] : c.pairs) {
            input += " " + hex_field(name) + "=" + hex_field(value);
        }
        input += "\n";
    }

    platform::ProcessRequest oracle;
    // The test needs this interpreter with botocore installed. If the script cannot run or ends
    // with another code than 0, the test fails with the script's error output.
    oracle.program = "/usr/bin/python3";
    oracle.args = {std::string(VARDOK_SOURCE_DIR) + "/tests/remote/sigv4_oracle.py"};
    oracle.input = input;
    const auto output = platform::run_captured(oracle);
    ASSERT_TRUE(output.has_value()) << output.error();
    ASSERT_EQ(output->exit_code, 0) << output->err;

    std::vector<std::string> theirs;
    std::size_t start = 0;
    // Splits the output at line ends. A last line without one is taken too: find() then gives
    // npos, and substr() stops at the end of the text. A final line end adds no empty entry.
    while (start < output->out.size()) {
        const std::size_t end = output->out.find('\n', start);
        theirs.push_back(output->out.substr(start, end - start));
        start = end == std::string::npos ? output->out.size() : end + 1;
    }
    // The counts must agree before the lists are compared by index.
    ASSERT_EQ(theirs.size(), cases.size()) << output->out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ours[i], theirs[i])
            << "case " << i << ": " << cases[i].method << " " << cases[i].key.value_or("<bucket>");
    }
}

// A tag matches just in its bare form, so <Key id="1"> and <KeyCount> give nothing. An empty
// element gives one empty string, which differs from no element at all, and a value without its
// closing tag is dropped.
TEST(XmlValues, Cases) {
    struct Case {
        std::string body;
        std::string tag;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"<a><Key>one</Key><Key>two</Key></a>", "Key", {"one", "two"}},
        {"<Key></Key>", "Key", {""}},
        {"<Key>x</Key><Key>unterminated", "Key", {"x"}},
        {"<Key id=\"1\">x</Key>", "Key", {}},
        {"<KeyCount>3</KeyCount>", "Key", {}},
        {"<Key>&quot;a&apos;&lt;b&gt;&amp;c&quot;</Key>", "Key", {"\"a'<b>&c\""}},
        // &amp; goes last, so an escaped entity stays one level escaped.
        {"<Key>&amp;lt;</Key>", "Key", {"&lt;"}},
        {"<ETag>\"9b2cf535f27731c974343645a3985328\"</ETag>",
         "ETag",
         {"\"9b2cf535f27731c974343645a3985328\""}},
        {"", "Key", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_values(c.body, c.tag), c.expected) << c.body;
    }
}

// Quotes and angle brackets pass through unchanged, which is what keeps the quotes of an ETag as
// the service sent them.
TEST(EscapeAmpersands, OnlyAmpersandsChange) {
    EXPECT_EQ(escape_ampersands("\"a&b&&c\""), "\"a&amp;b&amp;&amp;c\"");
    EXPECT_EQ(escape_ampersands("<x>'\""), "<x>'\"");
    EXPECT_EQ(escape_ampersands(""), "");
}

// The message wins over the code. With neither, as for an empty or an HTML body, the status is
// left with a space after it.
TEST(S3StatusDetail, MessageThenCodeThenNothing) {
    EXPECT_EQ(s3_status_detail(403,
                               "<Error><Code>SignatureDoesNotMatch</Code><Message>The request signature "
                               "we calculated does not match</Message></Error>"),
              "HTTP 403 The request signature we calculated does not match");
    EXPECT_EQ(s3_status_detail(404, "<Error><Code>NoSuchBucket</Code></Error>"), "HTTP 404 NoSuchBucket");
    EXPECT_EQ(s3_status_detail(500, ""), "HTTP 500 ");
    EXPECT_EQ(s3_status_detail(502, "<html>Bad Gateway</html>"), "HTTP 502 ");
}

// Part numbers come from the position in the list, counted from 1. An empty ETag must therefore
// keep its entry, or the parts after it would be numbered wrongly.
TEST(S3CompletionXml, ExactBody) {
    EXPECT_EQ(s3_completion_xml({"\"a1\"", "", "\"b&c\""}),
              "<CompleteMultipartUpload>"
              "<Part><PartNumber>1</PartNumber><ETag>\"a1\"</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag></ETag></Part>"
              "<Part><PartNumber>3</PartNumber><ETag>\"b&amp;c\"</ETag></Part>"
              "</CompleteMultipartUpload>");
}

TEST(S3PlanUpload, SizesOfTheServiceLimits) {
    struct Case {
        std::uint64_t size;
        bool multipart;
        std::uint64_t part_size;
        std::uint64_t part_count;
        std::uint64_t last_part;
    };
    // Up to 268,435,456 bytes it is one request; one byte more gives four whole parts and a fifth
    // of one byte. When the smallest size would need more than 9000 parts, the part grows:
    // 603,979,776,001 / 9000 rounds up to 67,108,865, and as 9000 such parts hold 8999 bytes too
    // many, the last is that much shorter.
    const std::vector<Case> cases = {
        {0, false, 0, 0, 0},
        {1, false, 0, 0, 0},
        {268'435'456, false, 0, 0, 0},
        {268'435'457, true, 67'108'864, 5, 1},
        {671'088'640, true, 67'108'864, 10, 67'108'864},
        {600'000'000'000, true, 67'108'864, 8941, 46'755'840},
        {603'979'776'000, true, 67'108'864, 9000, 67'108'864},  // 9000 parts of the smallest size
        {603'979'776'001, true, 67'108'865, 9000, 67'108'865 - 8999},
        {1'000'000'000'000, true, 111'111'112, 9000, 111'103'112},
    };
    const S3Limits limits;
    for (const auto& c : cases) {
        const auto plan = s3_plan_upload(c.size, limits);
        EXPECT_EQ(plan.multipart, c.multipart) << c.size;
        EXPECT_EQ(plan.part_size, c.part_size) << c.size;
        EXPECT_EQ(plan.part_count, c.part_count) << c.size;
        EXPECT_EQ(plan.last_part, c.last_part) << c.size;
        if (plan.multipart) {
            EXPECT_LE(plan.part_count, limits.max_parts) << c.size;
            // All parts but the last have the same size, so multiplied out they must give the file
            // size to the byte.
            EXPECT_EQ((plan.part_count - 1) * plan.part_size + plan.last_part, c.size) << c.size;
        }
    }
}

// The limit belongs to the single upload: 10 bytes go in one request, while 11 are split into 4, 4
// and 3.
TEST(S3PlanUpload, SmallLimitsOfTests) {
    const S3Limits limits{.largest_single_upload = 10, .smallest_part = 4, .max_parts = 9000};
    const auto single = s3_plan_upload(10, limits);
    EXPECT_FALSE(single.multipart);
    const auto plan = s3_plan_upload(11, limits);
    EXPECT_TRUE(plan.multipart);
    EXPECT_EQ(plan.part_size, 4u);
    EXPECT_EQ(plan.part_count, 3u);
    EXPECT_EQ(plan.last_part, 3u);
}

}  // namespace
}  // namespace vardok::remote
