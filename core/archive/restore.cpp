/*
 * Unpacks a snapshot's tar entries below a target folder, compares what was written with the
 * manifest, and can test a restore in a scratch folder. restore_snapshot chooses the route by
 * kind: a deduplicated snapshot goes to dedup_restore, a full one takes one extract_pass, and a
 * differential takes a pass over its base followed by one over itself. Within a pass an Unpacker
 * writes the entries and gathers size and SHA-256 of the regular files, which compare_with_record
 * then checks. test_restore reads the restored files again from disk, on one thread or through
 * check_files_parallel.
 */
#include "core/archive/restore.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/archive/dedup_bridge.hpp"
#include "core/archive/entry_path.hpp"
#include "core/archive/folder_walker.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/workers.hpp"
#include "platform/fs_restore.hpp"

namespace vardok::archive {

namespace fs = std::filesystem;

namespace {

// The owner's write bit of a POSIX mode: 0444 & 0200 is 0, so such an entry becomes read-only,
// while 0644 & 0200 is not 0 and the entry stays writable.
constexpr std::uint32_t k_owner_write = 0200;

// A failure while unpacking one entry: of the stream (the archive is damaged) or of the entry;
// `partial` when it came in the middle of a file's data, which stays as far as it was written.
struct UnpackFailure {
    // A failed read of the archive in unpack_file sets both `stream` and `partial`, a failed write
    // to the target sets `partial` alone, and failures made by entry_failure set neither.
    bool stream = false;
    std::string text;
    bool partial = false;
};

using Unpacked = std::expected<void, UnpackFailure>;

std::unexpected<UnpackFailure> entry_failure(std::string text) {
    return std::unexpected(UnpackFailure{false, std::move(text)});
}

// Like VARDOK_TRY_ASSIGN, for a Result whose failure belongs to the entry.
#define VARDOK_UNPACK_TRY_ASSIGN(var, expr)                     \
    auto var##_result_ = (expr);                                \
    if (!var##_result_) {                                       \
        return entry_failure(std::move(var##_result_).error()); \
    }                                                           \
    var = std::move(*var##_result_)

// Serves one extraction pass: unpack is called for the entries in archive order, then finish once
// at the end. The folder walker and the read buffer are kept between entries.
class Unpacker {
  public:
    explicit Unpacker(platform::FolderHandle root)
        : m_walker(std::move(root)), m_buffer(util::k_io_buffer_size) {}

    // Every regular file unpacked, under its entry path text, with the size and SHA-256 of what
    // was written, in order.
    std::vector<std::pair<std::string, FileDigest>> written;

    // `name.parts` must not be empty, as size() - 1 would wrap around; extract_pass passes such
    // names over. `reader` has to stand at this very entry, because unpack_file takes the file's
    // data from it.
    Unpacked unpack(const TarMember& entry, const std::string& path, const EntryComponents& name,
                    TarReader& reader, RestoreCounts& counts) {
        const std::span<const std::string_view> parts(name.parts);
        const auto parents = parts.first(parts.size() - 1);
        const std::string_view last = parts.back();
        if (entry.is_folder()) {
            return unpack_folder(entry, parents, last);
        }
        if (entry.is_regular()) {
            return unpack_file(entry, path, parents, last, reader, counts);
        }
        if (entry.is_symlink()) {
            const platform::FolderHandle* parent = nullptr;
            VARDOK_UNPACK_TRY_ASSIGN(parent, m_walker.folder(parents, true));
            return as_entry(parent->create_symlink(last, entry.link_name));
        }
        if (entry.is_hard_link()) {
            return unpack_hard_link(entry, parents, last);
        }
        // Counts as success, so the pass goes on with the next entry.
        return {};  // devices, pipes and other special entries are not restored
    }

    // Takes the write permission from the read-only folders, deepest last met first.
    Status finish() {
        // Folders are noted in archive order, so going backwards handles a folder before the ones
        // noted ahead of it: after "a" and "a/b", "a/b" loses its write permission first and then
        // "a".
        for (auto it = m_read_only.rbegin(); it != m_read_only.rend(); ++it) {
            std::vector<std::string_view> parts(it->parts.begin(), it->parts.end());
            auto folder = m_walker.open_folder(parts, false);
            if (!folder) {
                return fail(it->text + ": " + folder.error());
            }
            // open_folder may succeed without a handle; the root's handle then stands for the
            // folder.
            const platform::FolderHandle& handle = *folder ? **folder : m_walker.root();
            if (auto done = handle.clear_write_permission(); !done) {
                return fail(it->text + ": " + done.error());
            }
        }
        return ok();
    }

  private:
    // Turns a plain Status into a failure of the entry, with neither `stream` nor `partial` set.
    static Unpacked as_entry(Status status) {
        if (!status) {
            return entry_failure(std::move(status).error());
        }
        return {};
    }

    Unpacked unpack_folder(const TarMember& entry, std::span<const std::string_view> parents,
                           std::string_view last) {
        const platform::FolderHandle* parent = nullptr;
        VARDOK_UNPACK_TRY_ASSIGN(parent, m_walker.folder(parents, true));
        platform::FolderChild child;
        VARDOK_UNPACK_TRY_ASSIGN(child, parent->enter(last, true));
        // A link standing where the folder belongs is refused rather than entered, since the
        // entries that follow would be written to wherever it points.
        if (child.is_link) {
            return entry_failure(std::string(k_unpack_outside));
        }
        // Only noted for now: taking the write permission at once could keep the folder's own
        // entries from being created in it. finish does it when the whole archive is unpacked.
        if ((entry.mode & k_owner_write) == 0) {
            ReadOnlyFolder folder;
            folder.parts.assign(parents.begin(), parents.end());
            folder.parts.emplace_back(last);
            folder.text = entry_name_text(entry.name);
            m_read_only.push_back(std::move(folder));
        }
        // Its entries come next: keep it open for them.
        m_walker.keep(parents, last, std::move(*child.folder));
        return {};
    }

    Unpacked unpack_file(const TarMember& entry, const std::string& path,
                         std::span<const std::string_view> parents, std::string_view last, TarReader& reader,
                         RestoreCounts& counts) {
        const platform::FolderHandle* parent = nullptr;
        VARDOK_UNPACK_TRY_ASSIGN(parent, m_walker.folder(parents, true));
        platform::File file;
        VARDOK_UNPACK_TRY_ASSIGN(file, parent->create_file(last));
        crypto::Sha256 hasher;
        FileDigest digest;
        // Writes and hashes the same pieces, so the digest describes the data handed to the file
        // without a second read. An empty file leaves the loop at once with size 0 and the hash of
        // no data.
        while (true) {
            auto got = reader.read(m_buffer);
            if (!got) {
                // `partial` is set because the file exists by now and may hold the pieces written
                // before; extract_pass reports its path to the caller.
                return std::unexpected(UnpackFailure{true, std::move(got).error(), true});
            }
            if (*got == 0) {
                break;
            }
            const auto piece = std::span(m_buffer).first(*got);
            if (auto done = file.write_all(piece); !done) {
                return std::unexpected(UnpackFailure{false, std::move(done).error(), true});
            }
            hasher.update(piece);
            digest.size += *got;
        }
        digest.sha256 = hex_digest(hasher.finish());
        written.emplace_back(path, std::move(digest));
        // Set after the last write, which would otherwise move the time again. Zero and negative
        // times are raised to 1, so an mtime of -5 becomes one second after the start of 1970.
        if (auto timed = file.set_times(std::max<std::int64_t>(entry.mtime, 1)); !timed) {
            return entry_failure(std::move(timed).error());
        }
        // The permission goes last, after the data and the time have been set through the same
        // open file.
        if ((entry.mode & k_owner_write) == 0) {
            if (auto locked = file.clear_write_permission(); !locked) {
                return entry_failure(std::move(locked).error());
            }
        }
        // Reached when the file is complete with its time and permission, so a file that failed on
        // the way is not counted.
        counts.files += 1;
        counts.bytes += entry.size;
        return {};
    }

    Unpacked unpack_hard_link(const TarMember& entry, std::span<const std::string_view> parents,
                              std::string_view last) {
        // A hard link names its source by a path inside the archive, so that path is split and
        // checked like an entry name, and it is looked up below the root of the restore.
        const EntryComponents source = entry_components(entry.link_name);
        if (source.has_parent_ref || source.parts.empty()) {
            return entry_failure(std::string(k_unpack_outside));
        }
        const std::span<const std::string_view> source_parts(source.parts);
        const platform::FolderHandle* parent = nullptr;
        VARDOK_UNPACK_TRY_ASSIGN(parent, m_walker.folder(parents, true));
        // open_folder gives a handle of its own, held here next to `parent`, which merely points
        // to one. When it comes back empty, the source lies directly in the root.
        std::optional<platform::FolderHandle> source_folder;
        VARDOK_UNPACK_TRY_ASSIGN(source_folder,
                                 m_walker.open_folder(source_parts.first(source_parts.size() - 1), false));
        const platform::FolderHandle& from = source_folder ? *source_folder : m_walker.root();
        return as_entry(parent->create_hard_link(last, from, source_parts.back()));
    }

    // Owns its strings: the parts given to unpack_folder are views in a list that extract_pass
    // rebuilds for each entry, while this record is needed until finish. `text` is the name used
    // in messages.
    struct ReadOnlyFolder {
        std::vector<std::string> parts;
        std::string text;
    };

    FolderWalker m_walker;
    std::vector<std::uint8_t> m_buffer;
    std::vector<ReadOnlyFolder> m_read_only;
};

#undef VARDOK_UNPACK_TRY_ASSIGN

// What one extraction pass saw besides its counts.
struct ExtractPass {
    std::vector<std::pair<std::string, FileDigest>> written;  // as Unpacker::written
    std::optional<Manifest> manifest;                         // the archive's manifest entry, if it read
    fs::path partial;                                         // the file the pass ended in, if any
};

// `status`, after handing the pass's partial file to the caller.
Status report_partial(Status status, const ExtractPass& pass, fs::path* partial) {
    // On success the caller's path is left as it was, and a caller that passes null is not told of
    // a partial file.
    if (!status && partial != nullptr) {
        *partial = pass.partial;
    }
    return status;
}

// Removes the scratch folder of a restore test when the test ends, however it ends.
class ScratchGuard {
  public:
    // Keeps a reference, not a copy, so the path has to outlive the guard.
    explicit ScratchGuard(const fs::path& path) : m_path(path) {}
    // Runs on the early returns of test_restore as well. A failed removal is ignored, as a
    // destructor has nobody to report it to.
    ~ScratchGuard() { (void)platform::remove_tree(m_path); }
    ScratchGuard(const ScratchGuard&) = delete;
    ScratchGuard& operator=(const ScratchGuard&) = delete;

  private:
    const fs::path& m_path;
};

Result<FileDigest> digest_file(FolderWalker& walker, std::string_view path,
                               std::vector<std::uint8_t>& buffer) {
    const EntryComponents name = entry_components(path);
    // digest_file_at takes the last part as the file name, so an empty list must not reach it. A
    // path with a parent reference is refused before anything is opened.
    if (name.has_parent_ref || name.parts.empty()) {
        return fail(std::string(k_unpack_outside));
    }
    return digest_file_at(walker, name.parts, buffer);
}

// One pass of extract_archive, keeping what restore_snapshot checks afterwards.
Status extract_pass(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                    const fs::path& target, const EntryFilter& filter, RestoreCounts& counts,
                    ExtractPass& pass, unsigned workers) {
    auto opened = open_archive_entries(snapshot, key, workers);
    if (!opened) {
        return fail(std::move(opened).error());
    }
    TarReader& reader = *opened;
    // The target is opened once, and the unpacker works from this handle. restore_snapshot creates
    // the folder beforehand.
    auto root = platform::FolderHandle::open(target);
    if (!root) {
        return fail(target.string() + ": " + root.error());
    }
    Unpacker unpacker(std::move(*root));
    while (true) {
        auto next = reader.next();
        if (!next) {
            return fail(corrupt_error(next.error()));
        }
        const TarMember* entry = *next;
        if (entry == nullptr) {
            break;
        }
        const std::string path = entry_name_text(entry->name);
        if (path == k_manifest_entry_name) {
            // The record that the files just written are compared with; one that cannot be read
            // leaves them unchecked, as it leaves the restore itself alone.
            auto manifest = read_manifest_entry(reader);
            // Should the archive hold several such entries, the last one decides, even if it is
            // the one that cannot be read.
            pass.manifest = manifest ? std::optional<Manifest>(std::move(*manifest)) : std::nullopt;
            continue;
        }
        // Comes after the manifest test, so that a manifest name beginning with the metadata
        // prefix is still read there. Other metadata entries are never unpacked, whatever the
        // filter says.
        if (path.starts_with(k_meta_prefix) || !filter(path)) {
            continue;
        }
        // Counts the entries that pass the filter, folders and links included, whereas
        // counts.files is raised for regular files alone.
        counts.entries += 1;
        const EntryComponents name = entry_components(entry->name);
        // Such an entry is passed over and the pass continues. This check also keeps unpack from
        // being called with an empty list of parts.
        if (name.has_parent_ref || name.parts.empty()) {
            continue;
        }
        if (auto done = unpacker.unpack(*entry, path, name, reader, counts); !done) {
            if (done.error().partial) {
                // Rebuilds the file's path from the parts that were used for unpacking: for the
                // parts "docs" and "a.txt" it is <target>/docs/a.txt.
                pass.partial = target;
                for (const std::string_view part : name.parts) {
                    pass.partial /= part;
                }
            }
            // A damaged stream is reported as a corrupt archive without naming the entry; other
            // failures carry the entry's path. Both end the pass before finish, so noted folders
            // keep their write permission.
            if (done.error().stream) {
                return fail(corrupt_error(done.error().text));
            }
            return fail(path + ": " + done.error().text);
        }
    }
    // Happens once the archive has been read to its end; a pass that failed earlier leaves
    // pass.written as it was.
    std::move(unpacker.written.begin(), unpacker.written.end(), std::back_inserter(pass.written));
    return unpacker.finish();
}

// Adds to `counts` the files of `written` whose last writing differs from `record`'s entry.
void compare_with_record(const std::vector<std::pair<std::string, FileDigest>>& written,
                         const Manifest& record, RestoreCounts& counts) {
    // The keys are views of the paths in `record`, which must stay unchanged while the map is in
    // use. If a path is listed twice, the later entry counts.
    std::unordered_map<std::string_view, const FileEntry*> entries;
    for (const FileEntry& file : record.files) {
        entries.insert_or_assign(file.path, &file);
    }
    // A path may be written more than once, and the last writing is what remains on disk. For the
    // paths a, b, a the map holds a: 2 and b: 1, so the loop below passes over index 0 and
    // compares index 1 and 2.
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < written.size(); ++i) {
        last.insert_or_assign(written[i].first, i);
    }
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& [path, digest] = written[i];
        const auto found = entries.find(path);
        // Files without an entry in the record are not judged, and files that the record lists but
        // that were not written are not reported either.
        if (last[path] != i || found == entries.end()) {
            continue;
        }
        if (digest.size != found->second->size || digest.sha256 != found->second->sha256) {
            counts.mismatched.push_back(path);
        }
    }
}

}  // namespace

// `parts` needs at least one element: the last is the file name, the ones before it are the
// folders leading there.
Result<FileDigest> digest_file_at(FolderWalker& walker, std::span<const std::string_view> parts,
                                  std::vector<std::uint8_t>& buffer) {
    const platform::FolderHandle* folder = nullptr;
    VARDOK_TRY_ASSIGN(folder, walker.folder(parts.first(parts.size() - 1), false));
    platform::File file;
    VARDOK_TRY_ASSIGN(file, folder->open_file(parts.back()));
    crypto::Sha256 hasher;
    // The size is the sum of the bytes read, not taken from metadata, so size and hash describe
    // the same data.
    FileDigest digest;
    while (true) {
        std::size_t got = 0;
        VARDOK_TRY_ASSIGN(got, file.read(buffer));
        if (got == 0) {
            break;
        }
        hasher.update(std::span(buffer).first(got));
        digest.size += got;
    }
    digest.sha256 = hex_digest(hasher.finish());
    return digest;
}

Status extract_archive(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                       const fs::path& target, const EntryFilter& filter, RestoreCounts& counts) {
    // Digests, manifest and partial path gathered in here are dropped: this entry point unpacks
    // without comparing and reports no partial file.
    ExtractPass pass;
    return extract_pass(snapshot, key, target, filter, counts, pass, util::call_workers());
}

bool entry_in_filter_and_set(const std::optional<std::string>& filter,
                             const std::unordered_set<std::string>& set, std::string_view path) {
    // The filter is asked first, so the string needed for the set lookup is built just for paths
    // that pass it.
    return entry_in_filter(filter, path) && set.contains(std::string(path));
}

Result<RestoreCounts> restore_snapshot(std::span<const SnapshotFile> snapshots, std::size_t index,
                                       const std::optional<std::string>& key, const fs::path& target,
                                       const std::optional<std::string>& sub_path, fs::path* partial,
                                       unsigned workers) {
    if (index >= snapshots.size()) {
        return fail("no backup at position " + std::to_string(index));
    }
    const SnapshotFile& snapshot = snapshots[index];
    // Handed over before anything is created here; the code below deals with tar archives.
    if (snapshot.kind == BackupKind::dedup) {
        return dedup_restore(snapshot, key, target, sub_path, partial, workers);
    }
    VARDOK_TRY(platform::create_folders(target));
    const std::optional<std::string> filter = normalize_sub_path(sub_path);
    // Shared by both passes of a differential, so the result holds the sums over the base and the
    // differential.
    RestoreCounts counts;
    const EntryFilter in_filter = [&filter](std::string_view path) { return entry_in_filter(filter, path); };

    if (snapshot.kind == BackupKind::diff) {
        Manifest manifest;
        VARDOK_TRY_ASSIGN(manifest, load_manifest(snapshot, key));
        // Only the full backup that this differential was made against holds its unchanged files;
        // an older or newer full would bring back other contents without a word.
        const auto base = std::find_if(snapshots.begin(), snapshots.end(), [&](const SnapshotFile& s) {
            // Without a base name in the manifest no snapshot matches, and the restore ends with
            // the message below before any file is written. `snapshots` has to include the full
            // backup, as it is looked up in that list alone.
            return s.kind == BackupKind::full && manifest.base && s.name == *manifest.base;
        });
        if (base == snapshots.end()) {
            return fail(tf("archive.base_missing", {{"name", snapshot.name}}));
        }
        // The paths whose content has to come from the base. The base may also hold files that
        // were changed or deleted since; they are not in this set and so are not unpacked.
        std::unordered_set<std::string> in_base;
        for (const FileEntry& file : manifest.files) {
            if (file.in_base) {
                in_base.insert(file.path);
            }
        }
        const EntryFilter in_set = [&](std::string_view path) {
            return entry_in_filter_and_set(filter, in_base, path);
        };
        // report_partial takes the pass by reference, so it sees what extract_pass left there,
        // whichever argument is evaluated first. If this pass fails, the differential itself is
        // not unpacked.
        ExtractPass from_base;
        VARDOK_TRY(
            report_partial(extract_pass(*base, key, target, in_set, counts, from_base, workers), from_base, partial));
        ExtractPass own;
        VARDOK_TRY(report_partial(extract_pass(snapshot, key, target, in_filter, counts, own, workers), own, partial));
        // The differential's manifest holds the files of both passes (in_base ones with the base's
        // digests).
        std::move(own.written.begin(), own.written.end(), std::back_inserter(from_base.written));
        // The list starts with the base's files, followed by the differential's own. Should a path
        // occur in both, the differential's writing is the later one and is what gets compared.
        compare_with_record(from_base.written, manifest, counts);
        return counts;
    }
    ExtractPass pass;
    VARDOK_TRY(report_partial(extract_pass(snapshot, key, target, in_filter, counts, pass, workers), pass, partial));
    // Without a readable manifest the restore still succeeds, and counts.mismatched stays empty
    // because nothing was compared.
    if (pass.manifest) {
        compare_with_record(pass.written, *pass.manifest, counts);
    }
    return counts;
}

// Opens the root and allocates a buffer on each call, which suits single files; for many files,
// test_restore keeps one walker and one buffer in use.
Result<FileDigest> digest_restored_file(const fs::path& root, std::string_view path) {
    auto folder = platform::FolderHandle::open(root);
    if (!folder) {
        return fail(std::move(folder).error());
    }
    FolderWalker walker(std::move(*folder));
    std::vector<std::uint8_t> buffer(util::k_io_buffer_size);
    return digest_file(walker, path, buffer);
}

Result<VerifyReport> test_restore(std::span<const SnapshotFile> snapshots, std::size_t index,
                                  const std::optional<std::string>& key, const fs::path& scratch,
                                  unsigned workers) {
    if (index >= snapshots.size()) {
        return fail("no backup at position " + std::to_string(index));
    }
    const SnapshotFile& snapshot = snapshots[index];
    (void)platform::remove_tree(scratch);
    // Set up after the index check, so a wrong index leaves the scratch folder alone. From here
    // on, the folder is removed on every return.
    const ScratchGuard guard(scratch);

    if (snapshot.kind == BackupKind::dedup) {
        VARDOK_TRY(dedup_restore(snapshot, key, scratch, std::nullopt, nullptr, workers));
        return dedup_check_restored(snapshot, key, scratch, workers);
    }
    // The counts are not used. The verdict comes from reading the files back below, which also
    // covers what happened between writing and disk.
    VARDOK_TRY(restore_snapshot(snapshots, index, key, scratch, std::nullopt, nullptr, workers));
    Manifest manifest;
    VARDOK_TRY_ASSIGN(manifest, load_manifest(snapshot, key));

    VerifyReport report;
    // A file that cannot be opened or read is reported with the same message as one with other
    // contents. `report` is changed without a lock, so this must not run on two threads at once.
    const auto judge = [&](const FileEntry& file, const Result<FileDigest>& digest) {
        if (digest && digest->size == file.size && digest->sha256 == file.sha256) {
            report.files += 1;
            report.bytes += file.size;
        } else {
            report.problems.push_back(tf("archive.checksum_mismatch", {{"path", file.path}}));
        }
    };
    // For a differential, the manifest also lists the files taken from the base, so they count
    // towards the total and are checked too.
    std::uint64_t total = 0;
    for (const FileEntry& file : manifest.files) {
        total += file.size;
    }
    if (!check_pays(manifest.files.size(), total, workers)) {
        auto root = platform::FolderHandle::open(scratch);
        if (!root) {
            return fail(scratch.string() + ": " + root.error());
        }
        FolderWalker walker(std::move(*root));
        std::vector<std::uint8_t> buffer(util::k_io_buffer_size);
        for (const FileEntry& file : manifest.files) {
            // A failed digest goes to judge as a problem with that file, and the check goes on
            // with the next one.
            judge(file, digest_file(walker, file.path, buffer));
        }
        return report;
    }
    VARDOK_TRY(check_files_parallel(
        scratch, manifest.files.size(), workers,
        [&](std::size_t i, FolderWalker& walker, std::vector<std::uint8_t>& buffer) {
            // Runs on the worker threads and merely reads the manifest, which must not be changed
            // before the check has ended.
            return digest_file(walker, manifest.files[i].path, buffer);
        },
        [&](std::size_t i, const Result<FileDigest>& digest) { judge(manifest.files[i], digest); }));
    return report;
}

bool check_pays(std::size_t files, std::uint64_t bytes, unsigned workers) {
    // Either limit is enough, so a few very large files qualify as well as many small ones. With
    // one worker the answer is false whatever the amount, and the caller checks in its own thread.
    return workers > 1 && (files >= k_check_min_files || bytes >= k_check_min_bytes);
}

Status check_files_parallel(const fs::path& root, std::size_t count, unsigned workers, const CheckDigest& digest,
                            const std::function<void(std::size_t, const Result<FileDigest>&)>& judge) {
    // Each thread its own walker (which keeps the folders it entered open) and read buffer.
    struct Worker {
        std::optional<FolderWalker> walker;
        std::vector<std::uint8_t> buffer;
    };
    // Must keep its size while the workers run, since they hold references to its elements.
    std::vector<Worker> states(workers);
    for (Worker& state : states) {
        // The walkers are opened before any work starts, so a root that cannot be opened is
        // returned as one error and no file has been judged by then.
        auto folder = platform::FolderHandle::open(root);
        if (!folder) {
            return fail(root.string() + ": " + folder.error());
        }
        state.walker.emplace(std::move(*folder));
        state.buffer.resize(util::k_io_buffer_size);
    }
    util::ordered_parallel<Result<FileDigest>>(
        count, workers, std::size_t{4} * workers,
        [&](std::size_t i, unsigned worker) {
            // Picked by worker number, so walker and buffer need no lock, provided that two calls
            // running at the same time never share a number.
            Worker& state = states[worker];
            return digest(i, *state.walker, state.buffer);
        },
        [&](std::size_t i, Result<FileDigest>&& result) {
            // Failed digests are passed on too, and returning true carries on with the next file.
            // The Status of this function therefore speaks of opening the root, not of the files'
            // contents.
            judge(i, result);
            return true;
        });
    return ok();
}

}  // namespace vardok::archive
