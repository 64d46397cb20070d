#pragma once
// Backups made through the core library for the commands that read them back.

#include <filesystem>
#include <optional>
#include <string>

#include "core/archive/codec.hpp"
#include "core/archive/manifest.hpp"

namespace vardok::test {

struct MadeBackup {
    std::string name;  // the file name in the job folder
    archive::Manifest manifest;
};

// Writes an archive of `source` for job `job` into `job_folder`, created at 2025-01-0D 02:00:00
// (D = `day`, in UTC, the programs under test run in UTC); a differential when `base` is given.
MadeBackup make_archive(const std::string& job, const std::filesystem::path& source,
                        const std::filesystem::path& job_folder, int day, archive::Codec codec,
                        const std::optional<std::string>& passphrase = std::nullopt,
                        const std::optional<MadeBackup>& base = std::nullopt);

// Writes a deduplicated snapshot of `source` into the repository in `job_folder`, created like
// make_archive's backups.
MadeBackup make_dedup(const std::string& job, const std::filesystem::path& source,
                      const std::filesystem::path& job_folder, int day,
                      const std::optional<std::string>& passphrase = std::nullopt);

// Replaces the first occurrence of `from` in the file by `to` (same length).
void patch_file(const std::filesystem::path& path, const std::string& from, const std::string& to);

}  // namespace vardok::test
