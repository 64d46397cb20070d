/*
 * Turns a passphrase and salt into a 256-bit key by filling an Argon2 context and running it once,
 * and clears such keys again. A failed run wipes the key here; on success it passes to the caller,
 * who must wipe it.
 */
#include "core/crypto/kdf.hpp"

#include <argon2.h>
#include <openssl/crypto.h>

namespace vardok::crypto {

Result<Key256> derive_key(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt) {
    Key256 key{};
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = static_cast<std::uint32_t>(key.size());
    // The library reads through these pointers only; its struct just is not const-qualified.
    ctx.pwd = const_cast<std::uint8_t*>(passphrase.data());
    ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = k_kdf_passes;
    ctx.m_cost = k_kdf_memory_kib;
    ctx.lanes = k_kdf_lanes;
    ctx.threads = k_kdf_lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // Compared at full size_t width, because the context's 32-bit length fields would already have
    // narrowed an oversized input.
    if (passphrase.size() > ARGON2_MAX_PWD_LENGTH || salt.size() > ARGON2_MAX_SALT_LENGTH) {
        return fail(argon2_error_message(passphrase.size() > ARGON2_MAX_PWD_LENGTH ? ARGON2_PWD_TOO_LONG
                                                                                   : ARGON2_SALT_TOO_LONG));
    }
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) {
        wipe_key(key);
        return fail(argon2_error_message(rc));
    }
    return key;
}

void wipe_key(Key256& key) {
    // OPENSSL_cleanse, unlike a plain memset, is not dropped as a dead store.
    OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace vardok::crypto
