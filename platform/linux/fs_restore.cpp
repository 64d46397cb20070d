/*
 * Creates, opens and deletes files, links and folders relative to an open folder descriptor, so
 * that a tree is walked one checked name at a time and a symbolic link in place of a child is not
 * followed. A FolderHandle owns its descriptor; entering a child yields a further handle, and the
 * creating methods replace a non-folder that already has the name. Deleting a whole tree works
 * without recursion, on a stack of levels that remembers each folder's identity and what could not
 * be removed from it.
 */
#include "platform/fs_restore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace vardok::platform {

namespace {

// A name must be a single path component. A slash or ".." could lead out of the folder, and a NUL
// would shorten the name once it is passed as a C string, so that "a\0b" would act on "a".
bool valid_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::unexpected<std::string> invalid_name() {
    return fail(os_error_text(EINVAL));
}

// O_NOFOLLOW makes a symbolic link fail instead of opening its target. On failure errno is left
// set for the caller.
int open_folder_at(int dir, const char* name) {
    int fd;
    do {
        fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A failed lookup counts as "not a link". The lookup may change errno, so a caller that still
// needs the old value saves it first.
bool is_link_at(int dir, const char* name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Deletes a non-folder `name` so that it can be created anew; a missing one is fine.
bool unlink_non_folder(int dir, const char* name) {
    return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
}

}  // namespace

FolderHandle::~FolderHandle() {
    close();
}

// The source is left with -1, so that only one of the two objects closes the descriptor.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // Without this check a self-assignment would close the descriptor that it is meant to keep.
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void FolderHandle::close() noexcept {
    if (m_handle >= 0) {
        (void)::close(m_handle);
        m_handle = -1;
    }
}

Result<FolderHandle> FolderHandle::open(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NOFOLLOW is absent here: a link to a folder is accepted as the starting point, whereas
        // enter does not go through one.
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    return FolderHandle(fd);
}

// Tries to open first and creates only on ENOENT, so an existing folder is used as it is. The
// result holds either a handle, or no handle and true when the name is a symbolic link; anything
// else in the way, such as a regular file, is an error.
Result<FolderChild> FolderHandle::enter(std::string_view name, bool create) const {
    if (!valid_name(name)) {
        return invalid_name();
    }
    const std::string n(name);
    int fd = open_folder_at(m_handle, n.c_str());
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST means that the name appeared after the first open; the second open then decides
        // whether it is a usable folder.
        if (::mkdirat(m_handle, n.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail(last_os_error_text());
        }
        fd = open_folder_at(m_handle, n.c_str());
    }
    if (fd >= 0) {
        return FolderChild{FolderHandle(fd), false};
    }
    const int error = errno;
    // A link can show up as ELOOP or as ENOTDIR, and a regular file gives ENOTDIR too, so the
    // entry itself is examined to tell them apart.
    if ((error == ELOOP || error == ENOTDIR) && is_link_at(m_handle, n.c_str())) {
        return FolderChild{std::nullopt, true};
    }
    return fail(os_error_text(error));
}

// O_EXCL ensures that the file is a new one, so nothing is written through an existing link or
// into a file that has other hard links.
Result<File> FolderHandle::create_file(std::string_view name) const {
    if (!valid_name(name)) {
        return invalid_name();
    }
    const std::string n(name);
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // At most two rounds: round 0 may meet EEXIST and delete the entry, round 1 creates the file
    // or gives up. When the deletion fails, for instance because a folder is there, errno holds
    // that error and it is the one reported.
    for (int attempt = 0;; ++attempt) {
        int fd;
        do {
            fd = ::openat(m_handle, n.c_str(), flags, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            return File(fd);
        }
        // Something is there: delete it (never a folder) and create the file again.
        if (errno != EEXIST || attempt > 0 || !unlink_non_folder(m_handle, n.c_str())) {
            return fail(last_os_error_text());
        }
    }
}

Result<File> FolderHandle::open_file(std::string_view name) const {
    if (!valid_name(name)) {
        return invalid_name();
    }
    const std::string n(name);
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The kind is checked
        // afterwards on the open descriptor, so the entry cannot be exchanged between the check
        // and the use.
        fd = ::openat(m_handle, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(last_os_error_text());
    }
    // A read-only open of a folder succeeds, so folders have to be refused here; other special
    // files get EINVAL below.
    if (S_ISDIR(st.st_mode)) {
        return fail(os_error_text(EISDIR));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(os_error_text(EINVAL));
    }
    return file;
}

Status FolderHandle::create_symlink(std::string_view name, std::string_view target) const {
    if (!valid_name(name)) {
        return invalid_name();
    }
    // The target is stored as plain text and need not exist or be a single name. Only a NUL is
    // refused, because it would cut the target short.
    if (target.find('\0') != std::string_view::npos) {
        return invalid_name();
    }
    const std::string n(name);
    const std::string t(target);
    for (int attempt = 0;; ++attempt) {
        if (::symlinkat(t.c_str(), m_handle, n.c_str()) == 0) {
            return ok();
        }
        if (errno != EEXIST || attempt > 0 || !unlink_non_folder(m_handle, n.c_str())) {
            return fail(last_os_error_text());
        }
    }
}

Status FolderHandle::create_hard_link(std::string_view name, const FolderHandle& source_folder,
                                      std::string_view source_name) const {
    if (!valid_name(name) || !valid_name(source_name)) {
        return invalid_name();
    }
    const std::string n(name);
    const std::string s(source_name);
    for (int attempt = 0;; ++attempt) {
        // With flags 0 a source that is a symbolic link is itself linked, not the file it points
        // to. Replacing an existing entry works as in create_file.
        if (::linkat(source_folder.m_handle, s.c_str(), m_handle, n.c_str(), 0) == 0) {
            return ok();
        }
        if (errno != EEXIST || attempt > 0 || !unlink_non_folder(m_handle, n.c_str())) {
            return fail(last_os_error_text());
        }
    }
}

Status FolderHandle::clear_write_permission() const {
    struct stat st {};
    if (::fstat(m_handle, &st) != 0) {
        return fail(last_os_error_text());
    }
    // The mask drops the three write bits and keeps all others: 0755 becomes 0555, and 02775
    // becomes 02555. Without write permission an ordinary user can no longer add or remove
    // entries, so the folder's contents must be complete before this call.
    if (::fchmod(m_handle, st.st_mode & 07555) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status create_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        return fail(os_error_text(ec.value()));
    }
    return ok();
}

namespace {

// Gives the folder open as `fd` back its owner's read, write and search permission.
void make_owner_writable(int fd, const struct stat& st) {
    // Listing a folder and deleting from it need all three owner bits: 0555 becomes 0755. A failed
    // fchmod is ignored here, because a deletion that needed it fails later and is recorded.
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
        (void)::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
    }
}

// One folder on the way from the root of the tree to the folder now open; the last one on the
// stack is the open one.
struct Level {
    std::string name;  // in the parent folder
    // Device and inode together identify the folder, so that the climb back can tell whether ".."
    // still leads to it.
    dev_t dev = 0;
    ino_t ino = 0;
    std::set<std::string> kept;  // what could not be removed: not looked at again
};

// Looks through the folder for the first entry not in `kept`; removes every non-folder found on the
// way. Returns the name of a folder to descend into, or none when only kept entries are left.
std::optional<std::string> clear_files(int fd, Level& level, std::string& first_error) {
    // closedir also closes the descriptor it was given, so the stream gets a duplicate and fd
    // stays usable. Both share one read position, which an earlier pass may have left at the end;
    // hence the rewind below.
    const int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) {
        if (first_error.empty()) {
            first_error = last_os_error_text();
        }
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(dup_fd);
    if (dir == nullptr) {
        if (first_error.empty()) {
            first_error = last_os_error_text();
        }
        (void)::close(dup_fd);
        return std::nullopt;
    }
    ::rewinddir(dir);
    std::optional<std::string> folder;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0 && first_error.empty()) {
                first_error = last_os_error_text();
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || level.kept.contains(std::string(name))) {
            continue;
        }
        bool is_folder = entry->d_type == DT_DIR;
        // Some filesystems do not fill in d_type; the entry is then examined itself, without
        // following a link.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_folder = ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_folder) {
            // The next pass starts from the beginning again. By then this folder is either removed
            // or in kept, so the search moves on.
            folder = std::string(name);
            break;
        }
        if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
            if (first_error.empty()) {
                first_error = last_os_error_text();
            }
            level.kept.insert(std::string(name));
        }
    }
    ::closedir(dir);
    return folder;
}

}  // namespace

