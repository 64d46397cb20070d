#include "platform/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.hpp"

namespace vardok::platform {

namespace {

constexpr std::size_t k_read_block = 64 * 1024;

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

}  // namespace

Result<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_os_error_text());
    }
    const Descriptor file(fd);
    std::string out;
    while (out.size() < limit) {
        const std::size_t want = std::min(k_read_block, limit - out.size());
        const std::size_t old_size = out.size();
        out.resize(old_size + want);
        const ssize_t got = ::read(file.get(), out.data() + old_size, want);
        if (got < 0) {
            const int code = errno;
            out.resize(old_size);
            if (code == EINTR) {
                continue;
            }
            return fail(os_error_text(code));
        }
        out.resize(old_size + static_cast<std::size_t>(got));
        if (got == 0) {
            break;
        }
    }
    return out;
}

}  // namespace vardok::platform
