/*
 * Deletes the chunk files that no snapshot's index lists. collect_garbage works in two strict
 * phases: it first opens the repository, lists the snapshots, looks for a snapshot-like name that
 * the listing left out and gathers the chunk ids of the indexes into one set; only then does it
 * walk the chunk files and remove those outside the set. A failure in the first phase returns
 * before a file is touched, since an incomplete set would make chunks still in use look unneeded.
 */
#include "core/repo/gc.hpp"

#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace vardok::repo {

namespace fs = std::filesystem;

bool named_like_snapshot(std::string_view name, std::string_view job) {
    // The length test comes first because name[job.size()] needs a character there. For the job
    // "docs", "docs-1.snap" passes and "docs.snap" fails at the "-" test.
    if (name.size() <= job.size() || !name.starts_with(job) || name[job.size()] != '-') {
        return false;
    }
    return name.ends_with(".snap") || name.ends_with(".snap.enc");
}

namespace {

// A file of the folder that looks like a snapshot of the job but is not in `listed`: its index may
// name chunks that no listed snapshot names. Folders are no snapshots (the listing never takes
// them); anything else with such a name, a link included, counts.
Result<std::optional<fs::path>> find_unlisted_snapshot(const fs::path& folder, std::string_view job,
                                                       const std::vector<archive::SnapshotFile>& listed) {
    std::unordered_set<std::string> names;
    for (const auto& snapshot : listed) {
        names.insert(snapshot.name);
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return fail(folder.string() + ": " + platform::os_error_text(ec.value()));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const std::string name = archive::file_name_text(it->path());
        if (!named_like_snapshot(name, job) || names.contains(name)) {
            continue;
        }
        std::error_code status_ec;
        const fs::file_status status = it->symlink_status(status_ec);
        // Only a proven folder is skipped. If the status cannot be read, the name counts as an
        // unlisted snapshot and stops the collection.
        if (!status_ec && fs::is_directory(status)) {
            continue;
        }
        return std::optional<fs::path>(it->path());
    }
    // A failed increment leaves the iterator equal to the end, so the loop can finish as if the
    // whole folder had been read; only `ec` tells the difference.
    if (ec) {
        return fail(platform::os_error_text(ec.value()));
    }
    return std::optional<fs::path>();
}

}  // namespace

Result<GcResult> collect_garbage(const fs::path& folder, std::string_view job,
                                 const std::optional<std::string>& passphrase) {
    auto repo = open_repo(folder, passphrase, config::Compression::zstd, std::nullopt, false);
    if (!repo) {
        if (!platform::file_info(folder / "repo.json", false)) {
            return GcResult{};
        }
        return fail(std::move(repo).error());
    }

    auto snapshots = archive::list_snapshots(folder, job);
    if (!snapshots) {
        drop_repo(*repo);
        return fail(std::move(snapshots).error());
    }
    auto unlisted = find_unlisted_snapshot(folder, job, *snapshots);
    if (!unlisted || *unlisted) {
        drop_repo(*repo);
        if (!unlisted) {
            return fail(std::move(unlisted).error());
        }
        return fail(tf("repo.unlisted_snapshot", {{"path", (*unlisted)->string()}}));
    }

    ChunkIdSet needed;
    for (const auto& snapshot : *snapshots) {
        if (snapshot.kind != archive::BackupKind::dedup) {
            continue;
        }
        auto index = read_index(*repo, snapshot.path);
        if (!index) {
            drop_repo(*repo);
            return fail(std::move(index).error());
        }
        for (const auto& file : index->files) {
            needed.insert(file.chunks.begin(), file.chunks.end());
        }
    }
    drop_repo(*repo);

    GcResult result;
    for (const ChunkId& id : list_chunk_ids(folder)) {
        if (needed.contains(id)) {
            continue;
        }
        const fs::path path = chunk_path(folder, id);
        std::error_code ec;
        // Read before the removal, while the file is still there. On an error file_size returns
        // the largest possible value, which would spoil the sum, so the length becomes 0.
        std::uintmax_t length = fs::file_size(path, ec);
        if (ec) {
            length = 0;
        }
        // remove gives false without an error when the file is already gone, so such a chunk is
        // not counted.
        if (fs::remove(path, ec) && !ec) {
            ++result.chunks_removed;
            result.bytes_freed += length;
        }
    }
    return result;
}

}  // namespace vardok::repo
