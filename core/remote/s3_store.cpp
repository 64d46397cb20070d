/*
 * Lists, uploads, downloads and deletes the objects under one folder of an S3 bucket. The S3Store
 * methods forward to the free functions, which sign each request through s3_sign_request just
 * before sending it with the store's client. send_checked turns a missing answer or a status
 * outside 2xx into an error text, except in downloads, which tell file errors apart themselves.
 * Uploads go through s3_plan_upload: small files take one PUT, larger ones a start request, parts
 * in order and a completion, with an abort on failure once an upload id is known. File contents
 * are streamed and not held in memory as a whole.
 */
#include "core/remote/s3_store.hpp"

#include <algorithm>
#include <memory>

#include "core/crypto/digest.hpp"
#include "core/crypto/throttle.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"
#include "platform/time.hpp"

namespace vardok::remote {
namespace {

constexpr std::size_t k_download_piece = 8192;

// A 3xx answer is a failure too, which fits the client options below that allow no redirects.
bool is_success(int status) {
    return status >= 200 && status < 300;
}

std::string s3_failed(std::string_view detail) {
    return tf("remote.s3_failed", {{"error", detail}});
}

// The client keeps at most `limit` bytes of an answer; a longer one cannot be read whole, and a
// part of it could hide the names or the error that follow (the client's own wording).
std::string body_too_long(std::size_t limit) {
    return "the answer's body is longer than " + std::to_string(limit) + " bytes";
}

// s3_list_objects strips this same folder and slash, so a listed name can be passed straight back
// to get or remove.
std::string object_key(const S3Store& store, std::string_view name) {
    return store.folder + "/" + std::string(name);
}

// Sends `request`; an answer outside 2xx is a failure too.
Result<util::HttpResponse> send_checked(S3Store& store, const util::HttpRequest& request) {
    // Two kinds of failure are told apart: no answer at all, and an answer with an error status,
    // whose body supplies the detail. Success does not promise a complete body, so a caller that
    // needs all of it must look at body_truncated.
    auto answer = store.client.send(request);
    if (!answer) {
        return fail(s3_error_text(answer.error()));
    }
    if (!is_success(answer->status)) {
        return fail(s3_error_text(*answer));
    }
    return std::move(*answer);
}

// The next `length` bytes of a file that stays open across the parts of an upload (not owned).
class PartReader final : public util::Reader {
  public:
    // Reads from the file's current position without seeking. Parts must therefore be read one
    // after another, each to its end, or the next part would start at the wrong byte. The file has
    // to outlive the reader.
    PartReader(platform::File& file, std::uint64_t length) : m_file(&file), m_left(length) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // Never asks for bytes of the next part. With 10 bytes left and a buffer of 64 it requests
        // 10, and the call after that returns 0, which marks the end of this part although the
        // file may go on.
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_left));
        if (room == 0) {
            return 0;
        }
        auto got = m_file->read(out.first(room));
        if (got) {
            // Counts the bytes really read, so a short read leaves the rest for the next call.
            m_left -= *got;
        }
        return got;
    }

  private:
    platform::File* m_file;
    std::uint64_t m_left;
};

// Writes a downloaded body into the local file as it arrives, in pieces of at most 8192 bytes.
// Nothing is synced: the caller decides what the downloaded file is for.
class DownloadWriter final : public util::Writer {
  public:
    explicit DownloadWriter(platform::File file) : m_file(std::move(file)) {}

    Status write(std::span<const std::uint8_t> data) override {
        // 20,000 bytes are written as 8192, 8192 and 3616. An empty span writes nothing and
        // succeeds, and a failed piece ends the loop at once.
        while (!data.empty()) {
            const std::size_t piece = std::min(data.size(), k_download_piece);
            VARDOK_TRY(m_file.write_all(data.first(piece)));
            data = data.subspan(piece);
        }
        return ok();
    }

    // Each piece went to the file directly, so no buffered data is left to flush.
    Status finish() override { return ok(); }

  private:
    platform::File m_file;
};

Status put_single(S3Store& store, const std::filesystem::path& local, const std::string& key,
                  std::uint64_t size) {
    auto file = platform::File::open_read(local);
    if (!file) {
        return fail(file.error());
    }
    // The reader owns the opened file. The request holds only a pointer to the reader, so the
    // reader must live until send_checked returns.
    crypto::ThrottledReader reader(std::make_unique<util::FileReader>(std::move(*file)),
                                   crypto::throttle_new(store.upload_limit_mb));
    util::HttpRequest request = s3_sign_request(store, "PUT", key, {}, k_unsigned_payload);
    request.stream_body = util::HttpStreamBody{&reader, size};
    VARDOK_TRY(send_checked(store, request));
    return ok();
}

