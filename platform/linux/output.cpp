/*
 * Writes bytes to files and to standard output with plain system calls, and keeps a closed pipe
 * from ending the process. Both writers share one loop; the file writer reports a failure, the
 * other one drops it.
 */
#include "platform/output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.hpp"

namespace vardok::platform {

namespace {

// Writes everything, repeating interrupted and short writes; false with errno set on failure.
bool write_fully(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            // write sets no errno when it returns 0, so one is supplied for the caller.
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Status append_to_file(const std::filesystem::path& path, std::string_view data) {
    int fd;
    do {
        // O_APPEND puts each write at the current end of the file, even if another process has
        // appended meanwhile.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    const bool written = write_fully(fd, data);
    // Saved because close may change errno.
    const int error = errno;
    (void)::close(fd);
    if (!written) {
        return fail(os_error_text(error));
    }
    return ok();
}

void write_standard_output(std::string_view data) {
    const int saved = errno;
    (void)write_fully(STDOUT_FILENO, data);
    errno = saved;
}

// A write to a pipe without a reader then fails with EPIPE instead.
void ignore_broken_pipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace vardok::platform
