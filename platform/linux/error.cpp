#include "platform/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vardok::platform {

std::string os_error_text(int code) {
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, code);
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

int last_os_error() {
    return errno;
}

}  // namespace vardok::platform
