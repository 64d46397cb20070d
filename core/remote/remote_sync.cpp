#include "core/remote/remote_sync.hpp"

#include <algorithm>
#include <memory>
#include <system_error>
#include <tuple>
#include <unordered_set>

#include "core/archive/manifest.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/remote/remote_store.hpp"
#include "core/repo/gc.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/retention/retention.hpp"
#include "core/util/date_time.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/fs_restore.hpp"
#include "platform/read_file.hpp"
#include "platform/temp.hpp"

namespace vardok::remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_repo_json = "repo.json";
constexpr std::string_view k_chunk_prefix = "chunk-";

// repo.json is a few hundred bytes; anything far beyond is not the local repository's.
constexpr std::size_t k_repo_json_limit = 1024 * 1024;

// The backups of `job` among `names`, of `kind` only when one is given, each with the path
// `folder`/<name> (the name alone when `folder` is empty), oldest first.
std::vector<archive::SnapshotFile> remote_backups(const std::vector<std::string>& names, std::string_view job,
                                                  std::optional<archive::BackupKind> kind,
                                                  const fs::path& folder) {
    std::vector<archive::SnapshotFile> found;
    for (const std::string& name : names) {
        const auto parsed = archive::parse_snapshot_name(job, name);
        if (!parsed || (kind && parsed->kind != *kind)) {
            continue;
        }
        archive::SnapshotFile file;
        file.path = folder.empty() ? fs::path(name) : folder / name;
        file.name = name;
        file.created = parsed->created;
        file.kind = parsed->kind;
        file.codec = parsed->codec;
        file.encrypted = parsed->encrypted;
        found.push_back(std::move(file));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const archive::SnapshotFile& a, const archive::SnapshotFile& b) {
                         return std::tie(a.created.utc_seconds, a.created.nanoseconds, a.name) <
                                std::tie(b.created.utc_seconds, b.created.nanoseconds, b.name);
                     });
    return found;
}

std::uint64_t remote_keep(const config::Job& job, const config::Remote& remote) {
    return remote.keep.value_or(job.keep);
}

// The folder for indexes that exist only remotely. Its name is predictable and it lies in the
// shared temporary folder, so it is always made anew by this copy: whatever stands at the path is
// removed (links are removed, never followed), then the folder is created for its owner only; when
// something appears there in between, creating fails and the copy is refused.
class WorkingFolder {
  public:
    explicit WorkingFolder(std::string_view job)
        : m_path(platform::temp_folder() /
                 ("vardok-remote-" + std::string(job) + "-" + std::to_string(platform::process_id()))) {}
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    ~WorkingFolder() = default;

    [[nodiscard]] const fs::path& path() const { return m_path; }

    // Makes the folder when this copy has not made it yet.
    [[nodiscard]] Status make() {
        if (m_made) {
            return ok();
        }
        if (platform::file_info(m_path, false)) {
            (void)platform::remove_tree(m_path);
        }
        if (const auto parents = platform::create_folders(m_path.parent_path()); !parents) {
            return fail(m_path.parent_path().string() + ": " + parents.error());
        }
        if (const auto made = platform::create_private_folder(m_path); !made) {
            return fail(m_path.string() + ": " + made.error());
        }
        m_made = true;
        return ok();
    }

    // Removes the folder with its contents when this copy made it; a failure is ignored.
    void remove() {
        if (m_made) {
            (void)platform::remove_tree(m_path);
            m_made = false;
        }
    }

  private:
    fs::path m_path;
    bool m_made = false;
};

Status copy_local_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        return fail(to.string() + ": " + platform::os_error_text(ec.value()));
    }
    return ok();
}

// Fails with remote.repo_differs when the target's repo.json is not the local one, byte for byte.
Status check_remote_repo_json(RemoteStore& store, const fs::path& local_repo_json, WorkingFolder& work) {
    auto local = platform::read_file_start(local_repo_json, k_repo_json_limit + 1);
    if (!local) {
        return fail(local_repo_json.string() + ": " + local.error());
    }
    VARDOK_TRY(work.make());
    const fs::path downloaded = work.path() / k_repo_json;
    Status got = store.get(k_repo_json, downloaded);
    if (!got) {
        work.remove();
        return got;
    }
    auto remote_text = platform::read_file_start(downloaded, k_repo_json_limit + 1);
    work.remove();
    if (!remote_text) {
        return fail(downloaded.string() + ": " + remote_text.error());
    }
    if (*remote_text != *local) {
        return fail(std::string(t("remote.repo_differs")));
    }
    return ok();
}

void add_chunks(const repo::Index& index, std::unordered_set<std::string>& live) {
    for (const auto& file : index.files) {
        for (const auto& id : file.chunks) {
            live.insert(repo::chunk_id_hex(id));
        }
    }
}

}  // namespace

std::string sidecar_name(std::string_view name) {
    return archive::snapshot_stem(name) + ".manifest.json";
}

