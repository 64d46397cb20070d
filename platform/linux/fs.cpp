/*
 * Reads file metadata, link targets and folder listings through POSIX calls, and creates folders
 * that only their owner can use. Metadata from stat or lstat goes through one shared conversion,
 * while a listing takes the kind from the directory entry alone, without a stat per entry.
 * Failures come back as the system's error text.
 */
#include "platform/fs.hpp"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/error.hpp"
#include "platform/linux/stat_info.hpp"

namespace vardok::platform {

FileInfo info_from_stat(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = FileKind::file;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileKind::folder;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = FileKind::symlink;
    } else {
        info.kind = FileKind::special;
    }
    // A negative st_size would become a huge unsigned number, so it counts as 0.
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // Read-only means that nobody has a write bit: 0444 and 0555 qualify, 0464 does not.
    info.read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    return info;
}

Result<FileInfo> file_info(const std::filesystem::path& path, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        return fail(last_os_error_text());
    }
    return info_from_stat(st);
}

Result<std::string> read_link(const std::filesystem::path& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) {
        return fail(last_os_error_text());
    }
    // readlink cuts a long target off silently, so a completely full buffer may hold only part of
    // it and is refused.
    if (static_cast<std::size_t>(n) >= target.size()) {
        return fail(os_error_text(ENAMETOOLONG));
    }
    target.resize(static_cast<std::size_t>(n));
    return target;
}

namespace {

std::optional<FileKind> kind_of_dirent(unsigned char type) {
    switch (type) {
        case DT_REG:
            return FileKind::file;
        case DT_DIR:
            return FileKind::folder;
        case DT_LNK:
            return FileKind::symlink;
        case DT_FIFO:
        case DT_SOCK:
        case DT_CHR:
        case DT_BLK:
            return FileKind::special;
        // DT_UNKNOWN, which some filesystems report, lands here: the listing alone does not tell
        // the kind.
        default:
            return std::nullopt;
    }
}

}  // namespace

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return fail(last_os_error_text());
    }
    std::vector<FolderEntry> entries;
    while (true) {
        // readdir returns null both at the end and on error; only errno, cleared beforehand, tells
        // them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0) {
                return fail(os_error_text(error));
            }
            return entries;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        entries.push_back(FolderEntry{.name = name, .kind = kind_of_dirent(entry->d_type)});
    }
}

Status ensure_owner_only_folder(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        return fail(os_error_text(error.value()));
    }
    // create_directories leaves the mode of an existing folder alone, so 0700 is set in either
    // case, but only on the last folder of the path.
    if (::chmod(path.c_str(), S_IRWXU) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

}  // namespace vardok::platform
