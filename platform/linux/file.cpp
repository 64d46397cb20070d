/*
 * Implements File and the free rename and sync functions on POSIX descriptors. A File owns one
 * descriptor, with -1 standing for none: the static openers hand out an open one, moves pass it
 * on, and operations on an empty File fail with the EBADF text. Failed system calls are reported
 * from errno, which has to be read before another call can change it. Written data is made durable
 * by sync, and a new or renamed name by sync_folder on its parent; sync_volume covers both at
 * once.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "platform/error.hpp"
#include "platform/linux/stat_info.hpp"

namespace vardok::platform {

File::~File() {
    close();
}

File::File(File&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose the open file.
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void File::close() noexcept {
    if (m_handle >= 0) {
        (void)::close(m_handle);
        // Marks the object empty, so that a later close, such as the destructor's, cannot hit a
        // descriptor number the system has since reused.
        m_handle = -1;
    }
}

Result<File> File::open_read(const std::filesystem::path& path) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from leaking into programs that this process executes.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    return File(fd);
}

Result<std::optional<std::pair<File, FileInfo>>> File::open_regular(const std::filesystem::path& path,
                                                                    bool follow_final_link) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_NOFOLLOW makes a final
    // link fail with ELOOP.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_final_link ? 0 : O_NOFOLLOW);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    // Owned from here on, so each return below closes the descriptor unless the File is moved out.
    File file(fd);
    // Asks the open descriptor, not the path, so the kind and metadata belong to the very file
    // that will be read, even if the name is exchanged meanwhile.
    auto info = file.info();
    if (!info) {
        return fail(std::move(info).error());
    }
    switch (info->kind) {
        case FileKind::file:
            // O_NONBLOCK means nothing for regular files; no need to clear it.
            return std::optional<std::pair<File, FileInfo>>(std::in_place, std::move(file), *info);
        case FileKind::folder:
            // Linux opens a folder for reading without complaint, so the error has to be made
            // here.
            return fail(os_error_text(EISDIR));
        case FileKind::symlink:
        case FileKind::special:
            break;
    }
    // Success without a file: the caller can tell "nothing to back up" from a failure.
    return std::optional<std::pair<File, FileInfo>>();
}

Result<FileInfo> File::info() const {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    struct stat st {};
    if (::fstat(m_handle, &st) != 0) {
        return fail(last_os_error_text());
    }
    return info_from_stat(st);
}

Result<File> File::create(const std::filesystem::path& path) {
    int fd;
    do {
        // The mode 0666, less the umask, applies only to a newly created file; an existing one
        // keeps its rights and loses its contents.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    return File(fd);
}

Result<std::size_t> File::read(std::span<std::uint8_t> out) {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    while (true) {
        // May return fewer bytes than asked before the end is reached, so callers go on until 0.
        // An empty `out` can give 0 as well, which then says nothing about the end.
        const ssize_t got = ::read(m_handle, out.data(), out.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EPIPE) {
            return 0;
        }
        return fail(last_os_error_text());
    }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    // off_t is signed: a larger offset would turn negative in the cast and make pread fail,
    // whereas no file reaches that far, so it counts as past the end.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return 0;
    }
    while (true) {
        const ssize_t got = ::pread(m_handle, out.data(), out.size(), static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        return fail(last_os_error_text());
    }
}

Status File::write_all(std::span<const std::uint8_t> data) {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    // Each round drops what was accepted: of 10 bytes with 4 written, the last 6 go into the next
    // call. After a failure the bytes already written stay in the file.
    while (!data.empty()) {
        const ssize_t put = ::write(m_handle, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error_text());
        }
        // No progress and no error would otherwise repeat this loop forever.
        if (put == 0) {
            return fail("failed to write whole buffer");
        }
        data = data.subspan(static_cast<std::size_t>(put));
    }
    return ok();
}

Status File::copy_access_from(const std::filesystem::path& model) {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    struct stat st {};
    // stat follows links, so a model that is a link lends the rights of its target.
    if (::stat(model.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return ok();
        }
        return fail(last_os_error_text());
    }
    // The owner first: a change of owner may clear set-id bits that the mode then sets again.
    if (::fchown(m_handle, st.st_uid, st.st_gid) != 0 && errno != EPERM) {
        return fail(last_os_error_text());
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
    // also carries.
    if (::fchmod(m_handle, st.st_mode & 07777) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status File::restrict_to_owner() {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    // fchmod ignores the umask, so the result is exactly 0600.
    if (::fchmod(m_handle, S_IRUSR | S_IWUSR) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status File::sync() {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    while (::fsync(m_handle) != 0) {
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
    return ok();
}

Status File::set_times(std::int64_t seconds) {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    // futimens takes the access time first and the write time second; the nanoseconds are zero,
    // matching the whole seconds in FileInfo.
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    if (::futimens(m_handle, times) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status File::set_write_time(std::int64_t seconds) {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    // UTIME_OMIT in the nanoseconds field leaves the access time untouched; the seconds beside it
    // are ignored.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    if (::futimens(m_handle, times) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status File::clear_write_permission() {
    if (m_handle < 0) {
        return fail(os_error_text(EBADF));
    }
    struct stat st {};
    if (::fstat(m_handle, &st) != 0) {
        return fail(last_os_error_text());
    }
    // Clears just the three write bits: 0644 becomes 0444 and 0755 becomes 0555. Linux checks
    // rights when a file is opened, so this descriptor can still write.
    if (::fchmod(m_handle, st.st_mode & 07555) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Across file systems rename fails with EXDEV; there is no fallback to copying.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

Status sync_folder(const std::filesystem::path& folder) {
    // The parent path of a bare name such as "a.txt" is empty and means the current folder, but
    // open would reject an empty path.
    const std::filesystem::path& target = folder.empty() ? std::filesystem::path(".") : folder;
    int fd;
    do {
        fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    int error = 0;
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            // Kept aside because the close below may overwrite errno.
            error = errno;
            break;
        }
    }
    (void)::close(fd);
    // EINVAL and ENOTSUP are how a file system says that it cannot sync folders; other errors,
    // such as EIO, are reported.
    if (error != 0 && error != EINVAL && error != ENOTSUP) {
        return fail(os_error_text(error));
    }
    return ok();
}

Status sync_volume(const std::filesystem::path& path) {
    int fd;
    do {
        // syncfs only needs some descriptor on the file system, so opening for reading is enough,
        // for a folder too.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    const int result = ::syncfs(fd);
    const int error = result == 0 ? 0 : errno;
    (void)::close(fd);
    if (result != 0) {
        return fail(os_error_text(error));
    }
    return ok();
}

}  // namespace vardok::platform