// Sends the file as numbered parts under one upload id. The object appears under its key only when
// the completion request succeeds, so a broken upload does not leave a half-written object there.
Status put_multipart(S3Store& store, const std::filesystem::path& local, const std::string& key,
                     const S3UploadPlan& plan, std::uint64_t size) {
    auto started =
        send_checked(store, s3_sign_request(store, "POST", key, {{"uploads", ""}}, k_empty_payload_hash));
    if (!started) {
        return fail(started.error());  // no upload id yet: nothing to abort
    }
    // The id names this upload in each later request: the parts, the completion and the abort.
    const auto ids = xml_values(started->body, "UploadId");
    if (ids.empty()) {
        return fail(s3_failed("UploadId"));
    }
    const std::string& id = ids.front();

    // Every failure from here on first aborts the upload on the service; the abort's own outcome is
    // not reported, the failure that caused it is.
    const auto abort_with = [&](std::string error) -> Status {
        const auto request = s3_sign_request(store, "DELETE", key, {{"uploadId", id}}, k_empty_payload_hash);
        (void)store.client.send(request);
        return fail(std::move(error));
    };

    // Opened once for all the parts, since each PartReader carries on where the one before it
    // stopped. The upload already exists on the service by now, so even a failed open goes through
    // abort_with.
    auto file = platform::File::open_read(local);
    if (!file) {
        return abort_with(file.error());
    }

    std::vector<std::string> etags;
    std::uint64_t remaining = size;
    // Part numbers start at 1, as the service requires. The loop ends from inside, once the part
    // just sent was all that remained. For 300 MiB with 64 MiB parts, that is after the fifth
    // part, of 44 MiB.
    for (std::uint64_t number = 1;; ++number) {
        const std::uint64_t length = std::min(plan.part_size, remaining);
        // Reader and throttle are made anew for each part, and both live until that part's answer
        // has arrived.
        crypto::ThrottledReader reader(std::make_unique<PartReader>(*file, length),
                                       crypto::throttle_new(store.upload_limit_mb));
        util::HttpRequest request =
            s3_sign_request(store, "PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", id}},
                            k_unsigned_payload);
        request.stream_body = util::HttpStreamBody{&reader, length};
        auto answer = send_checked(store, request);
        if (!answer) {
            return abort_with(std::move(answer).error());
        }
        // Stored in upload order, because s3_completion_xml derives the part numbers from the
        // positions.
        etags.push_back(answer->header("ETag").value_or(""));
        // Tested before subtracting, so a size that is an exact multiple of part_size ends with a
        // full part and no empty one follows.
        if (length == remaining) {
            break;
        }
        remaining -= length;
    }

    const std::string body = s3_completion_xml(etags);
    util::HttpRequest request = s3_sign_request(store, "POST", key, {{"uploadId", id}},
                                                crypto::hex_lower(crypto::sha256(crypto::as_bytes(body))));
    request.body = body;
    auto answer = send_checked(store, request);
    if (!answer) {
        return abort_with(std::move(answer).error());
    }
    if (answer->body_truncated) {
        return abort_with(body_too_long(request.body_limit));
    }
    // The service may report a failed completion inside a success answer.
    if (answer->body.find("<Error>") != std::string::npos) {
        std::string messages;
        // There may be several Message values, and they are joined with single spaces. Without
        // one, the error text carries an empty detail.
        for (const auto& message : xml_values(answer->body, "Message")) {
            messages += messages.empty() ? message : " " + message;
        }
        return abort_with(s3_failed(messages));
    }
    return ok();
}

}  // namespace

util::HttpClientOptions s3_client_options() {
    util::HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(30);
    // No limit on a whole request: a large file under an upload limit can take hours, and a total
    // timeout would cut it off. Only connecting is limited.
    options.request_timeout = std::nullopt;
    // The signature covers the host and path, so a request redirected elsewhere would arrive with
    // one that does not match.
    options.max_redirects = 0;
    return options;
}

// S3Target declares a destructor and copy operations but no move, so std::move(target_) makes a
// copy here. The parameter then wipes its own secret when it is destroyed.
S3Store::S3Store(S3Target target_, std::string folder_, std::optional<double> upload_limit_mb_,
                 util::HttpClientOptions options)
    : upload_limit_mb(upload_limit_mb_),
      target(std::move(target_)),
      folder(std::move(folder_)),
      client(std::move(options)) {}

Result<std::vector<std::string>> S3Store::list() {
    return s3_list_objects(*this);
}

Status S3Store::put(const std::filesystem::path& local, std::string_view name) {
    return s3_put_object(*this, local, name);
}

Status S3Store::get(std::string_view name, const std::filesystem::path& local) {
    return s3_get_object(*this, name, local);
}

Status S3Store::remove(std::string_view name) {
    return s3_delete_object(*this, name);
}

