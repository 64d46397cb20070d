#include "core/job/summary.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vardok::job {
namespace {

TEST(FormatSize, UnitsOf1024WithOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    };
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1280, "1.2 KiB"},  // an exact half goes to the even digit
        {1792, "1.8 KiB"},
        {2048, "2.0 KiB"},
        {1048575, "1024.0 KiB"},  // the unit is chosen before rounding
        {1048576, "1.0 MiB"},
        {5ULL * 1024 * 1024 * 1024, "5.0 GiB"},
        {1ULL << 40, "1.0 TiB"},
        {1ULL << 52, "4096.0 TiB"},
        {std::numeric_limits<std::uint64_t>::max(), "16777216.0 TiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace vardok::job
