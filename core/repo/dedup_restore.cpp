/*
 * Rebuilds files below a target folder from the chunks that an index lists. restore_from_repo
 * opens the repository, reads the index and hands both to restore_index, which makes the folders
 * first and then the files, either in its own loop or through restore_files_parallel. Both file
 * loops go through one FolderWalker rooted at the target and take their path components from
 * safe_index_path, so an unsafe entry creates nothing. The components and file pointers refer into
 * the Index, which therefore has to outlive the whole restore; it is dropped only afterwards,
 * together with the repository.
 */
#include "core/repo/dedup_restore.hpp"

#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/archive/folder_walker.hpp"
#include "core/crypto/digest.hpp"
#include "core/repo/chunk_fanout.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "platform/fs_restore.hpp"

namespace vardok::repo {

namespace fs = std::filesystem;

// "a//./b/" gives the parts "a" and "b": the empty part and the "." in the middle are skipped, as
// is the empty part after the last "/". "./a" and "a/../b" give none. The parts are views into
// `path`, so its string must outlive them.
std::optional<std::vector<std::string_view>> safe_index_path(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    bool first = true;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            continue;
        }
        if (part == ".") {
            if (first) {
                return std::nullopt;
            }
            continue;
        }
        first = false;
        if (part == "..") {
            return std::nullopt;
        }
        parts.push_back(part);
    }
    if (parts.empty()) {
        return std::nullopt;
    }
    return parts;
}

