// The steps of one job run between the job lock and the post-command.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/archive/archive_writer.hpp"
#include "core/archive/manifest.hpp"
#include "core/archive/restore.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/verify.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/key_file.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/hook.hpp"
#include "core/job/host.hpp"
#include "core/job/log.hpp"
#include "core/job/run_job.hpp"
#include "core/job/source_snapshot.hpp"
#include "core/job/summary.hpp"
#include "core/remote/remote_sync.hpp"
#include "core/repo/dedup_backup.hpp"
#include "core/repo/gc.hpp"
#include "core/repo/leftovers.hpp"
#include "core/retention/retention.hpp"
#include "core/state/state.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/read_file.hpp"

namespace vardok::job {

namespace fs = std::filesystem;

namespace {

using Passphrase = std::optional<std::string>;

// The largest manifest copy read back, as for the manifest inside an archive.
constexpr std::size_t k_max_manifest_copy = std::size_t{4} << 30;
using Snapshots = std::vector<archive::SnapshotFile>;

// A command of nothing but white space counts as none, so no hook is started for it.
bool is_blank(const std::optional<std::string>& command) {
    return !command || util::trim(*command).empty();
}

// Only the number of the code is passed on and its category is lost, so this suits codes that come
// from the operating system, as the filesystem calls here give.
std::string system_text(const std::error_code& ec) {
    return platform::os_error_text(ec.value());
}

// The listing of the job folder, or its error text.
Result<Snapshots> list_job(const fs::path& folder, const config::Job& job) {
    return archive::list_snapshots(folder, job.name);
}

// The new backup as a listed snapshot, for the readers that take one.
archive::SnapshotFile as_snapshot_file(const config::Job& job, const NewBackup& backup) {
    archive::SnapshotFile file;
    file.path = backup.path;
    file.name = backup.name;
    file.size = backup.size;
    // The file name is asked first and the manifest only when the name does not parse. In that
    // second case `created` keeps its default value, because nothing is copied into it.
    if (const auto parsed = archive::parse_snapshot_name(job.name, backup.name)) {
        file.created = parsed->created;
        file.kind = parsed->kind;
        file.codec = parsed->codec;
        file.encrypted = parsed->encrypted;
    } else {
        file.kind = backup.manifest.kind;
        file.codec = backup.manifest.codec;
        file.encrypted = backup.manifest.encrypted;
    }
    return file;
}

// Pairs the text of each configured source with the path it is read from. Those paths belong to
// the guard, so the result must be used up before release_snapshot.
std::vector<archive::BackupSource> backup_sources(const SnapshotGuard& guard) {
    std::vector<archive::BackupSource> sources;
    sources.reserve(guard.sources.size());
    for (const auto& [source, read_path] : guard.sources) {
        sources.push_back({source.string(), read_path});
    }
    return sources;
}

// Step 6 of the first half: the snapshots that pruning before the backup deletes, then the fresh
// listing.
Status prune_before_backup(const config::Job& job, const fs::path& folder, Snapshots& snapshots,
                           RunReport& report) {
    // The positions index the listing as it was passed in, so `snapshots` must not change inside
    // this loop. On a failed deletion the run stops, and the names already deleted stay in the
    // report.
    for (const std::size_t position : prune_before_positions(snapshots, job.keep)) {
        const auto& snapshot = snapshots[position];
        if (auto deleted = archive::delete_snapshot(snapshot); !deleted) {
            return fail(tf("job.delete_failed", {{"name", snapshot.name}, {"error", deleted.error()}}));
        }
        report.deleted.push_back(snapshot.name);
    }
    // choose_base and check_space work on this listing next. With the old one they could pick a
    // full backup that has just been deleted.
    VARDOK_TRY_ASSIGN(snapshots, list_job(folder, job));
    return ok();
}

// Step 7: the base of a differential run, or none for a full backup.
std::optional<archive::ArchiveBase> choose_base(const config::Job& job, const fs::path& state_dir,
                                                const Snapshots& snapshots, const Passphrase& passphrase,
                                                RunReport& report) {
    // The listing runs from oldest to newest, so searching it backwards finds the newest full
    // backup.
    const auto full = std::find_if(snapshots.rbegin(), snapshots.rend(), [](const archive::SnapshotFile& s) {
        return s.kind == archive::BackupKind::full;
    });
    if (full == snapshots.rend()) {
        return std::nullopt;
    }
    const auto after = static_cast<std::uint64_t>(full - snapshots.rbegin());
    // `after` counts the snapshots newer than the full one, and 1 stands for the run in progress.
    // With full_every 4 and a full followed by two others, 2 + 1 is below 4 and the run is
    // differential; after a third, 3 + 1 reaches 4 and a new full is due. Values 0 and 1 make each
    // run full.
    if (after + 1 >= job.full_every) {
        return std::nullopt;
    }
    auto manifest = load_base_manifest(state_dir, job.name, *full, passphrase);
    if (!manifest) {
        // An unreadable base does not fail the run: without a base the caller writes a full
        // backup, and the warning tells why.
        report.warnings.push_back(tf("job.base_unreadable", {{"name", full->name}}));
        return std::nullopt;
    }
    return archive::ArchiveBase{full->name, std::move(*manifest)};
}

// Step 9: refuses the backup when the job folder's volume holds less than the newest backup of
// the same kind (else the newest full) and a tenth more.
Status check_space(const fs::path& folder, const Snapshots& snapshots, archive::BackupKind kind) {
    auto newest_of = [&](archive::BackupKind wanted) -> const archive::SnapshotFile* {
        for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it) {
            if (it->kind == wanted) {
                return &*it;
            }
        }
        return nullptr;
    };
    // The first differential after a full has no earlier one to compare with, so the size of the
    // full serves as its estimate. With no full either, there is nothing to estimate from and the
    // check passes.
    const archive::SnapshotFile* reference = newest_of(kind);
    if (reference == nullptr) {
        reference = newest_of(archive::BackupKind::full);
    }
    if (reference == nullptr) {
        return ok();
    }
    const std::uint64_t size = reference->size;
    const std::uint64_t tenth = size / 10;
    // For a newest backup of 1000 bytes the tenth is 100 and 1100 are needed. The comparison comes
    // before the addition because unsigned arithmetic would wrap to a small number; a size near
    // the limit gives UINT64_MAX instead.
    const std::uint64_t needed = size > UINT64_MAX - tenth ? UINT64_MAX : size + tenth;
    const auto free = disk_free_bytes(folder);
    // When the free space cannot be found out, the backup goes ahead. Exactly the needed amount is
    // enough.
    if (!free || *free >= needed) {
        return ok();
    }
    return fail(
        tf("job.no_space",
           {{"needed", format_size(needed)}, {"free", format_size(*free)}, {"path", folder.string()}}));
}

// Step 10: the archive written under <name>.partial, renamed (durably), its size read and its
// sidecar written. The archive is complete and durable before the sidecar, so a sidecar that
// cannot be written is a warning (into `warnings`), not the run's failure.
Result<NewBackup> write_archive(const config::Job& job, const fs::path& folder, const SnapshotGuard& guard,
                                std::optional<archive::ArchiveBase> base, const Passphrase& passphrase,
                                std::vector<std::string>& warnings) {
    archive::ArchiveRequest request;
    // One reading of the clock serves both the file name and the archive request, so the two
    // cannot differ by a second.
    request.created = util::local_now();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return fail(
            tf("archive.dest_create_failed", {{"path", folder.string()}, {"error", system_text(ec)}}));
    }
    const bool differential = base.has_value();
    const std::string name = archive::snapshot_file_name(job.name, request.created, differential,
                                                         job.compression, passphrase.has_value());
    const fs::path path = folder / name;
    // symlink_status does not follow links, so a link whose target is gone also counts as taken.
    // The test is needed because a rename can silently replace an existing file.
    if (fs::exists(fs::symlink_status(path, ec))) {
        return fail(tf("archive.already_exists", {{"path", path.string()}}));
    }
    // Lies in the same folder as the final name, so the rename stays on one volume, and an archive
    // cut short never bears the name of a finished backup.
    const fs::path partial = folder / (name + ".partial");

