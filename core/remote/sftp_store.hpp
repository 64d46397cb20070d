#pragma once
// The SFTP back end's store: the settings of one target, as open_remote makes them. Every
// operation runs the system's OpenSSH sftp program anew on a batch file, in batch mode with key
// authentication only, so nothing stays connected. Connection, host-key checking, transfer and the
// bandwidth limit are the program's; this side fixes what it is given and how its outcome is read.
//
// Batch files: UTF-8, one command a line, every line ended by a line feed; each argument follows
// the command after one space, in double quotes. <remote> is <folder>/<name>, <local> the local
// path as text. A command that begins with "-" may fail without ending the batch.
//
// clang-format off
//   operation  lines
//   list       -mkdir "<base>"; -mkdir "<folder>"; ls -1 "<folder>"
//   put        -mkdir "<base>"; -mkdir "<folder>"; put "<local>" "<remote>.part";
//              -rm "<remote>"; rename "<remote>.part" "<remote>"
//   get        get "<remote>" "<local>"
//   delete     rm "<remote>"
//
//   command line: sftp -b <batch file> -o BatchMode=yes -o StrictHostKeyChecking=accept-new
//                      -P <port> [-i <key_file>] [-l <kbit/s>] <user>@<host>
// clang-format on
//
// Every quoted text has passed check_batch_text (no line feed, carriage return or double quote).
// Inside double quotes the program reads a backslash as an escape of the next character, so each
// backslash is written doubled; glob characters inside quotes are taken literally by the program.
//
// Batch files are created new in the system temporary folder (vardok-sftp-<process id>-<random
// u64>.txt, for the owner only, never through a link) and removed once the program has ended or
// failed to start.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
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

// The largest bandwidth limit the sftp program accepts for -l (kilobits per second); a larger
// limit is handed over as this, since the program refuses to run with a larger one.
inline constexpr std::uint64_t k_sftp_max_limit_kbit = 100ULL * 1024 * 1024;

// The four operations of an SFTP target. Errors: `remote.bad_path` for a name or local path that
// cannot stand in a batch file (nothing is run), the system's text when the batch file cannot be
// written, `remote.sftp_missing` when the program cannot be started, `remote.sftp_failed` with the
// program's own message when it ends with a failure.
[[nodiscard]] Result<std::vector<std::string>> sftp_list(SftpStore& store);
[[nodiscard]] Status sftp_put(SftpStore& store, const std::filesystem::path& local, std::string_view name);
[[nodiscard]] Status sftp_get(SftpStore& store, std::string_view name, const std::filesystem::path& local);
[[nodiscard]] Status sftp_delete(SftpStore& store, std::string_view name);

// Runs the program on `batch` (the table above); returns its standard output as text (invalid
// UTF-8 replaced by U+FFFD) when it ends with status 0. Failure detail: its standard error trimmed,
// or when that is empty its standard output trimmed.
[[nodiscard]] Result<std::string> sftp_run_batch(const SftpStore& store, std::string_view batch);

// The program's arguments for a batch file at `batch_path` (the command line above).
[[nodiscard]] std::vector<std::string> sftp_arguments(const SftpStore& store,
                                                      const std::filesystem::path& batch_path);

// One batch line: `command`, then each argument after a blank in double quotes (backslashes
// doubled), then a line feed. The arguments must have passed check_batch_text.
[[nodiscard]] std::string sftp_batch_line(std::string_view command,
                                          std::initializer_list<std::string_view> args);

// The names in the output of the list batch: echoed commands (lines of at least 5 bytes beginning
// "sftp>") and blank lines are skipped; each other line, trimmed, gives the text after its last
// "/" when that is not empty. In the output's order.
[[nodiscard]] std::vector<std::string> parse_sftp_listing(std::string_view output);

// The settings of an SFTP target of `job` (steps of open_remote for kind "sftp"). Errors:
// `remote.bad_path` for a folder that cannot stand in a batch file, or a host or user that begins
// with "-" (which the sftp program would take as an option; the host is shown in both cases).
[[nodiscard]] Result<std::unique_ptr<SftpStore>> open_sftp_store(const config::Job& job,
                                                                 const config::Remote& remote);

}  // namespace vardok::remote
