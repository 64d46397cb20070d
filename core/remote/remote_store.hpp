#pragma once
// Remote targets: the storage a run copies its backups to after it has made them (an object store
// that speaks the S3 interface, or an SFTP server), seen through one small interface.
//
// Remote folder of one job on one target, and where an entry <name> lives:
//
// clang-format off
//   kind  folder                                   entry <name>
//   s3    <prefix>/<job>, or <job> when the         object key <folder>/<name> in the bucket
//         prefix is absent or only "/"s
//         (<prefix> = prefix without leading and
//         trailing "/")
//   sftp  <base>/<job>, /<job> when base is "/"    file <folder>/<name> on the server
//         (<base> = path without trailing "/",
//         "/" when nothing is left, "." when the
//         path is absent)
// clang-format on
//
// A name is always one plain file name inside the folder (it never holds "/").

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/remote/s3_sign.hpp"
#include "core/util/result.hpp"

namespace vardok::remote {

enum class RemoteKind : std::uint8_t { s3, sftp };

// The kind named by a target's `kind` text, compared exactly ("s3", "sftp"); none for any other.
[[nodiscard]] std::optional<RemoteKind> parse_remote_kind(std::string_view kind);

// One target, ready for one copy. Made by open_remote, owned by the copy that asked for it and
// released when that copy ends; used by one thread, one operation at a time. Error texts are ready
// to show (catalogue texts of the `remote.` keys, or the system's own text).
class RemoteStore {
  public:
    RemoteStore() = default;
    virtual ~RemoteStore() = default;
    RemoteStore(const RemoteStore&) = delete;
    RemoteStore& operator=(const RemoteStore&) = delete;

    // The names of the entries directly inside the remote folder.
    [[nodiscard]] virtual Result<std::vector<std::string>> list() = 0;
    // Stores the local file as <folder>/<name>.
    [[nodiscard]] virtual Status put(const std::filesystem::path& local, std::string_view name) = 0;
    // Writes <folder>/<name> into the local file (created or truncated).
    [[nodiscard]] virtual Status get(std::string_view name, const std::filesystem::path& local) = 0;
    // Removes <folder>/<name> (the `delete` operation).
    [[nodiscard]] virtual Status remove(std::string_view name) = 0;
};

// The S3 remote folder of `job` below `prefix` (see the table above).
[[nodiscard]] std::string s3_folder(const std::optional<std::string>& prefix, std::string_view job);

// The SFTP base folder of a target's `path` (see the table above).
[[nodiscard]] std::string sftp_base(const std::optional<std::string>& path);

// The SFTP remote folder of `job` in `base`.
[[nodiscard]] std::string sftp_folder(std::string_view base, std::string_view job);

// The bandwidth limit handed to the sftp program, kilobits per second: upload_limit_mb × 8000
// truncated (negative and NaN give 0, values beyond the range the largest value); none when the
// limit is absent or truncates to 0.
[[nodiscard]] std::optional<std::uint64_t> sftp_limit_kbit(std::optional<double> upload_limit_mb);

// Nothing when `text` may stand inside a quoted argument of an SFTP batch file (it holds no line
// feed, carriage return or double quote; every other character is allowed); otherwise the text
// `remote.bad_path` showing it.
[[nodiscard]] Status check_batch_text(std::string_view text);

// The signing side of an S3 target: `base_url` and `host` from its endpoint (trailing "/" removed;
// it must begin with "https://" or "http://", exactly so, else `remote.bad_endpoint`; a port stays
// in the host, a path after the host is dropped), bucket, region ("us-east-1" when absent), access
// key, and the secret: the first line of `secret_key_file` without a carriage return before the
// line feed and trimmed of white space (`remote.secret_unreadable` when the file cannot be read or
// is not UTF-8).
[[nodiscard]] Result<S3Target> s3_target(const config::Remote& remote);

// The store of one target of `job` (only the job's name is used). Contacts no server; the only
// outside access is reading an S3 target's secret key file. The settings are taken as they stand
// (validation has already judged them): an absent text is empty, an absent path is empty.
// Errors: `config.remote_kind` (neither "s3" nor "sftp"), `remote.bad_endpoint`,
// `remote.secret_unreadable`, `remote.bad_path`.
[[nodiscard]] Result<std::unique_ptr<RemoteStore>> open_remote(const config::Job& job,
                                                               const config::Remote& remote);

}  // namespace vardok::remote