    request.job = job.name;
    request.sources = backup_sources(guard);
    request.exclude = job.exclude;
    request.job_folder = folder;
    request.base = std::move(base);
    request.codec = archive::codec_of(job.compression);
    request.level = job.level;
    request.long_distance = job.long_distance;
    request.change_detection = job.change_detection;
    request.passphrase = passphrase;
    request.read_limit_mb = job.read_limit_mb;
    auto manifest = archive::create_archive(request, partial);
    if (!manifest) {
        // The outcome of this removal is ignored, so that the error from create_archive is the one
        // reported.
        fs::remove(partial, ec);
        return fail(std::move(manifest).error());
    }
    fs::rename(partial, path, ec);
    if (ec) {
        return fail(system_text(ec));
    }
    // A rename is a change to the folder, which may be lost in a power failure until the folder
    // itself is synced. It has to be on disk before the later steps delete older backups in favour
    // of this one.
    VARDOK_TRY(platform::sync_folder(folder));
    const auto size = fs::file_size(path, ec);
    if (ec) {
        return fail(system_text(ec));
    }
    // The manifest is moved into the backup here, so from now on it is read through
    // `backup.manifest`.
    NewBackup backup{path, name, static_cast<std::uint64_t>(size), std::move(*manifest)};
    // The sidecar's reduction for an encrypted archive follows the manifest's own flag, which
    // create_archive sets exactly when a passphrase is given.
    if (auto sidecar = archive::write_sidecar_manifest(as_snapshot_file(job, backup), backup.manifest); !sidecar) {
        warnings.push_back(std::move(sidecar).error());
    }
    return backup;
}

