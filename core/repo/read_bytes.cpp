#include "core/repo/read_bytes.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace vardok::repo::detail {

namespace {

// First buffer when the system does not say how long the file is.
constexpr std::size_t k_first_block = 64 * 1024;

}  // namespace

Result<std::size_t> read_file_into(const std::filesystem::path& path, std::size_t limit, bool& too_large,
                                   Bytes& buffer) {
    too_large = false;
    // Without waiting: a FIFO named like a snapshot or a chunk must not hold up whoever reads it.
    auto opened = platform::File::open_regular(path, true);
    if (!opened) {
        return fail(std::move(opened).error());
    }
    if (!*opened) {
        return fail(platform::os_error_text(static_cast<int>(std::errc::invalid_argument)));
    }
    platform::File* file = &(*opened)->first;
    std::error_code ec;
    const std::uintmax_t reported = std::filesystem::file_size(path, ec);
    if (!ec && reported > limit) {
        too_large = true;
        return std::size_t{0};
    }
    // One byte more than expected, so that the end of the file shows without another allocation.
    const std::size_t first = ec ? std::min(k_first_block, limit) + 1 : static_cast<std::size_t>(reported) + 1;
    if (buffer.size() < first) {
        buffer.resize(first);
    }
    // Never more than limit + 1 bytes are read, whatever room a reused buffer has.
    std::size_t used = 0;
    while (true) {
        std::size_t end = std::min(buffer.size(), limit + 1);
        if (used == end) {
            if (used > limit) {
                too_large = true;
                return std::size_t{0};
            }
            buffer.resize(std::min(std::max(buffer.size() * 2, k_first_block), limit + 1));
            end = buffer.size();
        }
        auto got = file->read(std::span<std::uint8_t>(buffer.data() + used, end - used));
        if (!got) {
            return fail(std::move(got).error());
        }
        if (*got == 0) {
            break;
        }
        used += *got;
    }
    return used;
}

Result<Bytes> read_file_bytes(const std::filesystem::path& path, std::size_t limit, bool& too_large) {
    Bytes out;
    auto used = read_file_into(path, limit, too_large, out);
    if (!used) {
        return fail(std::move(used).error());
    }
    out.resize(*used);
    return out;
}

}  // namespace vardok::repo::detail
