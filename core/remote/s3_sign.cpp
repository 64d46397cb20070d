/*
 * Builds signed S3 requests and does the text work around them, without any state kept between
 * calls. s3_sign_at draws on uri_encode, canonical_query and amz_date, hashes the resulting
 * canonical text, signs it with a key derived from the secret, and puts the same encoded path and
 * query into the URL, so what is sent matches what was signed. For answers, xml_values picks out
 * element texts and s3_status_detail turns them into an error detail. For large files,
 * s3_plan_upload fixes the part sizes and s3_completion_xml lists the finished parts. The time is
 * an argument, so equal inputs give equal signatures.
 */
#include "core/remote/s3_sign.hpp"

#include <algorithm>

#include "core/crypto/digest.hpp"
#include "core/crypto/key_file.hpp"
#include "core/util/date_time.hpp"
#include "core/util/time_format.hpp"

namespace vardok::remote {
namespace {

constexpr std::string_view k_algorithm = "AWS4-HMAC-SHA256";
constexpr std::string_view k_signed_headers = "host;x-amz-content-sha256;x-amz-date";

// Spelled out as ASCII ranges because std::isalnum depends on the locale, and one extra byte left
// unencoded would change the signature.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The result is a new value, so a chained call such as k = hmac(k, ...) reads the old key in full
// before it is replaced.
crypto::Digest hmac(std::span<const std::uint8_t> key, std::string_view message) {
    return crypto::hmac_sha256(key, crypto::as_bytes(message));
}

// `from` must not be empty, since an empty text is found at every position and the loop would not
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues behind the inserted text, so a replacement is not decoded a second time.
        pos += to.size();
    }
}

}  // namespace

// Copies of a target each hold their own secret, and each wipes its own when it is destroyed.
S3Target::~S3Target() {
    crypto::wipe_secret(secret);
}

std::string uri_encode(std::string_view text, bool keep_slash) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // char may be signed. Without the cast a byte above 0x7F could be negative, and c >> 4
        // would index outside k_hex. The two UTF-8 bytes of "é", C3 and A9, become "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0x0F]);
        }
    }
    return out;
}

// A pair with an empty value still gets its "=", so {"uploads", ""} gives "uploads=", the form the
// signature needs. Since each pair writes at least that "=", `out` is empty only before the first
// one.
std::string canonical_query(const QueryPairs& pairs) {
    QueryPairs encoded;
    encoded.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
        encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
    }
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) {
            out.push_back('&');
        }
        out += name;
        out.push_back('=');
        out += value;
    }
    return out;
}

// A time that has no calendar form gives a fixed text of the same shape, so the caller can still
// cut the first 8 characters off as the date.
std::string amz_date(std::int64_t utc_seconds) {
    const auto civil = util::civil_from_seconds(utc_seconds);
    return civil ? util::format_time(*civil, "%Y%m%dT%H%M%SZ") : std::string("19700101T000000Z");
}

S3SignedRequest s3_sign_at(const S3Target& target, std::string_view method,
                           const std::optional<std::string>& key, const QueryPairs& pairs,
                           std::string_view payload_hash, std::int64_t utc_seconds) {
    std::string path = "/" + target.bucket;
    if (key) {
        path += "/";
        path += *key;
    }
    // Taken once and used in the canonical request, the string to sign, the scope and the
    // x-amz-date header. These must agree, or the service computes another signature.
    const std::string when = amz_date(utc_seconds);
    const std::string_view date = std::string_view(when).substr(0, 8);
    const std::string uri = uri_encode(path, true);
    const std::string query = canonical_query(pairs);

    std::string canonical;
    canonical.append(method).append("\n");
    canonical.append(uri).append("\n");
    canonical.append(query).append("\n");
    // The three header lines stand in the order of k_signed_headers, which is alphabetical as the
    // scheme demands. The host is signed here but is not among the returned headers, so the Host
    // header that the client sends must equal target.host.
    canonical.append("host:").append(target.host).append("\n");
    canonical.append("x-amz-content-sha256:").append(payload_hash).append("\n");
    canonical.append("x-amz-date:").append(when).append("\n");
    canonical.append("\n");
    canonical.append(k_signed_headers).append("\n");
    canonical.append(payload_hash);

    std::string scope;
    scope.append(date).append("/").append(target.region).append("/s3/aws4_request");

    std::string to_sign;
    to_sign.append(k_algorithm).append("\n");
    to_sign.append(when).append("\n");
    to_sign.append(scope).append("\n");
    to_sign.append(crypto::hex_lower(crypto::sha256(crypto::as_bytes(canonical))));

    std::string first_key = "AWS4" + target.secret;
    crypto::Digest k = hmac(crypto::as_bytes(first_key), date);
    // first_key is a second copy of the secret that S3Target's destructor does not reach.
    crypto::wipe_secret(first_key);
    k = hmac(k, target.region);
    k = hmac(k, "s3");
    k = hmac(k, "aws4_request");
    const std::string signature = crypto::hex_lower(hmac(k, to_sign));
    std::fill(k.begin(), k.end(), std::uint8_t{0});

    std::string authorization;
    authorization.append(k_algorithm).append(" Credential=").append(target.access_key).append("/");
    authorization.append(scope).append(", SignedHeaders=").append(k_signed_headers);
    authorization.append(", Signature=").append(signature);

    S3SignedRequest request;
    request.method = std::string(method);
    // Uses the already encoded path. Encoding it again would turn "%" into "%25" and break the
    // signature.
    request.url = target.base_url + uri;
    if (!query.empty()) {
        request.url += "?" + query;
    }
    request.headers.emplace_back("x-amz-date", when);
    request.headers.emplace_back("x-amz-content-sha256", std::string(payload_hash));
    request.headers.emplace_back("Authorization", std::move(authorization));
    return request;
}

