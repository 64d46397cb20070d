#pragma once
// The system's cryptographic random source.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/util/result.hpp"

namespace vardok::platform {

// Fills `out` with random bytes from the system source. Fails only when the source is unusable.
[[nodiscard]] Status random_bytes(std::span<std::uint8_t> out);

}  // namespace vardok::platform
