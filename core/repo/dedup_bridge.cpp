// The deduplicated branches of verification, manifest loading, restore and the restore test
// (declared by core/archive/dedup_bridge.hpp, which cannot reach this layer itself).

#include "core/archive/dedup_bridge.hpp"

#include <utility>
#include <vector>

#include "core/archive/folder_walker.hpp"
#include "core/crypto/digest.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/repo/dedup_restore.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/util/io.hpp"
#include "platform/fs_restore.hpp"

namespace vardok::archive {

namespace fs = std::filesystem;

namespace {

fs::path repo_folder_of(const fs::path& snapshot) {
    fs::path folder = snapshot.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// The content of `file` rebuilt from its chunks and hashed; one chunk in memory at a time. The
// problem text when a chunk is missing or damaged; `unreadable` set when a chunk file is there
// but cannot be read, and the text is then that read error.
Result<FileDigest> digest_from_chunks(const repo::Repo& repo, const repo::IndexFile& file, bool& unreadable) {
    crypto::Sha256 hasher;
    FileDigest digest;
    for (const repo::ChunkId& id : file.chunks) {
        auto failure = repo::ChunkFailure::damaged;
        auto data = repo::read_chunk(repo, id, &failure);
        if (!data) {
            unreadable = failure == repo::ChunkFailure::unreadable;
            if (unreadable) {
                return fail(std::move(data).error());
            }
            return fail(file.path + ": " + data.error());
        }
        hasher.update(*data);
        digest.size += data->size();
    }
    digest.sha256 = hex_digest(hasher.finish());
    return digest;
}

// The restored file at `path` below the walker's root, read without following links.
Result<FileDigest> digest_restored(FolderWalker& walker, std::string_view path,
                                   std::vector<std::uint8_t>& buffer) {
    const auto parts = repo::safe_index_path(path);
    if (!parts) {
        return fail(std::string(k_unpack_outside));
    }
    return archive::digest_file_at(walker, *parts, buffer);
}

void count_or_report(VerifyReport& report, const repo::IndexFile& file, const Result<FileDigest>& digest) {
    if (digest && digest->size == file.size && digest->sha256 == file.sha256) {
        report.files += 1;
        report.bytes += file.size;
    } else {
        report.problems.push_back(tf("archive.checksum_mismatch", {{"path", file.path}}));
    }
}

}  // namespace

Result<VerifyReport> dedup_verify_snapshot(const SnapshotFile& snapshot,
                                           const std::optional<std::string>& key) {
    auto repo =
        repo::open_repo(repo_folder_of(snapshot.path), key, config::Compression::zstd, std::nullopt, false);
    if (!repo) {
        return fail(std::move(repo).error());
    }
    auto index = repo::read_index(*repo, snapshot.path);
    if (!index) {
        repo::drop_repo(*repo);
        return fail(std::move(index).error());
    }
    VerifyReport report;
    for (const repo::IndexFile& file : index->files) {
        bool unreadable = false;
        auto digest = digest_from_chunks(*repo, file, unreadable);
        if (!digest && unreadable) {
            // Not a finding about the backup: the verification cannot go on as it should.
            repo::drop_index(*index);
            repo::drop_repo(*repo);
            return fail(std::move(digest).error());
        }
        if (!digest) {
            report.problems.push_back(std::move(digest).error());
            continue;
        }
        count_or_report(report, file, digest);
    }
    repo::drop_index(*index);
    repo::drop_repo(*repo);
    return report;
}

Result<Manifest> dedup_load_manifest(const SnapshotFile& snapshot, const std::optional<std::string>& key) {
    auto index = repo::open_index(snapshot.path, key);
    if (!index) {
        return fail(std::move(index).error());
    }
    return std::move(index->manifest);
}

Result<RestoreCounts> dedup_restore(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                    const fs::path& target, const std::optional<std::string>& sub_path,
                                    fs::path* partial) {
    return repo::restore_from_repo(snapshot.path, key, target, sub_path, partial);
}

Result<VerifyReport> dedup_check_restored(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                          const fs::path& scratch) {
    auto index = repo::open_index(snapshot.path, key);
    if (!index) {
        return fail(std::move(index).error());
    }
    auto root = platform::FolderHandle::open(scratch);
    if (!root) {
        return fail(scratch.string() + ": " + root.error());
    }
    FolderWalker walker(std::move(*root));
    std::vector<std::uint8_t> buffer(util::k_io_buffer_size);
    VerifyReport report;
    for (const repo::IndexFile& file : index->files) {
        count_or_report(report, file, digest_restored(walker, file.path, buffer));
    }
    return report;
}

}  // namespace vardok::archive
