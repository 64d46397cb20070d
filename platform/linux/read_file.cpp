/*
 * Reads the beginning of a file into a string, up to a byte limit. Both entry points open through
 * open_for_reading, give the raw descriptor to a Descriptor so that later returns close it, and
 * collect the bytes in read_start. The variant for regular files checks the type by path before
 * opening and again on the open descriptor, and reads only when both say regular.
 */
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.hpp"

namespace vardok::platform {

namespace {

constexpr std::size_t k_read_block = 64 * 1024;

// Sole owner of a descriptor. Copying is deleted because two owners would close the same number
// twice, the second time perhaps hitting a file opened in between.
class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }

  private:
    int m_fd;
};

Result<int> open_for_reading(const std::filesystem::path& path, int extra_flags) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    return fd;
}

Result<std::string> read_start(const Descriptor& file, std::size_t limit) {
    std::string out;
    while (out.size() < limit) {
        // With a limit of 100000 the first pass asks for 65536 bytes and, if it gets them, the
        // second for 34464.
        const std::size_t want = std::min(k_read_block, limit - out.size());
        const std::size_t old_size = out.size();
        out.resize(old_size + want);
        const ssize_t got = ::read(file.get(), out.data() + old_size, want);
        if (got < 0) {
            // Saved first, since later calls may overwrite errno.
            const int code = errno;
            out.resize(old_size);
            if (code == EINTR) {
                continue;
            }
            return fail(os_error_text(code));
        }
        out.resize(old_size + static_cast<std::size_t>(got));
        // Only a read of 0 bytes marks the end; a short read just leads to another pass.
        if (got == 0) {
            break;
        }
    }
    return out;
}

// Callers rule out folders first, which would otherwise come out as device.
PathType type_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return PathType::regular;
    }
    if (S_ISFIFO(mode)) {
        return PathType::pipe;
    }
    if (S_ISSOCK(mode)) {
        return PathType::socket;
    }
    return PathType::device;
}

}  // namespace

Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit) {
    auto fd = open_for_reading(path, 0);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    const Descriptor file(*fd);
    return read_start(file, limit);
}

Result<RegularFileStart> read_regular_file_start(const std::filesystem::path& path, std::size_t limit) {
    // Looked at before it is opened: opening a device can act on it, and opening a pipe can wait.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        return fail(last_os_error_text());
    }
    if (S_ISDIR(before.st_mode)) {
        return fail(os_error_text(EISDIR));
    }
    if (!S_ISREG(before.st_mode)) {
        return RegularFileStart{type_of(before.st_mode), {}};
    }
    // If a pipe or terminal has taken the file's place since the stat, O_NONBLOCK keeps the open
    // from waiting for a writer and O_NOCTTY keeps the terminal from becoming the controlling one.
    auto fd = open_for_reading(path, O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return fail(std::move(fd).error());
    }
    const Descriptor file(*fd);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) {
        return fail(last_os_error_text());
    }
    if (S_ISDIR(opened.st_mode)) {
        return fail(os_error_text(EISDIR));
    }
    if (!S_ISREG(opened.st_mode)) {
        return RegularFileStart{type_of(opened.st_mode), {}};
    }
    auto text = read_start(file, limit);
    if (!text) {
        return fail(std::move(text).error());
    }
    return RegularFileStart{PathType::regular, std::move(*text)};
}

}  // namespace vardok::platform
