#include "core/job/summary.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace vardok::job {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    static constexpr std::array<std::string_view, 4> k_units = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < k_units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // fmt rounds the exact binary value correctly, ties to even.
    return fmt::format("{:.1f} {}", value, k_units[unit]);
}

}  // namespace vardok::job
