#include "core/util/line_tail.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace vardok::util {

namespace {

constexpr std::size_t k_block = 64 * 1024;

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

Result<TailScan> read_lines_backwards(const std::filesystem::path& path, std::size_t max_bytes,
                                      const std::function<bool(std::string_view line)>& take) {
    auto file = platform::File::open_read(path);
    if (!file) {
        return fail(std::move(file).error());
    }
    const auto info = file->info();
    if (!info) {
        return fail(info.error());
    }
    const std::uint64_t size = info->size;
    const std::uint64_t floor = size > max_bytes ? size - max_bytes : 0;

    TailScan scan;
    // `carry` holds the bytes from the start of the region read so far up to the end of the line
    // that region begins with; the lines after it have been offered already.
    std::string carry;
    std::uint64_t position = size;
    bool first_segment = true;  // the part after the file's last LF (empty when it ends with LF)
    std::vector<std::uint8_t> block(k_block);
    while (position > floor) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(k_block, position - floor));
        position -= want;
        std::size_t filled = 0;
        while (filled < want) {
            const auto got =
                file->read_at(position + filled, std::span(block.data() + filled, want - filled));
            if (!got) {
                return fail(got.error());
            }
            if (*got == 0) {
                // Cut short under us (the file only ever grows otherwise): what was offered
                // stands, the rest is left unread.
                return scan;
            }
            filled += *got;
        }
        carry.insert(0, reinterpret_cast<const char*>(block.data()), want);

        std::size_t end = carry.size();
        while (end > 0) {
            const std::size_t lf = carry.rfind('\n', end - 1);
            if (lf == std::string::npos) {
                break;
            }
            const std::string_view line(carry.data() + lf + 1, end - lf - 1);
            const bool skip = first_segment && line.empty();
            first_segment = false;
            if (!skip && !take(without_cr(line))) {
                scan.stopped = true;
                return scan;
            }
            end = lf;
        }
        carry.resize(end);
    }
    if (floor == 0) {
        scan.reached_start = true;
        if (size > 0 && !(first_segment && carry.empty())) {
            if (!take(without_cr(carry))) {
                scan.stopped = true;
            }
        }
    }
    return scan;
}

}  // namespace vardok::util
