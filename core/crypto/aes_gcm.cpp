/*
 * Encrypts and decrypts whole messages with AES-256-GCM through one OpenSSL context that is keyed
 * at creation and reused. Each operation first runs crypt, which sets direction and nonce and
 * feeds the additional data and then the message, and afterwards deals with the tag: seal fetches
 * it, the opening methods have check_tag compare it. The context carries state from one step to
 * the next, so an object must finish one message before it starts another. Failures come back as
 * false, with OpenSSL's error queue emptied.
 */
#include "core/crypto/aes_gcm.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <utility>

namespace vardok::crypto {
namespace {

EVP_CIPHER_CTX* ctx_of(void* p) {
    return static_cast<EVP_CIPHER_CTX*>(p);
}

// Fetched once, on first use, and kept for the life of the process. A failed fetch is kept as
// well, so each later create then fails too.
const EVP_CIPHER* aes_256_gcm() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

// OpenSSL's update calls take an int length: longer data goes in pieces.
constexpr std::size_t k_max_piece = 1u << 30;

}  // namespace

Result<AesGcm> AesGcm::create(const Key256& key) {
    const EVP_CIPHER* cipher = aes_256_gcm();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The key is installed here without a nonce. The direction given is only a start value, since
    // crypt sets it anew for each message.
    if (cipher == nullptr || ctx == nullptr ||
        EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, 1) != 1) {
        // Either pointer may be the null one; freeing a null context does nothing.
        EVP_CIPHER_CTX_free(ctx);
        ERR_clear_error();
        return fail("AES-256-GCM is not available");
    }
    return AesGcm(ctx);
}

AesGcm::AesGcm(AesGcm&& other) noexcept : m_ctx(std::exchange(other.m_ctx, nullptr)) {}

AesGcm& AesGcm::operator=(AesGcm&& other) noexcept {
    // Without this test a self-move would free the context and leave the object empty.
    if (this != &other) {
        EVP_CIPHER_CTX_free(ctx_of(m_ctx));
        m_ctx = std::exchange(other.m_ctx, nullptr);
    }
    return *this;
}

AesGcm::~AesGcm() {
    // Freeing the context wipes the key schedule it holds.
    EVP_CIPHER_CTX_free(ctx_of(m_ctx));
}

bool AesGcm::crypt(bool encrypt, std::span<const std::uint8_t, k_gcm_nonce_size> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> in, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = ctx_of(m_ctx);
    // A moved-from object has no context and refuses every message.
    if (ctx == nullptr) {
        return false;
    }
    // The key stays; only the direction and the nonce change (the default GCM nonce is 12 bytes).
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), encrypt ? 1 : 0) != 1) {
        return false;
    }
    int len = 0;
    while (!aad.empty()) {
        const std::size_t piece = std::min(aad.size(), k_max_piece);
        // A null output pointer marks the bytes as additional data: authenticated, not encrypted.
        // GCM needs all of it before the first message byte.
        if (EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(piece)) != 1) {
            return false;
        }
        aad = aad.subspan(piece);
    }
    while (!in.empty()) {
        const std::size_t piece = std::min(in.size(), k_max_piece);
        if (EVP_CipherUpdate(ctx, out, &len, in.data(), static_cast<int>(piece)) != 1) {
            return false;
        }
        in = in.subspan(piece);
        // GCM gives out as many bytes as it takes in, so both sides advance alike: 2.5 GiB go as
        // pieces of 1, 1 and 0.5 GiB.
        out += piece;
    }
    return true;
}

// A nonce must serve for one message only under the same key; a repeat breaks GCM's secrecy and
// its authentication.
bool AesGcm::seal(std::span<const std::uint8_t, k_gcm_nonce_size> nonce, std::span<const std::uint8_t> aad,
                  std::span<std::uint8_t> data, std::span<std::uint8_t, k_gcm_tag_size> tag) {
    if (!crypt(true, nonce, aad, data, data.data())) {
        ERR_clear_error();
        return false;
    }
    EVP_CIPHER_CTX* ctx = ctx_of(m_ctx);
    int len = 0;
    std::uint8_t none[1];
    // The tag exists only after the final call, which itself writes no bytes in GCM; `none` merely
    // gives it a valid pointer.
    if (EVP_CipherFinal_ex(ctx, none, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

// Must follow a successful crypt in the decrypting direction. The expected tag is set first
// because the final call does the comparing.
bool AesGcm::check_tag(std::span<const std::uint8_t, k_gcm_tag_size> tag) {
    EVP_CIPHER_CTX* ctx = ctx_of(m_ctx);
    int len = 0;
    std::uint8_t none[1];
    // The library only reads the tag it is given to compare.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<std::uint8_t*>(tag.data())) != 1 ||
        EVP_CipherFinal_ex(ctx, none, &len) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

bool AesGcm::open(std::span<const std::uint8_t, k_gcm_nonce_size> nonce, std::span<const std::uint8_t> aad,
                  std::span<std::uint8_t> data, std::span<const std::uint8_t, k_gcm_tag_size> tag) {
    if (!crypt(false, nonce, aad, data, data.data())) {
        ERR_clear_error();
        return false;
    }
    return check_tag(tag);
}

bool AesGcm::open_to(std::span<const std::uint8_t, k_gcm_nonce_size> nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                     std::span<const std::uint8_t, k_gcm_tag_size> tag) {
    // Refused before anything is written, so `out` keeps what it held.
    if (out.size() != in.size()) {
        return false;
    }
    if (crypt(false, nonce, aad, in, out.data()) && check_tag(tag)) {
        return true;
    }
    ERR_clear_error();
    if (!out.empty()) {
        // Part of the plaintext may already be there when a step fails. Unlike a plain memset,
        // this wipe is not optimised away.
        OPENSSL_cleanse(out.data(), out.size());
    }
    return false;
}

}  // namespace vardok::crypto
