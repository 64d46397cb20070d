/*
 * Fills a buffer with random bytes from the kernel.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/error.hpp"

namespace vardok::platform {

Status random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // A large request may return fewer bytes than asked for, so the loop continues at done; an
        // empty span succeeds without a call.
        const ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error_text());
        }
        done += static_cast<std::size_t>(got);
    }
    return ok();
}

}  // namespace vardok::platform
