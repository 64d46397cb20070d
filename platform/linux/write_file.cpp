/*
 * Replaces a file's content with the given bytes, creating the file when missing. The old content
 * goes at the open, so a later failure leaves the file empty or partly written.
 */
#include "platform/write_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.hpp"

namespace vardok::platform {

Status write_file(const std::filesystem::path& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    std::size_t done = 0;
    int error = 0;
    while (done < data.size()) {
        const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    // Closed even after a failed write, whose earlier error is the one kept.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return fail(os_error_text(error));
    }
    return ok();
}

}  // namespace vardok::platform
