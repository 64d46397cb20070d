/*
 * Takes an exclusive advisory lock on a file, at once or by waiting, and holds it while the
 * FileLock object lives. The lock belongs to the open file description, so closing the descriptor
 * gives it up, and the lock file stays on disk. Moving the object hands the descriptor over and
 * leaves -1 behind.
 */
#include "platform/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error.hpp"

namespace vardok::platform {

namespace {

// Created when missing, never truncated; close-on-exec so that no child process keeps the lock.
int open_lock_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FileLock::~FileLock() {
    release();
}

FileLock::FileLock(FileLock&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void FileLock::release() noexcept {
    if (m_handle >= 0) {
        (void)::close(m_handle);
        m_handle = -1;
    }
}

// In a failure the first value is true only when someone else holds the lock, and the last one is
// true once the lock file could be opened.
std::expected<FileLock, LockFailure> FileLock::try_lock(const std::filesystem::path& path) {
    const int fd = open_lock_file(path);
    if (fd < 0) {
        return std::unexpected(LockFailure{false, last_os_error_text(), false});
    }
    // Owns fd from here on, so the failure returns below close it as well.
    FileLock lock(fd);
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            return std::unexpected(LockFailure{true, {}, true});
        }
        return std::unexpected(LockFailure{false, os_error_text(error), true});
    }
    return lock;
}

Result<FileLock> FileLock::lock(const std::filesystem::path& path) {
    const int fd = open_lock_file(path);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    FileLock lock(fd);
    int rc;
    do {
        // Waits without a time limit; an interrupting signal only starts the wait again.
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return fail(last_os_error_text());
    }
    return lock;
}

}  // namespace vardok::platform
