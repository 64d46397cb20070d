#pragma once
// The command handlers. Each returns an exit code or an error text (exit code 1); each prints its
// own output, one line feed after every line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace vardok::cli {

// init [--force | --uzerine-yaz]: the commented sample settings file, in the current language.
[[nodiscard]] CommandResult init(const std::filesystem::path& config_path, Args args);

// check: problems of the settings (exit code 1 when there are any), warnings about missing paths.
[[nodiscard]] CommandResult check(const std::filesystem::path& config_path);

// run JOB | --all | --hepsi: one job (enabled or not) or every enabled job, through the job
// runner; exit code 1 when a run failed, else 2 when one was partial, else 0.
[[nodiscard]] CommandResult run(const DataPaths& paths, Args args);

// snapshots JOB: the backups of a job, newest first.
[[nodiscard]] CommandResult snapshots(const std::filesystem::path& config_path, const std::string& job);

// verify JOB [BACKUP | latest | en-son]: the backup read back and checked against its record;
// exit code 1 when problems are found.
[[nodiscard]] CommandResult verify(const std::filesystem::path& config_path, Args args);

// restore JOB BACKUP FOLDER [--only | --yalniz PATH] [--overwrite | --uzerine-yaz]. An error when
// --only names nothing in the backup, when restored files differ from the backup's record (they
// stay as restored), and, naming the file, when the restore ends in the middle of one.
[[nodiscard]] CommandResult restore(const std::filesystem::path& config_path, Args args);

// test-restore JOB [BACKUP]: restored into the job's scratch folder and checked; exit code 1 when
// problems are found.
[[nodiscard]] CommandResult test_restore_command(const DataPaths& paths, Args args);

// setup [--lang | --dil CODE]: minimal settings file, state folder, and the access rights of what
// is Vardok's: the data home when the settings file lies in it (else that file alone), and the
// state folder when it holds only what Vardok writes there; exit code 1 when a folder is refused.
[[nodiscard]] CommandResult setup(const DataPaths& paths, Args args);

// lang [CODE]: without CODE the current language and the list; with it, the choice stored in the
// settings file (only that one value changes) and taken at once.
[[nodiscard]] CommandResult lang(const std::filesystem::path& config_path,
                                 const std::optional<std::string>& code);

// Stores `stored` ("auto" or a code) as the language of the settings file at `path`, editing the
// file in place. Failure: the error text of the lang command.
[[nodiscard]] Status set_language_setting(const std::filesystem::path& path, std::string_view stored);

// keygen FILE: a new random key file; never replaces anything.
[[nodiscard]] CommandResult keygen(const std::string& path);

// next EXPRESSION... [--count | --adet N]: the coming times of a schedule expression.
[[nodiscard]] CommandResult next(Args args);

}  // namespace vardok::cli
