#pragma once
// The encrypted stream container: an archive stream (the tar data after compression) cut into
// chunks, each encrypted and authenticated with AES-256-GCM, so that archives of any size are
// encrypted and decrypted as streams, one chunk in memory at a time.
//
// Layout, all fields back to back:
//
//   container := header chunk+
//   header    := magic[10] reserved[2] salt[16] nonce_prefix[7] exponent[1]        ; 36 bytes
//     magic        = "VARDOKENC1"
//     reserved     = 00 00
//     salt         = random, new per container; the Argon2id salt of the key (kdf.hpp)
//     nonce_prefix = random, new per container
//     exponent     = n, plaintext chunk size 2^n; written as 20 (1 MiB), read when 12..26
//   chunk     := ciphertext[p] tag[16]
//     every chunk but the last holds exactly 2^n plaintext bytes; the last holds 1..2^n, or 0 only
//     when the whole stream is empty (a 52-byte container). A stream that is an exact multiple of
//     2^n ends with a full chunk carrying the last mark; no empty chunk follows.
//   nonce(i)  := nonce_prefix[7] i:u32 big-endian flag[1]      ; flag 1 for the last chunk, else 0
//   aad       := the 36 header bytes as stored
//
// The last mark catches a file cut at a chunk boundary; the chunk number in the nonce catches
// reordered, repeated and dropped chunks; the header as associated data catches an altered salt,
// prefix or exponent at the first chunk.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/crypto/aes_gcm.hpp"
#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::crypto {

inline constexpr std::size_t k_container_header_size = 36;
inline constexpr std::size_t k_container_salt_size = 16;
inline constexpr std::size_t k_container_prefix_size = 7;
inline constexpr std::uint8_t k_container_exponent = 20;
inline constexpr std::uint8_t k_container_min_exponent = 12;
inline constexpr std::uint8_t k_container_max_exponent = 26;

using ContainerSalt = std::array<std::uint8_t, k_container_salt_size>;
using NoncePrefix = std::array<std::uint8_t, k_container_prefix_size>;

// The 36 header bytes and their fields.
struct ContainerHeader {
    std::array<std::uint8_t, k_container_header_size> bytes{};

    [[nodiscard]] static ContainerHeader make(const ContainerSalt& salt, const NoncePrefix& prefix,
                                              std::uint8_t exponent = k_container_exponent);
    [[nodiscard]] ContainerSalt salt() const;
    [[nodiscard]] NoncePrefix nonce_prefix() const;
    [[nodiscard]] std::uint8_t exponent() const { return bytes[35]; }
};

// The cipher of a container: Argon2id of the passphrase's UTF-8 bytes with the header's salt.
// Fails with the derivation's own text.
[[nodiscard]] Result<AesGcm> derive_archive_cipher(std::string_view passphrase, const ContainerSalt& salt);

// Writes one container. Owns its output (normally a 1 MiB buffered file writer).
// write() takes everything (the chunk buffer is encrypted each time it is full and more data
// arrives); finish() encrypts the last chunk, marked last even when empty, and finishes the output.
// Errors of its own: "encrypt" (the cipher refused a chunk) and "too many chunks" (the chunk number
// would pass 4,294,967,295). After any error the container is unusable and the caller deletes the
// file. Dropping a writer that was not finished leaves a container without a last chunk, which every
// reader rejects. One thread at a time.
class EncryptWriter final : public util::Writer {
  public:
    [[nodiscard]] Status write(std::span<const std::uint8_t> data) override;
    [[nodiscard]] Status finish() override;

    // Takes at most the free room of the current chunk and returns how much it took (0 for empty
    // data); write() loops over this.
    [[nodiscard]] Result<std::size_t> write_some(std::span<const std::uint8_t> data);

    // Encrypts the buffered plaintext (possibly empty) as the next chunk and writes it out.
    [[nodiscard]] Status encrypt_chunk(bool last);

    ~EncryptWriter() override;

