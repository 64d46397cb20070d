#pragma once
// The S3 back end: the four remote operations for object storage that speaks the Amazon S3 REST
// interface, addressed path-style and signed with Signature Version 4 (s3_sign.hpp).
//
// The requests, with the values signed into them (<key> is <folder>/<name>):
//
// clang-format off
//   request            method  path              query                          x-amz-content-sha256  body
//   list one page      GET     /<bucket>         list-type=2, prefix=<folder>/, empty-payload hash    none
//                                                continuation-token (page 2 on)
//   single upload      PUT     /<bucket>/<key>   none                           UNSIGNED-PAYLOAD      the file
//   start multipart    POST    /<bucket>/<key>   uploads=                       empty-payload hash    none
//   upload one part    PUT     /<bucket>/<key>   partNumber=<n>, uploadId=<id>  UNSIGNED-PAYLOAD      the part
//   complete multipart POST    /<bucket>/<key>   uploadId=<id>                  sha256 of the body    completion XML
//   abort multipart    DELETE  /<bucket>/<key>   uploadId=<id>                  empty-payload hash    none
//   download           GET     /<bucket>/<key>   none                           empty-payload hash    none
//   delete             DELETE  /<bucket>/<key>   none                           empty-payload hash    none
// clang-format on
//
// Upload bodies are streamed from the file with an exact Content-Length (never chunked, never held
// whole in memory) and paced by the target's upload limit; a multipart upload paces each part on
// its own. Every failure after a multipart upload has its id sends one abort (whose own outcome is
// ignored), so no parts stay behind on the service. Any answer outside 2xx is a failure (redirects
// are not followed).
//
// Errors: `remote.s3_failed` for every failure of a request (s3_error_text); the system's own text
// for local file failures. No error text holds the secret or a signature.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/remote_store.hpp"
#include "core/remote/s3_sign.hpp"
#include "core/util/http_client.hpp"

namespace vardok::remote {

// The options of an S3 store's client: a 30-second connect timeout and no other limit.
[[nodiscard]] util::HttpClientOptions s3_client_options();

// One S3 target for one copy; owns its HTTP client (whose connections end with the store).
// One thread, one operation at a time.
class S3Store final : public RemoteStore {
  public:
    S3Store(S3Target target_, std::string folder_, std::optional<double> upload_limit_mb_,
            util::HttpClientOptions options = s3_client_options());

    std::optional<double> upload_limit_mb;  // decimal megabytes per second, as configured
    S3Target target;                        // base URL, host, bucket, region, access key, secret
    std::string folder;                     // the remote folder
    S3Limits limits;                        // the service's sizes; tests set smaller ones
    util::HttpClient client;

    [[nodiscard]] Result<std::vector<std::string>> list() override;
    [[nodiscard]] Status put(const std::filesystem::path& local, std::string_view name) override;
    [[nodiscard]] Status get(std::string_view name, const std::filesystem::path& local) override;
    [[nodiscard]] Status remove(std::string_view name) override;
};

// Largest answer body read for a list page (pages hold up to 1000 keys of up to 1024 bytes).
inline constexpr std::size_t k_s3_list_body_limit = 16u << 20;

// The operations of the table above.
[[nodiscard]] Result<std::vector<std::string>> s3_list_objects(S3Store& store);
[[nodiscard]] Status s3_put_object(S3Store& store, const std::filesystem::path& local, std::string_view name);
[[nodiscard]] Status s3_get_object(S3Store& store, std::string_view name, const std::filesystem::path& local);
[[nodiscard]] Status s3_delete_object(S3Store& store, std::string_view name);

// A request of the store's client for the object `key` (none: the bucket), signed now, with its
// method, URL and the three signed headers set.
[[nodiscard]] util::HttpRequest s3_sign_request(const S3Store& store, std::string_view method,
                                                const std::optional<std::string>& key,
                                                const QueryPairs& pairs, std::string_view payload_hash);

// `remote.s3_failed` for a request that had no answer (the client's own description) ...
[[nodiscard]] std::string s3_error_text(const util::HttpFailure& failure);
// ... or whose answer has a status outside 2xx: "HTTP ", the status, a space and the body's first
// Message, else its first Code, else nothing.
[[nodiscard]] std::string s3_error_text(const util::HttpResponse& answer);

}  // namespace vardok::remote