// Step 8: the deduplicated snapshot in the job folder's repository.
Result<NewBackup> write_dedup(const config::Job& job, const fs::path& folder, const SnapshotGuard& guard,
                              const Passphrase& passphrase, std::vector<std::string>& warnings) {
    // Unlike write_archive, this does no naming, renaming or syncing of its own: path, name and
    // size come back from backup_to_repo. Its warnings reach the report only on success; on
    // failure the error alone is passed on.
    repo::RepoBackupRequest request;
    request.created = util::local_now();
    request.job = job.name;
    request.folder = folder;
    request.sources = backup_sources(guard);
    request.exclude = job.exclude;
    request.compression = job.compression;
    request.level = job.level;
    request.change_detection = job.change_detection;
    request.read_limit_mb = job.read_limit_mb;
    request.passphrase = passphrase;
    auto created = repo::backup_to_repo(request);
    if (!created) {
        return fail(std::move(created).error());
    }
    warnings.insert(warnings.end(), created->warnings.begin(), created->warnings.end());
    return NewBackup{created->file.path, created->file.name, created->file.size,
                     std::move(created->manifest)};
}

// The second half, from the release of the source snapshot to the restore test.
Status finish_steps(const config::Job& job, const fs::path& state_dir, const fs::path& folder,
                    SnapshotGuard guard, const Passphrase& passphrase, const NewBackup& backup,
                    RunReport& report, bool& restore_test_ran) {
    // 1. From here on no path holds a snapshot.
    release_snapshot(std::move(guard));

    // 2. Counts.
    const auto& manifest = backup.manifest;
    // `files` covers the whole backup and `stored_files` only what this run wrote itself: with 100
    // files of which 90 are found in the base, the report says 100 and 10. A full backup without a
    // base has both equal.
    report.files = manifest.files.size();
    report.stored_files = static_cast<std::uint64_t>(std::count_if(
        manifest.files.begin(), manifest.files.end(), [](const auto& f) { return !f.in_base; }));
    report.bytes = manifest.total_bytes;
    const bool dedup = job.mode == config::BackupMode::dedup;
    // An archive file holds its own data, so its size is the whole figure. A deduplicated snapshot
    // keeps its data outside the snapshot file, so the two are added: 5,000,000 stored bytes and a
    // file of 20,000 give 5,020,000.
    report.archive_bytes = dedup ? manifest.stored_bytes + backup.size : backup.size;
    report.skipped = manifest.skipped.size();
    report.changed = static_cast<std::uint64_t>(
        std::count_if(manifest.files.begin(), manifest.files.end(), [](const auto& f) { return f.changed; }));
    report.snapshot = backup.name;

    // 3. Verification: a backup that does not read back as recorded is deleted.
    const archive::SnapshotFile new_file = as_snapshot_file(job, backup);
    // Runs before retention, so no old backup expires in favour of one that does not read back.
    if (job.verify) {
        auto checked = archive::verify_snapshot(new_file, passphrase);
        std::optional<std::string> problem;
        // A check that could not be carried out and one that found faults are treated alike: both
        // end up as one text in `problem`, with several findings joined by "; ".
        if (!checked) {
            problem = std::move(checked).error();
        } else if (!checked->problems.empty()) {
            std::string joined;
            for (const auto& text : checked->problems) {
                if (!joined.empty()) {
                    joined += "; ";
                }
                joined += text;
            }
            problem = std::move(joined);
        }
        if (problem) {
            (void)archive::delete_snapshot(new_file);
            // Set with the counts above and cleared again, so that the failed run does not name a
            // backup that was rejected.
            report.snapshot.reset();
            return fail(tf("job.verify_failed", {{"error", *problem}}));
        }
    }

    // 4. The state folder's copy of the manifest, with every file.
    {
        // The next differential run reads this copy first, through load_base_manifest. Failing to
        // write it is only a warning, because that function can turn to the backup itself.
        const fs::path copy = manifest_copy_path(state_dir, job.name, backup.name);
        std::string text;
        archive::manifest_to_json(manifest, text);
        std::error_code ec;
        fs::create_directories(copy.parent_path(), ec);
        if (ec) {
            report.warnings.push_back(system_text(ec));
        } else if (auto written = util::write_file_atomic(copy, crypto::as_bytes(text)); !written) {
            report.warnings.push_back(std::move(written).error());
        }
    }

    // 5. Status.
    report.status = report.skipped != 0 || report.changed != 0 ? RunStatus::partial : RunStatus::ok;

    // 6, 7. Retention over a fresh listing.
    auto listed = list_job(folder, job);
    // From here on a failure no longer undoes the backup: it stays in the job folder and in
    // `report.snapshot`, though the run ends with an error.
    if (!listed) {
        return fail(std::move(listed).error());
    }
    for (const archive::SnapshotFile& expired :
         retention::select_expired(*listed, job.keep, job.max_age_days, util::local_now())) {
        // Only a warning here, while prune_before_backup fails the run for the same trouble: the
        // new backup already exists, and an old one too many does not harm it.
        if (auto deleted = archive::delete_snapshot(expired); !deleted) {
            report.warnings.push_back(
                tf("job.delete_failed", {{"name", expired.name}, {"error", deleted.error()}}));
        } else {
            report.deleted.push_back(expired.name);
        }
    }

    // 8. Garbage collection of the repository.
    if (dedup) {
        // Has to follow retention, since data used only by an expired snapshot becomes free once
        // that snapshot is deleted.
        auto collected = repo::collect_garbage(folder, job.name, passphrase);
        if (!collected) {
            report.warnings.push_back(tf("job.gc_failed", {{"error", collected.error()}}));
        } else if (collected->chunks_removed != 0) {
            // A collection that removed something is noted in the same list as the warnings, but
            // leaves the status alone.
            report.warnings.push_back(tf("job.gc_done", {{"count", std::to_string(collected->chunks_removed)},
                                                         {"data", format_size(collected->bytes_freed)}}));
        }
    }

    // 9. Manifest copies of backups that are gone.
    listed = list_job(folder, job);
    if (!listed) {
        return fail(std::move(listed).error());
    }
    // Refers into `listed`, which therefore must not be assigned again below. The restore test
    // uses this same listing.
    const Snapshots& snapshots = *listed;
    // Needs the listing made after retention: with the earlier one, the copies of backups that
    // have just expired would be kept.
    archive::prune_manifest_copies(state_dir, job.name, archive::snapshot_names(snapshots));

    // 10. Remote copies, one target after another.
    for (const config::Remote& remote : job.remote) {
        // In dedup mode the repository is synced as a whole; otherwise the new archive and its
        // sidecar are handed over by path.
        auto copied = dedup ? remote::sync_remote_repository(job, remote, new_file, passphrase)
                            : remote::sync_remote_archives(job, remote, backup.path,
                                                           archive::sidecar_manifest_path(new_file));
        const std::string label = config::remote_label(remote);
        if (copied) {
            report.remotes.push_back(
                tf("job.remote_ok", {{"target", label},
                                     {"uploaded", std::to_string(copied->uploaded)},
                                     {"deleted", std::to_string(copied->deleted.size())}}));
        } else {
            // One failed target does not stop the others. This must come after step 5, which
            // assigns the status anew and would wipe out the `partial` set here.
            report.status = RunStatus::partial;
            report.warnings.push_back(
                tf("job.remote_failed", {{"target", label}, {"error", copied.error()}}));
        }
    }

    // 11. The restore test, when due.
    if (job.restore_test_every && *job.restore_test_every != 0) {
        const state::State state = state::load_state(state_dir);
        const state::JobState* entry = state::find_job_state(state, job.name);
        // Adds this run to those counted since the last test. With restore_test_every 5 and a
        // stored count of 4, `due` is 5 and the test runs; with 3 it waits. A job without an entry
        // starts at 1. Widening to 64 bits before the addition keeps a narrower counter from
        // wrapping.
        const std::uint64_t due = entry != nullptr ? std::uint64_t{entry->runs_since_test} + 1 : 1;
        // Retention may have removed even the new backup, and then there is nothing to test. The
        // full listing goes along with the position because a differential cannot be restored
        // without its full backup.
        const auto position = find_snapshot_position(snapshots, backup.name);
        if (due >= *job.restore_test_every && position) {
            log_line(state_dir, tf("job.restore_test_running", {{"job", job.name}}));
            auto tested = archive::test_restore(snapshots, *position, passphrase,
                                                archive::restore_test_dir(state_dir, job.name));
            // Set before the result is looked at, so a test that fails still counts as having run.
            restore_test_ran = true;
            if (!tested) {
                report.restore_test = false;
                return fail(tf("job.restore_test_failed", {{"error", tested.error()}}));
            }
            if (!tested->problems.empty()) {
                std::string joined;
                for (const auto& text : tested->problems) {
                    if (!joined.empty()) {
                        joined += "; ";
                    }
                    joined += text;
                }
                // Problems found by the restore turn the status to failed, overriding the ok or
                // partial set earlier, while the backup itself is left in place.
                report.status = RunStatus::failed;
                report.restore_test = false;
                return fail(tf("job.restore_test_failed", {{"error", joined}}));
            }
            report.restore_test = true;
        }
    }
    return ok();
}

}  // namespace

