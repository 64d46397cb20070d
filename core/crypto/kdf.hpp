#pragma once
// Key derivation: Argon2id (RFC 9106, version 0x13) with the fixed cost of this system's keys:
// 65,536 KiB of memory, 3 passes, 1 lane, 32 bytes of output, no secret and no associated data.
// Archives (the encrypted container) and repositories (the master key) both derive through here.
//
// One derivation takes some 0.3 s and 64 MiB on the calling thread; derive once per container or
// repository opened, never per chunk.

#include <array>
#include <cstdint>
#include <span>

#include "core/util/result.hpp"

namespace vardok::crypto {

// A 256-bit key. Callers wipe it (wipe_key) when done with it.
using Key256 = std::array<std::uint8_t, 32>;

inline constexpr std::uint32_t k_kdf_memory_kib = 65'536;
inline constexpr std::uint32_t k_kdf_passes = 3;
inline constexpr std::uint32_t k_kdf_lanes = 1;

// Argon2id of `passphrase` (the passphrase text's UTF-8 bytes) with `salt`. Fails with the Argon2
// library's own text, for example for a salt shorter than 8 bytes.
[[nodiscard]] Result<Key256> derive_key(std::span<const std::uint8_t> passphrase,
                                        std::span<const std::uint8_t> salt);

// Overwrites key material so that it does not linger in freed memory.
void wipe_key(Key256& key);

}  // namespace vardok::crypto