namespace {

// The files of the restore in index order: those in the filter with a safe path, with the
// components of that path.
struct RestoreFile {
    // Points into index.files, and `parts` holds views into that entry's path, so the index must
    // not change while a RestoreFile is in use.
    const IndexFile* file = nullptr;
    std::vector<std::string_view> parts;
};

// The file loop of restore_index with the chunks read ahead on `workers` threads; the files are
// created, written and finished here, one after the other, as the one-thread loop does.
Status restore_files_parallel(const Repo& repo, const std::vector<RestoreFile>& selected,
                              archive::FolderWalker& folders, const fs::path& target,
                              archive::RestoreCounts& counts, fs::path* partial, unsigned workers) {
    // Filled in the same order as `selected`, so that step.file indexes both lists.
    std::vector<const IndexFile*> files;
    files.reserve(selected.size());
    for (const RestoreFile& one : selected) {
        files.push_back(one.file);
    }
    std::optional<std::string> error;
    // Kept outside the callback because a file's chunks arrive in separate calls: the first step
    // opens it, later steps write to it and the last one lets it go by reset.
    std::optional<platform::File> out;
    crypto::Sha256 hasher;
    std::uint64_t size = 0;
    // `in_file` is null as long as the file has not been created, so that `partial` names only a
    // file which was begun and is incomplete.
    const auto stop = [&](std::string text, const IndexFile* in_file) {
        if (in_file != nullptr && partial != nullptr) {
            *partial = target / in_file->path;
        }
        error = std::move(text);
        return false;
    };
    read_chunks_in_order(repo, files, workers, [&](const ChunkStep& step, ChunkRead&& read) {
        const IndexFile& file = *files[step.file];
        if (step.first()) {
            const std::span<const std::string_view> all(selected[step.file].parts);
            // safe_index_path never returns an empty list, so size() - 1 cannot wrap. "a/b/c" asks
            // for the folder "a/b" and creates "c" in it; "c" alone leaves an empty list of
            // folders.
            auto parent = folders.folder(all.first(all.size() - 1), true);
            if (!parent) {
                return stop(std::move(parent).error(), nullptr);
            }
            auto created = (*parent)->create_file(all.back());
            if (!created) {
                return stop((target / file.path).string() + ": " + created.error(), nullptr);
            }
            out.emplace(std::move(*created));
            size = 0;
        }
        // A step may come without a chunk; it writes nothing but can still create and finish its
        // file, as an empty file needs.
        if (step.has_chunk()) {
            if (!read.data) {
                return stop(std::move(read.data).error(), &file);
            }
            if (auto written = out->write_all(*read.data); !written) {
                return stop(std::move(written).error(), &file);
            }
            hasher.update(*read.data);
            size += read.data->size();
        }
        if (step.last) {
            if (size != file.size || archive::hex_digest(hasher.finish()) != file.sha256) {
                counts.mismatched.push_back(file.path);
            }
            (void)out->set_write_time(file.mtime < 0 ? 0 : file.mtime);
            // Mode 0444 lacks the 0200 bit and loses its write permission, 0644 keeps it. This
            // comes after all the data is written.
            if (file.mode != 0 && (file.mode & 0200) == 0) {
                (void)out->clear_write_permission();
            }
            out.reset();
            ++counts.files;
            counts.bytes += file.size;
        }
        return true;
    });
    if (error) {
        return fail(std::move(*error));
    }
    return ok();
}

Result<archive::RestoreCounts> restore_index(const Repo& repo, const Index& index, const fs::path& target,
                                             const std::optional<std::string>& filter, fs::path* partial,
                                             unsigned workers) {
    archive::RestoreCounts counts;
    if (auto made = platform::create_folders(target); !made) {
        return fail(std::move(made).error());
    }
    auto root = platform::FolderHandle::open(target);
    if (!root) {
        return fail(std::move(root).error());
    }
    archive::FolderWalker folders(std::move(*root));

    for (const IndexLink& link : index.links) {
        if (archive::entry_in_filter(filter, link.path)) {
            ++counts.entries;
        }
    }
    // Folders are made on their own so that empty ones exist too. An entry is counted before its
    // path is judged, so an unsafe one raises only the count.
    for (const IndexDir& dir : index.dirs) {
        if (!archive::entry_in_filter(filter, dir.path)) {
            continue;
        }
        ++counts.entries;
        const auto parts = safe_index_path(dir.path);
        if (!parts) {
            continue;
        }
        if (auto made = folders.folder(*parts, true); !made) {
            return fail(std::move(made).error());
        }
    }

    if (workers > 1) {
        std::vector<RestoreFile> selected;
        std::vector<const IndexFile*> files;
        // Counted aside because the choice is not made yet: if fanout_pays says no, the loop below
        // counts the same files itself, and 10 files would show up as 20 entries.
        std::uint64_t in_filter = 0;
        for (const IndexFile& file : index.files) {
            if (!archive::entry_in_filter(filter, file.path)) {
                continue;
            }
            ++in_filter;
            auto parts = safe_index_path(file.path);
            if (parts) {
                selected.push_back(RestoreFile{&file, std::move(*parts)});
                files.push_back(&file);
            }
        }
        if (fanout_pays(files, workers)) {
            counts.entries += in_filter;
            VARDOK_TRY(restore_files_parallel(repo, selected, folders, target, counts, partial, workers));
            return counts;
        }
    }
    for (const IndexFile& file : index.files) {
        if (!archive::entry_in_filter(filter, file.path)) {
            continue;
        }
        ++counts.entries;
        const auto parts = safe_index_path(file.path);
        if (!parts) {
            continue;
        }
        const std::span<const std::string_view> all(*parts);
        auto parent = folders.folder(all.first(all.size() - 1), true);
        if (!parent) {
            return fail(std::move(parent).error());
        }
        auto out = (*parent)->create_file(all.back());
        if (!out) {
            return fail((target / file.path).string() + ": " + out.error());
        }
        const auto left_partial = [&] {
            if (partial != nullptr) {
                *partial = target / file.path;
            }
        };
        crypto::Sha256 hasher;
        std::uint64_t size = 0;
        for (const ChunkId& id : file.chunks) {
            auto data = read_chunk(repo, id);
            if (!data) {
                left_partial();
                return fail(std::move(data).error());
            }
            if (auto written = out->write_all(*data); !written) {
                left_partial();
                return fail(std::move(written).error());
            }
            hasher.update(*data);
            size += data->size();
        }
        // A mismatch does not stop the restore: the file stays on disk, gets its metadata and is
        // counted among the files as well.
        if (size != file.size || archive::hex_digest(hasher.finish()) != file.sha256) {
            counts.mismatched.push_back(file.path);
        }
        (void)out->set_write_time(file.mtime < 0 ? 0 : file.mtime);
        if (file.mode != 0 && (file.mode & 0200) == 0) {
            (void)out->clear_write_permission();
        }
        ++counts.files;
        // Adds the size recorded in the index, not the bytes written, so a mismatched file can
        // make the sum differ from what lies on disk.
        counts.bytes += file.size;
    }
    return counts;
}

}  // namespace

Result<archive::RestoreCounts> restore_from_repo(const fs::path& snapshot,
                                                 const std::optional<std::string>& passphrase,
                                                 const fs::path& target,
                                                 const std::optional<std::string>& sub_path,
                                                 fs::path* partial, unsigned workers) {
    fs::path folder = snapshot.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    auto repo = open_repo(folder, passphrase, config::Compression::zstd, std::nullopt, false);
    if (!repo) {
        return fail(std::move(repo).error());
    }
    auto index = read_index(*repo, snapshot);
    if (!index) {
        drop_repo(*repo);
        return fail(std::move(index).error());
    }
    // The result is held back instead of being returned at once, so that the index and the
    // repository are dropped after a failed restore too.
    auto counts =
        restore_index(*repo, *index, target, archive::normalize_sub_path(sub_path), partial, workers);
    drop_index(*index);
    drop_repo(*repo);
    return counts;
}

}  // namespace vardok::repo
