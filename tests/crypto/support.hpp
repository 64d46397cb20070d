#pragma once
// Shared pieces of the crypto tests: one derived key for all container tests (each derivation
// costs some 0.3 s and 64 MiB), scratch folders, test data and the external programs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/container.hpp"
#include "core/crypto/kdf.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::crypto::test {

inline constexpr std::string_view k_passphrase = "correct horse battery staple";
inline constexpr std::string_view k_salt_text = "vardok-test-salt";  // 16 bytes

[[nodiscard]] ContainerSalt test_salt();
[[nodiscard]] NoncePrefix test_prefix();

// Argon2id of k_passphrase with test_salt(), derived once per process.
[[nodiscard]] const Key256& shared_key();
[[nodiscard]] AesGcm shared_cipher();

// A container of `plain` made with the shared key (salt test_salt(), prefix test_prefix()).
[[nodiscard]] std::vector<std::uint8_t> seal_container(const std::vector<std::uint8_t>& plain);

struct Opened {
    std::vector<std::uint8_t> plain;  // what was delivered before the end or the error
    std::string error;                // empty when the whole container was read
};

// Reads a container (whose salt is test_salt(), or altered) with the shared key, `read_size` bytes
// at a time (reads of a whole chunk or more are decrypted straight into the caller's buffer).
[[nodiscard]] Opened open_container(const std::vector<std::uint8_t>& container,
                                    std::size_t read_size = 100'000);

// Deterministic, compressible test bytes.
[[nodiscard]] std::vector<std::uint8_t> sample_data(std::size_t size, std::uint32_t seed = 1);

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& data);
[[nodiscard]] std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// Runs a shell command; returns its exit status (0 for success).
[[nodiscard]] int run(const std::string& command);

// Single-quotes a path for the shell.
[[nodiscard]] std::string quoted(const std::filesystem::path& path);

}  // namespace vardok::crypto::test
