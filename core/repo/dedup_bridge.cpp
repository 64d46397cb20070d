// The deduplicated branches of verification, manifest loading, restore and the restore test
// (declared by core/archive/dedup_bridge.hpp, which cannot reach this layer itself).

#include "core/archive/dedup_bridge.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/archive/folder_walker.hpp"
#include "core/crypto/digest.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/repo/chunk_fanout.hpp"
#include "core/repo/dedup_restore.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/util/io.hpp"
#include "platform/fs_restore.hpp"

namespace vardok::archive {

namespace fs = std::filesystem;

namespace {

// A snapshot given as a bare name such as "a.snap" has an empty parent path, which names no
// folder; "." then stands for the current one. "/b/a.snap" gives "/b".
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
        // The start value decides a failure that read_chunk leaves unclassified: it counts as
        // damage to the backup, not as a read error that ends the verification.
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
    // The parts are views into `path`, which here is the path string of an index entry, so the
    // index has to stay alive until the file is hashed.
    const auto parts = repo::safe_index_path(path);
    // The restore passes over such an entry silently; here it becomes an error, which
    // count_or_report turns into a reported problem.
    if (!parts) {
        return fail(std::string(k_unpack_outside));
    }
    return archive::digest_file_at(walker, *parts, buffer);
}

// A file adds to the totals only if it was hashed and both its size and its SHA-256 agree with the
// index. A failed digest ends in the same mismatch text and its own error is dropped, so a caller
// that wants that error reported must handle it first, as verify_files does.
void count_or_report(VerifyReport& report, const repo::IndexFile& file, const Result<FileDigest>& digest) {
    if (digest && digest->size == file.size && digest->sha256 == file.sha256) {
        report.files += 1;
        report.bytes += file.size;
    } else {
        report.problems.push_back(tf("archive.checksum_mismatch", {{"path", file.path}}));
    }
}

}  // namespace

namespace {

// The one-thread verification of the index's files.
Result<VerifyReport> verify_files(const repo::Repo& repo, const repo::Index& index) {
    VerifyReport report;
    for (const repo::IndexFile& file : index.files) {
        bool unreadable = false;
        auto digest = digest_from_chunks(repo, file, unreadable);
        if (!digest && unreadable) {
            // Not a finding about the backup: the verification cannot go on as it should.
            return fail(std::move(digest).error());
        }
        // A damaged or missing chunk costs only this file: its text joins the problems and the
        // following files are still checked.
        if (!digest) {
            report.problems.push_back(std::move(digest).error());
            continue;
        }
        count_or_report(report, file, digest);
    }
    return report;
}

// The same on `workers` threads that read, check and hash the files' chunks (hash_files_in_order);
// each file is judged here in index order, as above.
Result<VerifyReport> verify_files_parallel(const repo::Repo& repo, std::span<const repo::IndexFile* const> files,
                                           unsigned workers) {
    VerifyReport report;
    // The callback can answer only true or false, so a read error is parked here and turned into
    // the failed result after the call.
    std::optional<std::string> error;
    repo::hash_files_in_order(repo, files, workers, [&](std::size_t i, repo::FileHash&& hash) {
        const repo::IndexFile& file = *files[i];
        if (hash.error) {
            if (hash.failure == repo::ChunkFailure::unreadable) {
                error = std::move(*hash.error);
                return false;
            }
            report.problems.push_back(file.path + ": " + *hash.error);
            return true;
        }
        count_or_report(report, file, FileDigest{hash.size, std::move(hash.sha256)});
        return true;
    });
    if (error) {
        return fail(std::move(*error));
    }
    return report;
}

}  // namespace

// Once the repository is open, every way out has to drop it, and the index too once it is read. A
// damaged file is a problem within a successful report; a repository or index that does not open,
// or an unreadable chunk, gives a failed result.
Result<VerifyReport> dedup_verify_snapshot(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                           unsigned workers) {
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
    // Pointers into index->files, in index order. The index must be neither changed nor dropped
    // until the report is complete.
    std::vector<const repo::IndexFile*> files;
    files.reserve(index->files.size());
    for (const repo::IndexFile& file : index->files) {
        files.push_back(&file);
    }
    auto report = repo::fanout_pays(files, workers) ? verify_files_parallel(*repo, files, workers)
                                                    : verify_files(*repo, *index);
    repo::drop_index(*index);
    repo::drop_repo(*repo);
    return report;
}

// The whole index is decoded and parsed although only its manifest is returned, so the cost grows
// with the number of files in the snapshot.
Result<Manifest> dedup_load_manifest(const SnapshotFile& snapshot, const std::optional<std::string>& key) {
    auto index = repo::open_index(snapshot.path, key);
    if (!index) {
        return fail(std::move(index).error());
    }
    return std::move(index->manifest);
}

Result<RestoreCounts> dedup_restore(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                    const fs::path& target, const std::optional<std::string>& sub_path,
                                    fs::path* partial, unsigned workers) {
    return repo::restore_from_repo(snapshot.path, key, target, sub_path, partial, workers);
}

// Compares the files below `scratch` with the sizes and sums in the index; no chunk is read here.
// Folders and links of the index are not looked at.
Result<VerifyReport> dedup_check_restored(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                          const fs::path& scratch, unsigned workers) {
    auto index = repo::open_index(snapshot.path, key);
    if (!index) {
        return fail(std::move(index).error());
    }
    VerifyReport report;
    std::uint64_t total = 0;
    for (const repo::IndexFile& file : index->files) {
        total += file.size;
    }
    if (!check_pays(index->files.size(), total, workers)) {
        auto root = platform::FolderHandle::open(scratch);
        if (!root) {
            return fail(scratch.string() + ": " + root.error());
        }
        FolderWalker walker(std::move(*root));
        std::vector<std::uint8_t> buffer(util::k_io_buffer_size);
        for (const repo::IndexFile& file : index->files) {
            count_or_report(report, file, digest_restored(walker, file.path, buffer));
        }
        return report;
    }
    // The first lambda only reads the index and uses the walker and buffer handed to it. The
    // second changes `report` without a lock, so it must not run on two threads at once.
    VARDOK_TRY(check_files_parallel(
        scratch, index->files.size(), workers,
        [&](std::size_t i, FolderWalker& walker, std::vector<std::uint8_t>& buffer) {
            return digest_restored(walker, index->files[i].path, buffer);
        },
        [&](std::size_t i, const Result<FileDigest>& digest) { count_or_report(report, index->files[i], digest); }));
    return report;
}

}  // namespace vardok::archive
