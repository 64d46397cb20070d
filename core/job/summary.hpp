#pragma once
// Texts that every human-facing report shares.

#include <cstdint>
#include <string>

namespace vardok::job {

// A byte count in units of 1024: "0 B" .. "1023 B", then one decimal and KiB, MiB, GiB or TiB
// ("1.5 KiB"). The unit is chosen before rounding, so 1,048,575 bytes are "1024.0 KiB"; the decimal
// is the nearest tenth of the exact quotient, an exact half going to the even digit. TiB is the
// largest unit.
[[nodiscard]] std::string format_size(std::uint64_t bytes);

}  // namespace vardok::job
