#pragma once
// The SFTP back end's store: the settings of one target, as open_remote makes them. Every
// operation runs the system's sftp program anew on a batch file, so nothing stays connected.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/remote/remote_store.hpp"

namespace vardok::remote {

class SftpStore final : public RemoteStore {
  public:
    // The bandwidth limit handed to `sftp -l`, kilobits per second; present only when not zero.
    std::optional<std::uint64_t> upload_limit_kbit;
    std::string target;  // <user>@<host>
    std::string folder;  // the remote folder, checked with check_batch_text
    std::string base;    // the configured path without trailing "/" ("/" or "." as open_remote says)
    std::optional<std::filesystem::path> key_file;
    std::uint16_t port = 22;

    [[nodiscard]] Result<std::vector<std::string>> list() override;
    [[nodiscard]] Status put(const std::filesystem::path& local, std::string_view name) override;
    [[nodiscard]] Status get(std::string_view name, const std::filesystem::path& local) override;
    [[nodiscard]] Status remove(std::string_view name) override;
};

// The four operations of an SFTP target.
[[nodiscard]] Result<std::vector<std::string>> sftp_list(SftpStore& store);
[[nodiscard]] Status sftp_put(SftpStore& store, const std::filesystem::path& local, std::string_view name);
[[nodiscard]] Status sftp_get(SftpStore& store, std::string_view name, const std::filesystem::path& local);
[[nodiscard]] Status sftp_delete(SftpStore& store, std::string_view name);

// The settings of an SFTP target of `job` (steps of open_remote for kind "sftp"). Errors:
// `remote.bad_path` for a folder that cannot stand in a batch file, or a host or user that begins
// with "-" (which the sftp program would take as an option; the host is shown in both cases).
[[nodiscard]] Result<std::unique_ptr<SftpStore>> open_sftp_store(const config::Job& job,
                                                                 const config::Remote& remote);

}  // namespace vardok::remote
