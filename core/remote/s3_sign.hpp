#pragma once
// The pure parts of the S3 back end: AWS Signature Version 4 computed by hand on our own SHA-256
// and HMAC, the little XML reading that the answers need, and the plan of a multipart upload.
// Nothing here touches the network or the clock; all of it is safe on any thread.
//
// Requests are path-style (<scheme>://<host>/<bucket>/<key>) and sign exactly three headers:
//
// clang-format off
//   canonical request := method LF canonical-uri LF canonical-query LF
//                        "host:" host LF "x-amz-content-sha256:" payload-hash LF
//                        "x-amz-date:" amz-date LF LF
//                        "host;x-amz-content-sha256;x-amz-date" LF payload-hash
//   canonical-uri     := uri_encode("/" bucket ["/" key], keep "/")
//   canonical-query   := canonical_query(pairs)                  ; also the URL's query, as is
//   scope             := date "/" region "/s3/aws4_request"      ; date = first 8 of amz-date
//   string to sign    := "AWS4-HMAC-SHA256" LF amz-date LF scope LF hex(sha256(canonical request))
//   signing key       := HMAC(HMAC(HMAC(HMAC("AWS4" secret, date), region), "s3"), "aws4_request")
//   Authorization     := "AWS4-HMAC-SHA256 Credential=" access-key "/" scope
//                        ", SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="
//                        hex(HMAC(signing key, string to sign))
//   amz-date          := UTC time as "%Y%m%dT%H%M%SZ"
// clang-format on

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vardok::remote {

// Lower-case hexadecimal SHA-256 of no bytes: the payload hash of a request without a body.
inline constexpr std::string_view k_empty_payload_hash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// The payload hash of an upload whose body is not hashed (each file is read once).
inline constexpr std::string_view k_unsigned_payload = "UNSIGNED-PAYLOAD";

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Where and as whom requests are signed. The secret never leaves the signer: it appears in no
// request, error text or log line.
struct S3Target {
    std::string base_url;    // <scheme>://<host>
    std::string host;        // the signed host header, with a port when one was written
    std::string bucket;      // empty when absent
    std::string region;      // "us-east-1" when absent
    std::string access_key;  // empty when absent
    std::string secret;

    S3Target() = default;
    S3Target(const S3Target&) = default;
    S3Target& operator=(const S3Target&) = default;
    ~S3Target();  // wipes the secret
};

// A signed request: what to send, the three headers it must carry.
struct S3SignedRequest {
    std::string method;
    std::string url;  // base_url, the encoded path, "?" and the canonical query when not empty
    std::vector<std::pair<std::string, std::string>> headers;  // x-amz-date, x-amz-content-sha256,
                                                               // Authorization, in this order
};

// Byte by byte over the UTF-8 text: A-Z, a-z, 0-9, "-", ".", "_", "~" (and "/" when `keep_slash`)
// stay, every other byte becomes "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string uri_encode(std::string_view text, bool keep_slash);

// Names and values uri_encoded (without keeping "/"), sorted by name then value (bytes), written
// <name>=<value> and joined by "&". No pairs give empty text.
[[nodiscard]] std::string canonical_query(const QueryPairs& pairs);

// The UTC time `utc_seconds` as the x-amz-date text "%Y%m%dT%H%M%SZ".
[[nodiscard]] std::string amz_date(std::int64_t utc_seconds);

// Signs a request for the object `key` (none: the bucket itself) at the instant `utc_seconds`.
[[nodiscard]] S3SignedRequest s3_sign_at(const S3Target& target, std::string_view method,
                                         const std::optional<std::string>& key, const QueryPairs& pairs,
                                         std::string_view payload_hash, std::int64_t utc_seconds);

// The texts between each "<tag>" and the next "</tag>" after it, in document order, with &quot;
// &apos; &lt; &gt; and last &amp; decoded. An opening tag with attributes is not found.
[[nodiscard]] std::vector<std::string> xml_values(std::string_view body, std::string_view tag);

// Every "&" as "&amp;"; nothing else changes.
[[nodiscard]] std::string escape_ampersands(std::string_view text);

// Sizes that decide how a file goes up. The fixed values are the service's; tests set smaller ones
// so that a multipart upload needs no 256 MiB file.
struct S3Limits {
    std::uint64_t largest_single_upload = 268'435'456;  // 256 MiB: up to this, one PUT
    std::uint64_t smallest_part = 67'108'864;           // 64 MiB
    std::uint64_t max_parts = 9'000;
};

// How a file of `size` bytes goes up: one PUT, or parts of `part_size` bytes (the last one shorter
// when the size is no multiple of it), part size = max(ceil(size / max_parts), smallest_part).
struct S3UploadPlan {
    bool multipart = false;
    std::uint64_t part_size = 0;   // multipart only
    std::uint64_t part_count = 0;  // multipart only
    std::uint64_t last_part = 0;   // size of the last part, multipart only
};

[[nodiscard]] S3UploadPlan s3_plan_upload(std::uint64_t size, const S3Limits& limits);

// The body of a completion request for the parts' ETags in part order (part numbers from 1): no
// declaration, no white space, each ETag as the service sent it with its "&" escaped.
[[nodiscard]] std::string s3_completion_xml(const std::vector<std::string>& etags);

// The detail of an error answer: "HTTP ", the status, a space and the first Message value of the
// body, else its first Code value, else nothing.
[[nodiscard]] std::string s3_status_detail(int status, std::string_view body);

}  // namespace vardok::remote