// The one place that builds this path, used for writing in finish_steps and for reading in
// load_base_manifest. Each job has a folder of its own under "manifests", so equal backup names of
// two jobs do not meet.
fs::path manifest_copy_path(const fs::path& state_dir, std::string_view job, std::string_view backup_name) {
    return state_dir / "manifests" / fs::path(std::string(job)) /
           fs::path(archive::snapshot_stem(backup_name) + ".manifest.json");
}

std::optional<archive::Manifest> load_base_manifest(const fs::path& state_dir, std::string_view job,
                                                    const archive::SnapshotFile& snapshot,
                                                    const Passphrase& passphrase) {
    std::optional<archive::Manifest> manifest;
    auto text =
        platform::read_file_start(manifest_copy_path(state_dir, job, snapshot.name), k_max_manifest_copy + 1);
    if (text && text->size() <= k_max_manifest_copy) {
        if (auto parsed = archive::manifest_from_json(*text)) {
            manifest = std::move(*parsed);
        }
    }
    // A copy that is missing, too large or does not parse leads here alike. Only this second way
    // needs the passphrase, as it reads the backup itself.
    if (!manifest) {
        if (auto loaded = archive::load_manifest(snapshot, passphrase)) {
            manifest = std::move(*loaded);
        }
    }
    // Without its file list a manifest cannot show which files are unchanged, so it is no use as a
    // base.
    if (!manifest || manifest->files_omitted) {
        return std::nullopt;
    }
    return manifest;
}

