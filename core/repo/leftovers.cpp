/*
 * Clears a job folder in two passes, first the names directly in it, then those one level below
 * "chunks". Tests on the name alone pick the candidates, and one shared removal step then checks
 * what each really is and keeps the running totals. Listings and deletions that fail are skipped
 * silently, so the totals cover just what was deleted.
 */
#include "core/repo/leftovers.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "core/archive/snapshot.hpp"
#include "core/repo/repo.hpp"
#include "platform/fs.hpp"

namespace vardok::repo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_partial = ".partial";
constexpr std::string_view k_tmp = ".tmp";
constexpr std::string_view k_sidecar_tmp = ".manifest.tmp";
constexpr std::string_view k_snap = ".snap";

bool is_snapshot_of(std::string_view job, const std::string& name) {
    return archive::parse_snapshot_name(job, name).has_value();
}

// Whether `name`, in the job folder, is something an interrupted run of `job` left.
bool is_folder_leftover(std::string_view job, std::string_view name) {
    if (name.ends_with(k_partial)) {
        const std::string archive(name.substr(0, name.size() - k_partial.size()));
        const auto parsed = archive::parse_snapshot_name(job, archive);
        // An index is written under a ".tmp" name, so "J-<stamp>.snap.partial" is no leftover and
        // stays.
        return parsed && parsed->kind != archive::BackupKind::dedup;
    }
    // Must come before the plain k_tmp test, because these names end in ".tmp" too and would be
    // stripped to "J-<stamp>.manifest" there.
    if (name.ends_with(k_sidecar_tmp)) {
        const std::string stem(name.substr(0, name.size() - k_sidecar_tmp.size()));
        // The sidecar's name does not say which kind of backup it described, so the stem is tried
        // with both endings.
        return is_snapshot_of(job, stem + std::string(k_snap)) || is_snapshot_of(job, stem + ".tar");
    }
    if (name.ends_with(k_tmp)) {
        // J-<stamp>.snap has the temporary J-<stamp>.tmp, J-<stamp>.snap.enc has J-<stamp>.snap.tmp.
        const std::string base(name.substr(0, name.size() - k_tmp.size()));
        if (base.ends_with(k_snap)) {
            return is_snapshot_of(job, base + ".enc");
        }
        return is_snapshot_of(job, base + std::string(k_snap));
    }
    return false;
}

bool is_chunk_leftover(std::string_view name) {
    return name.ends_with(k_tmp) && parse_chunk_id(name.substr(0, name.size() - k_tmp.size())).has_value();
}

void remove_file(const fs::path& path, LeftoversRemoved& removed) {
    // The size has to be taken before the removal, as it cannot be asked for afterwards.
    const auto info = platform::file_info(path, false);
    if (!info || info->kind != platform::FileKind::file) {
        return;
    }
    std::error_code ec;
    // fs::remove gives false without an error when the file is already gone; that is not counted.
    if (fs::remove(path, ec) && !ec) {
        ++removed.files;
        removed.bytes += info->size;
    }
}

}  // namespace

LeftoversRemoved remove_run_leftovers(const fs::path& folder, std::string_view job) {
    LeftoversRemoved removed;
    const auto names = platform::list_folder(folder);
    if (!names) {
        return removed;
    }
    for (const platform::FolderEntry& entry : *names) {
        if (is_folder_leftover(job, entry.name)) {
            remove_file(folder / entry.name, removed);
        }
    }
    const fs::path chunks = folder / "chunks";
    const auto subfolders = platform::list_folder(chunks);
    if (!subfolders) {
        return removed;
    }
    for (const platform::FolderEntry& sub : *subfolders) {
        // A link among the chunk folders is never followed: what it leads to is not this store's.
        std::optional<platform::FileKind> kind = sub.kind;
        if (!kind) {
            if (const auto info = platform::file_info(chunks / sub.name, false)) {
                kind = info->kind;
            }
        }
        // An empty optional is unequal to folder, so an entry whose kind could not be found is
        // skipped too.
        if (kind != platform::FileKind::folder) {
            continue;
        }
        const auto files = platform::list_folder(chunks / sub.name);
        if (!files) {
            continue;
        }
        for (const platform::FolderEntry& file : *files) {
            if (is_chunk_leftover(file.name)) {
                remove_file(chunks / sub.name / file.name, removed);
            }
        }
    }
    return removed;
}

}  // namespace vardok::repo
