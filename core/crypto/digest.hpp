#pragma once
// SHA-256, HMAC-SHA256 and the lower-case hexadecimal text in which every digest is stored and
// compared (manifests, indexes, chunk ids, file names). None of these can fail; all are re-entrant.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vardok::crypto {

using Digest = std::array<std::uint8_t, 32>;

// Bytes of a text, for the functions below.
[[nodiscard]] inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// SHA-256 (FIPS 180-4) of `data`.
[[nodiscard]] Digest sha256(std::span<const std::uint8_t> data);

// HMAC (RFC 2104) over SHA-256. Any key length is accepted, the empty key included.
[[nodiscard]] Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// Two lower-case hexadecimal digits per byte, high nibble first; empty input gives empty text.
[[nodiscard]] std::string hex_lower(std::span<const std::uint8_t> data);

// Incremental SHA-256 for data that arrives in pieces (a file hashed while it is written into an
// archive). Move-only; one thread at a time.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> data);

    // The digest of everything given so far; the hasher starts over afterwards.
    [[nodiscard]] Digest finish();

  private:
    void* m_ctx;  // EVP_MD_CTX, kept out of this header
};

}  // namespace vardok::crypto