// Removes as much as it can: the first error is remembered and returned at the end, while the
// other entries are still tried. A file or a symbolic link given as the path is just unlinked, and
// a missing path is an error.
Status remove_tree(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return fail(last_os_error_text());
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            return fail(last_os_error_text());
        }
        return ok();
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    // Read again from the descriptor, because the path may name another folder by now than it did
    // at the lstat.
    if (::fstat(fd, &st) != 0) {
        const std::string error = last_os_error_text();
        (void)::close(fd);
        return fail(error);
    }
    make_owner_writable(fd, st);

    // Depth first with one folder open at a time, climbing back through ".." (checked against the
    // identity recorded on the way down), so that neither the depth of the tree nor the length of its
    // paths is limited by open handles or path lengths.
    std::string first_error;
    std::vector<Level> stack;
    stack.push_back(Level{"", st.st_dev, st.st_ino, {}});
    while (true) {
        // This reference ends with the next push_back or pop_back on the stack and must not be
        // used after either.
        Level& level = stack.back();
        // For a root holding a/b/f, the passes descend into a and b, unlink f, climb to a and
        // remove b, scan a again, climb to the root and remove a.
        if (const auto child = clear_files(fd, level, first_error)) {
            const int child_fd = open_folder_at(fd, child->c_str());
            struct stat child_st {};
            if (child_fd < 0 || ::fstat(child_fd, &child_st) != 0) {
                if (first_error.empty()) {
                    first_error = last_os_error_text();
                }
                if (child_fd >= 0) {
                    (void)::close(child_fd);
                }
                // Without this the next pass would return the same folder again, and the loop
                // would not end.
                level.kept.insert(*child);
                continue;
            }
            make_owner_writable(child_fd, child_st);
            (void)::close(fd);
            fd = child_fd;
            stack.push_back(Level{*child, child_st.st_dev, child_st.st_ino, {}});
            continue;
        }
        // The root is removed by its path, as its parent was never opened. If kept entries remain,
        // this rmdir fails too, but the earlier error stays the one reported.
        if (stack.size() == 1) {
            (void)::close(fd);
            if (::rmdir(path.c_str()) != 0 && first_error.empty()) {
                first_error = last_os_error_text();
            }
            break;
        }
        // Taken out of the level before pop_back destroys it.
        const std::string name = std::move(level.name);
        stack.pop_back();
        const int parent_fd = open_folder_at(fd, "..");
        struct stat parent_st {};
        const bool same = parent_fd >= 0 && ::fstat(parent_fd, &parent_st) == 0 &&
                          parent_st.st_dev == stack.back().dev && parent_st.st_ino == stack.back().ino;
        (void)::close(fd);
        if (!same) {
            // The tree was moved while it was being removed: stop rather than delete elsewhere.
            if (parent_fd >= 0) {
                (void)::close(parent_fd);
            }
            return fail(first_error.empty() ? os_error_text(ESTALE) : first_error);
        }
        fd = parent_fd;
        // A folder with kept entries is not empty, so this fails and the folder itself is kept in
        // its parent, and so on up to the root.
        if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
            if (first_error.empty()) {
                first_error = last_os_error_text();
            }
            stack.back().kept.insert(name);
        }
    }
    if (!first_error.empty()) {
        return fail(first_error);
    }
    return ok();
}

}  // namespace vardok::platform
