#pragma once
// AES-256-GCM (NIST SP 800-38D) with a 12-byte nonce and a 16-byte tag, in place.

#include <array>
#include <cstdint>
#include <span>

#include "core/crypto/kdf.hpp"
#include "core/util/result.hpp"

namespace vardok::crypto {

inline constexpr std::size_t k_gcm_nonce_size = 12;
inline constexpr std::size_t k_gcm_tag_size = 16;

// A cipher keyed once; the key schedule is kept for every message sealed or opened with it.
// Move-only; one thread at a time. The key is wiped with the cipher.
class AesGcm {
  public:
    // Fails only when the crypto library cannot set up AES-256-GCM.
    [[nodiscard]] static Result<AesGcm> create(const Key256& key);

    AesGcm(AesGcm&& other) noexcept;
    AesGcm& operator=(AesGcm&& other) noexcept;
    AesGcm(const AesGcm&) = delete;
    AesGcm& operator=(const AesGcm&) = delete;
    ~AesGcm();

    // Encrypts `data` in place and writes its tag. False when the library refuses.
    [[nodiscard]] bool seal(std::span<const std::uint8_t, k_gcm_nonce_size> nonce,
                            std::span<const std::uint8_t> aad, std::span<std::uint8_t> data,
                            std::span<std::uint8_t, k_gcm_tag_size> tag);

    // Decrypts `data` in place and checks its tag. False when authentication fails (the content of
    // `data` is then garbage and must not be used).
    [[nodiscard]] bool open(std::span<const std::uint8_t, k_gcm_nonce_size> nonce,
                            std::span<const std::uint8_t> aad, std::span<std::uint8_t> data,
                            std::span<const std::uint8_t, k_gcm_tag_size> tag);

    // Decrypts `in` into `out` (same length, not overlapping) and checks the tag. On failure `out`
    // is wiped, so that unauthenticated plaintext never reaches a caller.
    [[nodiscard]] bool open_to(std::span<const std::uint8_t, k_gcm_nonce_size> nonce,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in,
                               std::span<std::uint8_t> out,
                               std::span<const std::uint8_t, k_gcm_tag_size> tag);

  private:
    explicit AesGcm(void* ctx) : m_ctx(ctx) {}
    [[nodiscard]] bool crypt(bool encrypt, std::span<const std::uint8_t, k_gcm_nonce_size> nonce,
                             std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in,
                             std::uint8_t* out);
    [[nodiscard]] bool check_tag(std::span<const std::uint8_t, k_gcm_tag_size> tag);

    void* m_ctx;  // EVP_CIPHER_CTX, kept out of this header
};

}  // namespace vardok::crypto
