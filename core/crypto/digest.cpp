#include "core/crypto/digest.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <utility>

namespace vardok::crypto {
namespace {

// Fetched once: an implicit fetch on every call costs more than hashing a short text.
const EVP_MD* sha256_md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

// The digest functions are documented as infallible; OpenSSL fails only when it has no SHA-256 at
// all or runs out of memory, and nothing sensible can go on after that.
void require(int ok) {
    if (ok != 1) {
        std::abort();
    }
}

}  // namespace

Digest sha256(std::span<const std::uint8_t> data) {
    Digest out{};
    unsigned int len = 0;
    require(EVP_Digest(data.data(), data.size(), out.data(), &len, sha256_md(), nullptr));
    return out;
}

Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Digest out{};
    unsigned int len = 0;
    // A null key pointer means "reuse the previous key" to some OpenSSL paths; an empty key must
    // still be a real (empty) key.
    static const std::uint8_t k_empty = 0;
    // RFC 2104 replaces a key longer than the block by its digest; doing it here keeps any key
    // length within OpenSSL's int-sized key argument.
    Digest long_key{};
    if (key.size() > 64) {
        long_key = sha256(key);
        key = long_key;
    }
    const std::uint8_t* key_ptr = key.empty() ? &k_empty : key.data();
    const std::uint8_t* msg_ptr = message.empty() ? &k_empty : message.data();
    if (HMAC(sha256_md(), key_ptr, static_cast<int>(key.size()), msg_ptr, message.size(), out.data(), &len) ==
        nullptr) {
        std::abort();
    }
    return out;
}

std::string hex_lower(std::span<const std::uint8_t> data) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string out;
    out.resize(data.size() * 2);
    for (std::size_t i = 0; i < data.size(); ++i) {
        out[2 * i] = k_digits[data[i] >> 4];
        out[2 * i + 1] = k_digits[data[i] & 0x0F];
    }
    return out;
}

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
    if (m_ctx == nullptr) {
        std::abort();
    }
    require(EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), sha256_md(), nullptr));
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx));
}

Sha256::Sha256(Sha256&& other) noexcept : m_ctx(std::exchange(other.m_ctx, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    if (this != &other) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx));
        m_ctx = std::exchange(other.m_ctx, nullptr);
    }
    return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) {
    if (m_ctx == nullptr) {
        *this = Sha256();
    }
    if (!data.empty()) {
        require(EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data.data(), data.size()));
    }
}

Digest Sha256::finish() {
    if (m_ctx == nullptr) {
        *this = Sha256();
    }
    auto* ctx = static_cast<EVP_MD_CTX*>(m_ctx);
    Digest out{};
    unsigned int len = 0;
    require(EVP_DigestFinal_ex(ctx, out.data(), &len));
    require(EVP_DigestInit_ex(ctx, sha256_md(), nullptr));
    return out;
}

}  // namespace vardok::crypto
