/*
 * Turns the settings of one remote target into a store that is ready to use. open_remote picks the
 * kind: SFTP settings go whole to open_sftp_store, while for S3 s3_target first splits the
 * endpoint and reads the secret, and s3_folder gives the place of the job in the bucket. The
 * folder and limit helpers depend on their arguments alone. Failures come back as catalogue texts
 * or as the error of the step that failed, and no store is made then.
 */
#include "core/remote/remote_store.hpp"

#include <cmath>
#include <limits>

#include "core/archive/snapshot.hpp"
#include "core/crypto/key_file.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/remote/s3_store.hpp"
#include "core/remote/sftp_store.hpp"
#include "core/util/unicode.hpp"

namespace vardok::remote {

std::optional<RemoteKind> parse_remote_kind(std::string_view kind) {
    if (kind == "s3") {
        return RemoteKind::s3;
    }
    if (kind == "sftp") {
        return RemoteKind::sftp;
    }
    return std::nullopt;
}

std::string s3_folder(const std::optional<std::string>& prefix, std::string_view job) {
    // "/backups/" with job "db" gives "backups/db"; a prefix of "/" trims to nothing and gives
    // "db", so the key does not begin with a slash.
    const std::string trimmed = archive::trim_slashes(prefix.value_or(""));
    return trimmed.empty() ? std::string(job) : trimmed + "/" + std::string(job);
}

std::string sftp_base(const std::optional<std::string>& path) {
    // An absent path and an empty one differ: absent gives ".", while "" and "/" both end up empty
    // in the loop and give "/".
    std::string base = path.value_or(".");
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base.empty() ? std::string("/") : base;
}

std::string sftp_folder(std::string_view base, std::string_view job) {
    // Joining as below would give "//db" for the root. Any other base is expected without a
    // trailing slash, as sftp_base returns it.
    if (base == "/") {
        return "/" + std::string(job);
    }
    return std::string(base) + "/" + std::string(job);
}

std::optional<std::uint64_t> sftp_limit_kbit(std::optional<double> upload_limit_mb) {
    if (!upload_limit_mb) {
        return std::nullopt;
    }
    // A limit of 2.5 gives 20000; 0.0001 gives 0.8, which truncates to 0 and so means no limit.
    const double kbit = *upload_limit_mb * 8000.0;
    std::uint64_t value = 0;
    // NaN and out-of-range values are sorted out before the cast, because converting them to an
    // unsigned integer is undefined behaviour.
    if (std::isnan(kbit) || kbit <= 0.0) {
        value = 0;
    } else if (kbit >= 18446744073709551616.0) {  // 2^64: beyond the range
        value = std::numeric_limits<std::uint64_t>::max();
    } else {
        value = static_cast<std::uint64_t>(kbit);
    }
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

Status check_batch_text(std::string_view text) {
    // A line break would end the batch command and a double quote would end the argument, leaving
    // the rest to be read as something else.
    if (text.find_first_of("\n\r\"") != std::string_view::npos) {
        return fail(tf("remote.bad_path", {{"path", text}}));
    }
    return ok();
}

Result<S3Target> s3_target(const config::Remote& remote) {
    std::string endpoint = remote.endpoint.value_or("");
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://")) {
        return fail(tf("remote.bad_endpoint", {{"value", endpoint}}));
    }
    const std::size_t separator = endpoint.find("://");
    const std::string scheme = endpoint.substr(0, separator);
    const std::string rest = endpoint.substr(separator + 3);
    S3Target target;
    target.host = rest.substr(0, rest.find('/'));
    target.base_url = scheme + "://" + target.host;
    target.bucket = remote.bucket.value_or("");
    target.region = remote.region.value_or("us-east-1");
    target.access_key = remote.access_key.value_or("");

    const std::filesystem::path secret_file = remote.secret_key_file.value_or(std::filesystem::path());
    auto line = crypto::read_secret_line(secret_file);
    if (!line) {
        return fail(
            tf("remote.secret_unreadable", {{"path", secret_file.string()}, {"error", line.error()}}));
    }
    std::string secret = std::move(*line);
    // A file with CRLF line ends leaves a carriage return at the end of its first line.
    if (!secret.empty() && secret.back() == '\r') {
        secret.pop_back();
    }
    // The trimmed copy has to be taken before the wipe, which clears the buffer it is read from.
    target.secret = std::string(util::trim(secret));
    crypto::wipe_secret(secret);
    return target;
}

Result<std::unique_ptr<RemoteStore>> open_remote(const config::Job& job, const config::Remote& remote) {
    const auto kind = parse_remote_kind(remote.kind);
    // The comparison is exact, so "S3" in capitals ends here too.
    if (!kind) {
        return fail(tf("config.remote_kind", {{"kind", remote.kind}}));
    }
    if (*kind == RemoteKind::sftp) {
        auto sftp = open_sftp_store(job, remote);
        if (!sftp) {
            return fail(std::move(sftp).error());
        }
        return std::unique_ptr<RemoteStore>(std::move(*sftp));
    }
    auto target = s3_target(remote);
    if (!target) {
        return fail(std::move(target).error());
    }
    return std::unique_ptr<RemoteStore>(std::make_unique<S3Store>(
        std::move(*target), s3_folder(remote.prefix, job.name), remote.upload_limit_mb));
}

}  // namespace vardok::remote