  private:
    friend Result<std::unique_ptr<EncryptWriter>> encrypt_writer_with_cipher(std::unique_ptr<util::Writer>,
                                                                             const ContainerSalt&,
                                                                             const NoncePrefix&, AesGcm,
                                                                             std::uint32_t);
    EncryptWriter(std::unique_ptr<util::Writer> output, const ContainerHeader& header, AesGcm cipher,
                  std::uint32_t counter);

    std::unique_ptr<util::Writer> m_output;
    AesGcm m_cipher;
    ContainerHeader m_header;
    std::vector<std::uint8_t> m_buffer;  // plaintext, then ciphertext and tag in place
    std::size_t m_filled = 0;
    std::uint32_t m_counter;
    bool m_finished = false;
};

// Starts a container on an empty output: draws a random salt and nonce prefix, places the header
// at the start of the output and derives the cipher. Fails with the random source's or the
// derivation's text.
[[nodiscard]] Result<std::unique_ptr<EncryptWriter>> encrypt_writer_new(std::unique_ptr<util::Writer> output,
                                                                        std::string_view passphrase);

// Starts a container with a given salt, prefix and cipher already derived from that salt.
// `first_chunk` is 0 for every real container; other values exist for testing the chunk limit.
[[nodiscard]] Result<std::unique_ptr<EncryptWriter>> encrypt_writer_with_cipher(
    std::unique_ptr<util::Writer> output, const ContainerSalt& salt, const NoncePrefix& prefix, AesGcm cipher,
    std::uint32_t first_chunk = 0);

// Reads the header of a container: `crypto.not_encrypted` when fewer than 36 bytes come, the magic
// differs or a reserved byte is not 0; `crypto.corrupt` when the exponent is outside 12..26; a read
// error as its text.
[[nodiscard]] Result<ContainerHeader> read_container_header(util::Reader& input);

// Reads one container's plaintext. Owns its input (normally a 1 MiB buffered file reader),
// positioned after the header. Each chunk is authenticated before any of its bytes is handed out.
// Errors (texts of the current language): `crypto.truncated` (fewer than 16 bytes where a chunk
// should be), `crypto.wrong_key` (the first chunk fails: a wrong passphrase looks exactly like
// this), `crypto.corrupt` (a later chunk fails); errors of the input pass unchanged. Reads after the
// last chunk return 0. After an error the reader is not read again. One thread at a time.
class DecryptReader final : public util::Reader {
  public:
    DecryptReader(std::unique_ptr<util::Reader> input, const ContainerHeader& header, AesGcm cipher);

    // decrypt_reader_read: 0 means end of the plaintext.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

    ~DecryptReader() override;

  private:
    struct Loaded {
        std::size_t stored;  // ciphertext and tag bytes in m_work
        bool last;
    };
    // Reads the next chunk into m_work and finds out whether it is the last one.
    [[nodiscard]] Result<Loaded> load_chunk();
    // Authenticates and decrypts the loaded chunk into `out` (m_work itself, or the caller's buffer
    // when that can take the whole chunk: one copy less for large reads).
    [[nodiscard]] Status open_chunk(const Loaded& chunk, std::span<std::uint8_t> out);

    std::unique_ptr<util::Reader> m_input;
    AesGcm m_cipher;
    ContainerHeader m_header;
    std::size_t m_chunk_size;
    std::vector<std::uint8_t> m_work;  // ciphertext, tag and one byte of look-ahead; plaintext after opening
    std::size_t m_pos = 0;             // plaintext handed out so far
    std::size_t m_plain = 0;           // plaintext bytes in m_work
    std::uint32_t m_counter = 0;
    std::optional<std::uint8_t> m_look_ahead;
    bool m_done = false;
};

// Opens a container on `input`: reads and checks the header, derives the cipher from the passphrase
// and returns the reader.
[[nodiscard]] Result<std::unique_ptr<DecryptReader>> decrypt_reader_open(std::unique_ptr<util::Reader> input,
                                                                         std::string_view passphrase);

}  // namespace vardok::crypto