Result<RemoteSyncResult> sync_remote_archives(const config::Job& job, const config::Remote& remote,
                                              const fs::path& backup_path, const fs::path& sidecar_path) {
    std::unique_ptr<RemoteStore> store;
    VARDOK_TRY_ASSIGN(store, open_remote(job, remote));
    RemoteSyncResult result;

    VARDOK_TRY(store->put(backup_path, archive::file_name_text(backup_path)));
    result.uploaded = 1;
    VARDOK_TRY(store->put(sidecar_path, archive::file_name_text(sidecar_path)));
    result.uploaded = 2;

    std::vector<std::string> names;
    VARDOK_TRY_ASSIGN(names, store->list());
    const std::unordered_set<std::string> listed(names.begin(), names.end());
    const auto backups = remote_backups(names, job.name, std::nullopt, fs::path());
    const auto expired =
        retention::select_expired(backups, remote_keep(job, remote), job.max_age_days, util::local_now());
    for (const archive::SnapshotFile& backup : expired) {
        VARDOK_TRY(store->remove(backup.name));
        const std::string sidecar = sidecar_name(backup.name);
        if (listed.contains(sidecar)) {
            (void)store->remove(sidecar);
        }
        result.deleted.push_back(backup.name);
    }
    return result;
}

Result<RemoteSyncResult> sync_remote_repository(const config::Job& job, const config::Remote& remote,
                                                const archive::SnapshotFile& snapshot,
                                                const std::optional<std::string>& key) {
    std::unique_ptr<RemoteStore> store;
    VARDOK_TRY_ASSIGN(store, open_remote(job, remote));
    RemoteSyncResult result;
    const fs::path local_folder = snapshot.path.parent_path();
    const fs::path local_repo_json = local_folder / k_repo_json;
    WorkingFolder work(job.name);

    std::vector<std::string> names;
    VARDOK_TRY_ASSIGN(names, store->list());
    std::unordered_set<std::string> name_set(names.begin(), names.end());

    if (name_set.contains(std::string(k_repo_json))) {
        // Never replaced; but chunks sent next to another repository's repo.json could never be
        // restored from there.
        VARDOK_TRY(check_remote_repo_json(*store, local_repo_json, work));
    } else {
        VARDOK_TRY(store->put(local_repo_json, k_repo_json));
        result.uploaded += 1;
    }

    {
        repo::Index index;
        VARDOK_TRY_ASSIGN(index, repo::open_index(snapshot.path, key));
        auto local_repo = repo::open_repo(local_folder, key, job.compression, job.level, false);
        if (!local_repo) {
            repo::drop_index(index);
            return fail(std::move(local_repo).error());
        }
        repo::drop_repo(*local_repo);

        std::unordered_set<std::string> handled;
        for (const auto& file : index.files) {
            for (const auto& id : file.chunks) {
                std::string hex = repo::chunk_id_hex(id);
                std::string name = std::string(k_chunk_prefix) + hex;
                if (name_set.contains(name) || !handled.insert(std::move(hex)).second) {
                    continue;
                }
                if (Status sent = store->put(repo::chunk_path(local_folder, id), name); !sent) {
                    repo::drop_index(index);
                    return fail(std::move(sent).error());
                }
                result.uploaded += 1;
            }
        }
        repo::drop_index(index);
    }

    const std::string snapshot_sidecar = sidecar_name(snapshot.name);
    VARDOK_TRY(store->put(snapshot.path, snapshot.name));
    VARDOK_TRY(store->put(archive::sidecar_manifest_path(snapshot), snapshot_sidecar));
    result.uploaded += 2;
    name_set.insert(snapshot.name);
    name_set.insert(snapshot_sidecar);

    const std::vector<std::string> all_names(name_set.begin(), name_set.end());
    const auto backups = remote_backups(all_names, job.name, archive::BackupKind::dedup, local_folder);
    const auto expired =
        retention::select_expired(backups, remote_keep(job, remote), job.max_age_days, util::local_now());
    std::unordered_set<std::string> deleted;
    for (const archive::SnapshotFile& backup : expired) {
        VARDOK_TRY(store->remove(backup.name));
        (void)store->remove(sidecar_name(backup.name));
        result.deleted.push_back(backup.name);
        deleted.insert(backup.name);
    }

    // Chunk clean-up. A remote name shaped like an index of this job that does not parse (its time
    // stamp cannot be read here) may need chunks no listed index names: keep every chunk then.
    for (const std::string& name : all_names) {
        if (repo::named_like_snapshot(name, job.name) && !archive::parse_snapshot_name(job.name, name)) {
            return result;
        }
    }
    std::unordered_set<std::string> live;
    for (const archive::SnapshotFile& backup : backups) {
        if (deleted.contains(backup.name)) {
            continue;
        }
        fs::path index_path = backup.path;
        if (!platform::file_info(backup.path, true)) {
            // Only on the target: fetch it next to a copy of repo.json so that it can be opened.
            VARDOK_TRY(work.make());
            index_path = work.path() / backup.name;
            VARDOK_TRY(copy_local_file(local_repo_json, work.path() / k_repo_json));
            VARDOK_TRY(store->get(backup.name, index_path));
        }
        auto index = repo::open_index(index_path, key);
        if (!index) {
            work.remove();
            return result;
        }
        add_chunks(*index, live);
        repo::drop_index(*index);
    }
    work.remove();

    for (const std::string& name : all_names) {
        if (name.size() < k_chunk_prefix.size() || !name.starts_with(k_chunk_prefix)) {
            continue;
        }
        if (live.contains(name.substr(k_chunk_prefix.size()))) {
            continue;
        }
        VARDOK_TRY(store->remove(name));
    }
    return result;
}

}  // namespace vardok::remote
