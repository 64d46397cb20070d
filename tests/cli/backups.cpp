/*
 * Makes backups through the core library, without starting the program, and hands back the file
 * name and manifest of each. Both makers derive the creation time from `day`, so it is the same on
 * every run; patch_file changes a finished file in place. A failed backup is recorded as a test
 * failure, and the caller still gets a MadeBackup, with an empty manifest.
 */
#include "tests/cli/backups.hpp"

#include <gtest/gtest.h>

#include "core/archive/archive_writer.hpp"
#include "core/archive/snapshot.hpp"
#include "core/repo/dedup_backup.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {

MadeBackup make_archive(const std::string& job, const std::filesystem::path& source,
                        const std::filesystem::path& job_folder, int day, archive::Codec codec,
                        const std::optional<std::string>& passphrase, const std::optional<MadeBackup>& base) {
    std::filesystem::create_directories(job_folder);
    archive::ArchiveRequest request;
    request.job = job;
    request.sources = {archive::BackupSource{source.string(), source}};
    request.job_folder = job_folder;
    // Day 3 adds 2 * 86400 = 172800 seconds and gives 2025-01-03 02:00:00.
    request.created = util::DateTime{1735696800 + (day - 1) * 86400, 0, 0};  // 2025-01-01 02:00:00 UTC
    request.codec = codec;
    request.passphrase = passphrase;
    if (base) {
        request.base = archive::ArchiveBase{base->name, base->manifest};
    }
    // The kind goes into the file name, so it has to follow the same condition as request.base.
    const auto kind = base ? archive::BackupKind::diff : archive::BackupKind::full;
    MadeBackup made;
    made.name = archive::snapshot_file_name(job, request.created, kind, codec, passphrase.has_value());
    auto manifest = archive::create_archive(request, job_folder / made.name);
    // error() is evaluated only when the check fails; on success there is no error to read.
    EXPECT_TRUE(manifest.has_value()) << manifest.error();
    if (manifest) {
        made.manifest = std::move(*manifest);
    }
    return made;
}

MadeBackup make_dedup(const std::string& job, const std::filesystem::path& source,
                      const std::filesystem::path& job_folder, int day,
                      const std::optional<std::string>& passphrase) {
    repo::RepoBackupRequest request;
    request.job = job;
    request.folder = job_folder;
    request.sources = {archive::BackupSource{source.string(), source}};
    request.passphrase = passphrase;
    request.created = util::DateTime{1735696800 + (day - 1) * 86400, 0, 0};
    MadeBackup made;
    auto created = repo::backup_to_repo(request);
    EXPECT_TRUE(created.has_value()) << created.error();
    if (created) {
        // The name comes from the result, not from the request, so after a failure it stays empty.
        made.name = created->file.name;
        made.manifest = std::move(created->manifest);
    }
    return made;
}

void patch_file(const std::filesystem::path& path, const std::string& from, const std::string& to) {
    // Equal lengths keep later offsets in the file unchanged. A failed ASSERT leaves this function
    // only; the calling test goes on.
    ASSERT_EQ(from.size(), to.size());
    auto bytes = read_file(path);
    const auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    write_file(path, bytes);
}

}  // namespace vardok::test