// Reads the clock on each call. The service refuses requests whose time is too far from its own,
// so sign shortly before sending and do not keep a signed request for later.
util::HttpRequest s3_sign_request(const S3Store& store, std::string_view method,
                                  const std::optional<std::string>& key, const QueryPairs& pairs,
                                  std::string_view payload_hash) {
    S3SignedRequest signed_request =
        s3_sign_at(store.target, method, key, pairs, payload_hash, platform::now_utc().seconds);
    util::HttpRequest request;
    request.method = std::move(signed_request.method);
    request.url = std::move(signed_request.url);
    for (auto& [name, value] : signed_request.headers) {
        request.headers.push_back(util::HttpHeader{std::move(name), std::move(value)});
    }
    return request;
}

// For a request that brought no usable answer. The overload below serves answers that arrived with
// an error status.
std::string s3_error_text(const util::HttpFailure& failure) {
    return s3_failed(failure.text);
}

std::string s3_error_text(const util::HttpResponse& answer) {
    return s3_failed(s3_status_detail(answer.status, answer.body));
}

// Collects the names page by page, each page asking for the continuation of the one before. A
// failure on a later page fails the whole call, so a caller does not mistake the first pages for
// the full listing.
Result<std::vector<std::string>> s3_list_objects(S3Store& store) {
    // The closing slash keeps out folders that merely begin alike: "db/" does not match
    // "db2/a.tar".
    const std::string prefix = store.folder + "/";
    std::vector<std::string> names;
    std::optional<std::string> token;
    while (true) {
        // Built anew for each page. The order here does not matter, because canonical_query sorts
        // the pairs before they are signed.
        QueryPairs pairs = {{"list-type", "2"}, {"prefix", prefix}};
        if (token) {
            pairs.emplace_back("continuation-token", *token);
        }
        util::HttpRequest request = s3_sign_request(store, "GET", std::nullopt, pairs, k_empty_payload_hash);
        request.body_limit = k_s3_list_body_limit;
        auto sent = send_checked(store, request);
        if (!sent) {
            return fail(std::move(sent).error());
        }
        const util::HttpResponse& answer = *sent;
        if (answer.body_truncated) {
            return fail(body_too_long(request.body_limit));
        }
        for (const auto& key : xml_values(answer.body, "Key")) {
            if (key.starts_with(prefix)) {
                std::string rest = key.substr(prefix.size());
                // Only files directly in the folder count. With the prefix "db/", the key
                // "db/a.tar" gives "a.tar", while "db/old/a.tar" is left out.
                if (rest.find('/') == std::string::npos) {
                    names.push_back(std::move(rest));
                }
            }
        }
        const auto truncated = xml_values(answer.body, "IsTruncated");
        auto next = xml_values(answer.body, "NextContinuationToken");
        if (truncated.empty() || truncated.front() != "true" || next.empty()) {
            return names;
        }
        token = std::move(next.front());
    }
}

// The size read here decides the plan and is also the body length announced to the service, so the
// file must not change until the upload has ended.
Status s3_put_object(S3Store& store, const std::filesystem::path& local, std::string_view name) {
    auto info = platform::file_info(local, true);
    if (!info) {
        return fail(info.error());
    }
    const std::string key = object_key(store, name);
    const S3UploadPlan plan = s3_plan_upload(info->size, store.limits);
    if (!plan.multipart) {
        return put_single(store, local, key, info->size);
    }
    return put_multipart(store, local, key, plan, info->size);
}

Status s3_get_object(S3Store& store, std::string_view name, const std::filesystem::path& local) {
    util::HttpRequest request =
        s3_sign_request(store, "GET", object_key(store, name), {}, k_empty_payload_hash);
    request.body_mode = util::HttpBodyMode::stream;
    // The local file is made only once the answer is known to be a success, so an error body never
    // lands in it.
    bool sink_opened = false;
    request.open_sink = [&]() -> Result<std::unique_ptr<util::Writer>> {
        sink_opened = true;
        auto file = platform::File::create(local);
        if (!file) {
            return fail(file.error());
        }
        return std::make_unique<DownloadWriter>(std::move(*file));
    };
    auto answer = store.client.send(request);
    if (!answer) {
        // Once the file was being made, a failure is the file's or the body's, told as it is.
        return fail(sink_opened ? answer.error().text : s3_error_text(answer.error()));
    }
    if (!is_success(answer->status)) {
        return fail(s3_error_text(*answer));
    }
    return ok();
}

// S3 also answers with success when the key does not exist, so deleting a missing object is not an
// error.
Status s3_delete_object(S3Store& store, std::string_view name) {
    VARDOK_TRY(send_checked(
        store, s3_sign_request(store, "DELETE", object_key(store, name), {}, k_empty_payload_hash)));
    return ok();
}

}  // namespace vardok::remote