std::vector<std::string> xml_values(std::string_view body, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    std::vector<std::string> values;
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = body.find(open, pos);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t begin = start + open.size();
        // An opening tag without a closing one ends the search, and the values found before it are
        // still returned.
        const std::size_t end = body.find(close, begin);
        if (end == std::string_view::npos) {
            break;
        }
        std::string value(body.substr(begin, end - begin));
        replace_all(value, "&quot;", "\"");
        replace_all(value, "&apos;", "'");
        replace_all(value, "&lt;", "<");
        replace_all(value, "&gt;", ">");
        // Must come last: "&amp;lt;" stands for the plain text "&lt;", and decoding the ampersand
        // first would turn it into "<".
        replace_all(value, "&amp;", "&");
        values.push_back(std::move(value));
        pos = end + close.size();
    }
    return values;
}

std::string escape_ampersands(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

S3UploadPlan s3_plan_upload(std::uint64_t size, const S3Limits& limits) {
    S3UploadPlan plan;
    if (size <= limits.largest_single_upload) {
        return plan;
    }
    // Keeps the division below valid when max_parts is 0.
    const std::uint64_t parts = std::max<std::uint64_t>(limits.max_parts, 1);
    // Rounds up without adding to `size` first, which could overflow for sizes near the top of the
    // range.
    const std::uint64_t even = size / parts + (size % parts != 0 ? 1 : 0);
    plan.multipart = true;
    // With the default limits, 300 MiB gives an even share of about 34 KiB, so smallest_part wins:
    // 5 parts, four of 64 MiB and a last one of 44 MiB. The even share takes over above 9,000
    // times 64 MiB, which keeps part_count within max_parts.
    plan.part_size = std::max<std::uint64_t>({even, limits.smallest_part, 1});
    plan.part_count = size / plan.part_size + (size % plan.part_size != 0 ? 1 : 0);
    // part_count is at least 1 here because size is above the single-upload limit, so the
    // subtraction cannot wrap. A size that is an exact multiple gives a last part of full length.
    plan.last_part = size - (plan.part_count - 1) * plan.part_size;
    return plan;
}

std::string s3_completion_xml(const std::vector<std::string>& etags) {
    std::string body = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < etags.size(); ++i) {
        body += "<Part><PartNumber>";
        // The number comes from the position alone, so etags[0] must belong to the part that was
        // uploaded as number 1.
        body += std::to_string(i + 1);
        body += "</PartNumber><ETag>";
        body += escape_ampersands(etags[i]);
        body += "</ETag></Part>";
    }
    body += "</CompleteMultipartUpload>";
    return body;
}

std::string s3_status_detail(int status, std::string_view body) {
    std::string message;
    // A Message element that is present but empty counts as found, and Code is then not consulted.
    // An answer with neither leaves just the status, as in "HTTP 503 " with the space kept.
    if (auto messages = xml_values(body, "Message"); !messages.empty()) {
        message = std::move(messages.front());
    } else if (auto codes = xml_values(body, "Code"); !codes.empty()) {
        message = std::move(codes.front());
    }
    return "HTTP " + std::to_string(status) + " " + message;
}

}  // namespace vardok::remote
