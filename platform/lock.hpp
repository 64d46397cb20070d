#pragma once
// Exclusive locks on files, held by an open handle and dropped by the system when the holder's
// process ends (so a crashed holder never leaves a lock behind).
//
// Linux: flock(LOCK_EX) on a close-on-exec descriptor. The lock belongs to the open file, so a
// second handle of the same process cannot take it either, and a child process started while a
// lock is held does not inherit it.

#include <expected>
#include <filesystem>
#include <string>

#include "core/util/result.hpp"

namespace vardok::platform {

// Why FileLock::try_lock did not lock.
struct LockFailure {
    bool held = false;    // another handle (of this or another process) holds the lock
    std::string text;     // otherwise: the system's text (os_error_text), without the path
    bool opened = false;  // otherwise: true when the file was opened and the lock call itself failed
};

// An open file that holds an exclusive lock on itself. Move-only; destroying it (or release())
// closes the file and so releases the lock. The lock file itself stays where it is.
// Not synchronised: one thread at a time.
class FileLock {
  public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the file at `path` for writing, creating it when missing and never truncating it, and
    // locks it exclusively without waiting. The content is never read or written.
    [[nodiscard]] static std::expected<FileLock, LockFailure> try_lock(const std::filesystem::path& path);

    // The same, but waits until the lock is free. Failure: the system's text, without the path.
    [[nodiscard]] static Result<FileLock> lock(const std::filesystem::path& path);

    [[nodiscard]] bool is_held() const { return m_handle >= 0; }

    // Closes the file and drops the lock; nothing happens when none is held.
    void release() noexcept;

  private:
    explicit FileLock(int handle) : m_handle(handle) {}

    int m_handle = -1;
};

}  // namespace vardok::platform
