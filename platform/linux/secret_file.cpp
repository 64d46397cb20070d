#include "platform/secret_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.hpp"

namespace vardok::platform {

Status create_secret_file(const std::filesystem::path& path, std::string_view data) {
    // O_EXCL also refuses a link at the path, dangling or not, so nothing is written through one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        // The file is ours (it did not exist before): a half-written secret must not stay behind.
        ::unlink(path.c_str());
        return fail(os_error_text(error));
    }
    return ok();
}

}  // namespace vardok::platform