// The position holds only for the listing searched; after a new listing it has to be looked up
// again.
std::optional<std::size_t> find_snapshot_position(std::span<const archive::SnapshotFile> snapshots,
                                                  std::string_view name) {
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        if (snapshots[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

std::vector<std::size_t> prune_before_positions(std::span<const archive::SnapshotFile> snapshots,
                                                std::uint64_t keep) {
    const std::uint64_t n = snapshots.size();
    const std::uint64_t k = std::max<std::uint64_t>(keep, 1);
    // Makes room for the coming backup: with 3 snapshots and keep 3, 3 + 1 - 3 = 1 goes, and the
    // new one brings the number back to 3. A keep of 0 acts as 1 and removes all of them. The
    // comparison guards the subtraction, since 1 snapshot with keep 5 would give 2 - 5 and wrap.
    const std::uint64_t count = n + 1 >= k ? std::min(n + 1 - k, n) : 0;
    std::vector<bool> marked(snapshots.size(), false);
    // Marks from the front, which are the oldest only because the listing is in order of age.
    for (std::uint64_t i = 0; i < count; ++i) {
        marked[i] = true;
    }
    std::optional<std::size_t> last_full;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        if (snapshots[i].kind == archive::BackupKind::full) {
            // A differential is useless without its full backup, so it goes when the nearest full
            // before it goes. For full, diff, diff, full and keep 4, the count marks only the
            // first; both differentials follow and just the last full remains, fewer than keep
            // asks for.
            last_full = i;
        } else if (snapshots[i].kind == archive::BackupKind::diff && last_full && marked[*last_full]) {
            marked[i] = true;
        }
    }
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        if (marked[i]) {
            positions.push_back(i);
        }
    }
    return positions;
}

// Fills `report` as it goes, so a run that stops early still shows the deletions, warnings and
// kind gathered up to then. The job's name, the start and end times and the error text are not set
// here. The caller must hold the job lock, since the clean-up of leftovers counts on no other
// writer being active.
Status run_job_steps(const config::Job& job, const fs::path& state_dir, RunReport& report,
                     bool& restore_test_ran) {
    // What interrupted runs of this job left: under the job lock no live writer owns it.
    if (const repo::LeftoversRemoved removed = repo::remove_run_leftovers(archive::job_folder(job), job.name);
        removed.files != 0) {
        log_line(state_dir, tf("job.leftovers_removed", {{"job", job.name},
                                                         {"count", std::to_string(removed.files)},
                                                         {"data", format_size(removed.bytes)}}));
    }

    // 1. Pre-command.
    if (!is_blank(job.pre_command)) {
        // Comes before the source snapshot, so that files the command prepares, such as a database
        // dump, are part of the backup.
        log_line(state_dir, tf("job.pre_running", {{"job", job.name}}));
        if (auto ran = run_hook(*job.pre_command, {{"VARDOK_JOB", job.name}}); !ran) {
            return fail(tf("job.pre_failed", {{"error", hook_error_text(ran.error())}}));
        }
    }

    // 2, 3. Source snapshot; from here on every way out releases the guard (its destructor).
    SnapshotGuard guard;
    VARDOK_TRY_ASSIGN(guard, take_source_snapshot(job));
    // Copied now because the guard is moved into finish_steps later and released there.
    report.warnings.insert(report.warnings.end(), guard.warnings.begin(), guard.warnings.end());

    // 4. Key.
    Passphrase passphrase;
    // The key is read before any pruning, so a missing or unreadable key file ends the run while
    // the old backups are still there. Without a key file the passphrase stays empty and the
    // backup is not encrypted.
    if (job.encryption_key_file) {
        auto key = crypto::read_key_file(*job.encryption_key_file);
        if (!key) {
            return fail(std::move(key).error());
        }
        passphrase = std::move(*key);
    }

    // 5, 6. Listing, pruning before the backup.
    const fs::path folder = archive::job_folder(job);
    Snapshots snapshots;
    VARDOK_TRY_ASSIGN(snapshots, list_job(folder, job));
    // Placed ahead of the space check, so that the room given back by deleted backups already
    // counts as free.
    if (job.prune_before) {
        VARDOK_TRY(prune_before_backup(job, folder, snapshots, report));
    }

    NewBackup backup;
    if (job.mode == config::BackupMode::dedup) {
        // 8. Deduplicated snapshot; no space check.
        report.kind = archive::BackupKind::dedup;
        VARDOK_TRY_ASSIGN(backup, write_dedup(job, folder, guard, passphrase, report.warnings));
    } else {
        // 7. Base of a differential.
        std::optional<archive::ArchiveBase> base;
        if (job.mode == config::BackupMode::differential) {
            base = choose_base(job, state_dir, snapshots, passphrase, report);
        }
        // 9. Space check.
        const auto kind = base ? archive::BackupKind::diff : archive::BackupKind::full;
        report.kind = kind;
        if (job.space_check) {
            VARDOK_TRY(check_space(folder, snapshots, kind));
        }
        // 10. The archive.
        VARDOK_TRY_ASSIGN(backup, write_archive(job, folder, guard, std::move(base), passphrase, report.warnings));
    }
    // Ownership of the guard passes on here, which lets the source snapshot be released before the
    // long steps that follow.
    return finish_steps(job, state_dir, folder, std::move(guard), passphrase, backup, report,
                        restore_test_ran);
}

}  // namespace vardok::job
