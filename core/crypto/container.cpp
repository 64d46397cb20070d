/*
 * Seals a byte stream into numbered AES-GCM chunks behind a header and opens such a stream again.
 * Writing collects plaintext in one buffer, and a full buffer is sealed only when more data
 * arrives, so finish() still holds the chunk that gets the last mark. Reading loads one chunk plus
 * one byte to learn whether it is the last, authenticates it, and then serves its plaintext. Both
 * directions build the nonce from the header prefix, a running counter and the last flag, so a
 * chunk opens only at the position and with the mark it was sealed with.
 */
#include "core/crypto/container.hpp"

#include <algorithm>
#include <cstring>

#include "core/crypto/digest.hpp"
#include "core/crypto/kdf.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/random.hpp"

namespace vardok::crypto {
namespace {

constexpr std::array<std::uint8_t, 10> k_magic = {'V', 'A', 'R', 'D', 'O', 'K', 'E', 'N', 'C', '1'};
// The nonce holds the chunk number in four bytes; counting past this value would wrap to 0 and
// repeat nonces under the same key.
constexpr std::uint32_t k_last_chunk_number = 0xFFFF'FFFF;

// Bytes 0..6 take the prefix, 7..10 the counter and 11 the flag. With counter 258 and last false,
// bytes 7..11 are 00 00 01 02 00.
std::array<std::uint8_t, k_gcm_nonce_size> chunk_nonce(const ContainerHeader& header, std::uint32_t counter,
                                                       bool last) {
    std::array<std::uint8_t, k_gcm_nonce_size> nonce{};
    std::memcpy(nonce.data(), header.bytes.data() + 28, k_container_prefix_size);
    nonce[7] = static_cast<std::uint8_t>(counter >> 24);
    nonce[8] = static_cast<std::uint8_t>(counter >> 16);
    nonce[9] = static_cast<std::uint8_t>(counter >> 8);
    nonce[10] = static_cast<std::uint8_t>(counter);
    nonce[11] = last ? 1 : 0;
    return nonce;
}

std::string text_of(std::string_view key) {
    return std::string(t(key));
}

}  // namespace

// The offsets are running sums of the field sizes: 10 + 2 = 12 for the salt, + 16 = 28 for the
// prefix, + 7 = 35 for the exponent. salt(), nonce_prefix(), exponent() and chunk_nonce() repeat
// these numbers, so they must change together.
ContainerHeader ContainerHeader::make(const ContainerSalt& salt, const NoncePrefix& prefix,
                                      std::uint8_t exponent) {
    ContainerHeader header;
    std::memcpy(header.bytes.data(), k_magic.data(), k_magic.size());
    header.bytes[10] = 0;
    header.bytes[11] = 0;
    std::memcpy(header.bytes.data() + 12, salt.data(), salt.size());
    std::memcpy(header.bytes.data() + 28, prefix.data(), prefix.size());
    header.bytes[35] = exponent;
    return header;
}

ContainerSalt ContainerHeader::salt() const {
    ContainerSalt salt{};
    std::memcpy(salt.data(), bytes.data() + 12, salt.size());
    return salt;
}

NoncePrefix ContainerHeader::nonce_prefix() const {
    NoncePrefix prefix{};
    std::memcpy(prefix.data(), bytes.data() + 28, prefix.size());
    return prefix;
}

Result<AesGcm> derive_archive_cipher(std::string_view passphrase, const ContainerSalt& salt) {
    auto key = derive_key(as_bytes(passphrase), salt);
    if (!key) {
        return fail(std::move(key).error());
    }
    auto cipher = AesGcm::create(*key);
    // Placed before the result is looked at, so the raw key is wiped whether or not create()
    // succeeded.
    wipe_key(*key);
    return cipher;
}

// --- writing -----------------------------------------------------------------------------------

EncryptWriter::EncryptWriter(std::unique_ptr<util::Writer> output, const ContainerHeader& header,
                             AesGcm cipher, std::uint32_t counter)
    : m_output(std::move(output)),
      m_cipher(std::move(cipher)),
      m_header(header),
      m_buffer((std::size_t{1} << k_container_exponent) + k_gcm_tag_size),
      m_counter(counter) {}

EncryptWriter::~EncryptWriter() {
    std::fill(m_buffer.begin(), m_buffer.end(), std::uint8_t{0});
}

Result<std::unique_ptr<EncryptWriter>> encrypt_writer_with_cipher(std::unique_ptr<util::Writer> output,
                                                                  const ContainerSalt& salt,
                                                                  const NoncePrefix& prefix, AesGcm cipher,
                                                                  std::uint32_t first_chunk) {
    // The exponent stays at its default because EncryptWriter cuts its chunks by
    // k_container_exponent; a header naming another size would make the reader split the stream in
    // the wrong places.
    const ContainerHeader header = ContainerHeader::make(salt, prefix);
    VARDOK_TRY(output->write(header.bytes));
    // The constructor is private and open only to this friend function, so std::make_unique could
    // not call it.
    return std::unique_ptr<EncryptWriter>(
        new EncryptWriter(std::move(output), header, std::move(cipher), first_chunk));
}

Result<std::unique_ptr<EncryptWriter>> encrypt_writer_new(std::unique_ptr<util::Writer> output,
                                                          std::string_view passphrase) {
    // One draw of 23 bytes: the first 16 become the salt, the other 7 the nonce prefix.
    std::array<std::uint8_t, k_container_salt_size + k_container_prefix_size> random{};
    VARDOK_TRY(platform::random_bytes(random));
    ContainerSalt salt{};
    NoncePrefix prefix{};
    std::memcpy(salt.data(), random.data(), salt.size());
    std::memcpy(prefix.data(), random.data() + salt.size(), prefix.size());
    // Derived before the header is written, so a failed derivation leaves the output untouched.
    auto cipher = derive_archive_cipher(passphrase, salt);
    if (!cipher) {
        return fail(std::move(cipher).error());
    }
    return encrypt_writer_with_cipher(std::move(output), salt, prefix, std::move(*cipher));
}

Result<std::size_t> EncryptWriter::write_some(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return 0;
    }
    if (m_finished) {
        return fail("write after the end of the encrypted stream");
    }
    const std::size_t chunk = std::size_t{1} << k_container_exponent;
    // After exactly 1 MiB the buffer stays full and finish() seals it as the last chunk; one byte
    // more seals it here with flag 0 and starts the next chunk.
    if (m_filled == chunk) {
        VARDOK_TRY(encrypt_chunk(false));
    }
    // At least 1 here, since a full buffer was just emptied and data is not empty; the loop in
    // write() relies on that to end.
    const std::size_t n = std::min(chunk - m_filled, data.size());
    std::memcpy(m_buffer.data() + m_filled, data.data(), n);
    m_filled += n;
    return n;
}

Status EncryptWriter::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        auto took = write_some(data);
        if (!took) {
            return fail(std::move(took).error());
        }
        data = data.subspan(*took);
    }
    return ok();
}

Status EncryptWriter::encrypt_chunk(bool last) {
    const auto nonce = chunk_nonce(m_header, m_counter, last);
    const std::span<std::uint8_t> plain(m_buffer.data(), m_filled);
    // The tag lies directly behind the ciphertext so that both go out in one write; the buffer has
    // k_gcm_tag_size spare bytes for a full chunk.
    const std::span<std::uint8_t, k_gcm_tag_size> tag(m_buffer.data() + m_filled, k_gcm_tag_size);
    if (!m_cipher.seal(nonce, m_header.bytes, plain, tag)) {
        return fail("encrypt");
    }
    VARDOK_TRY(m_output->write(std::span<const std::uint8_t>(m_buffer.data(), m_filled + k_gcm_tag_size)));
    m_filled = 0;
    if (m_counter == k_last_chunk_number) {
        return fail("too many chunks");
    }
    ++m_counter;
    return ok();
}

Status EncryptWriter::finish() {
    if (m_finished) {
        return fail("the encrypted stream is already finished");
    }
    // Set before sealing, so that a finish() that failed cannot be called again and seal a second
    // time under the same nonce.
    m_finished = true;
    VARDOK_TRY(encrypt_chunk(true));
    return m_output->finish();
}

// --- reading -----------------------------------------------------------------------------------

Result<ContainerHeader> read_container_header(util::Reader& input) {
    ContainerHeader header;
    auto got = util::read_full(input, header.bytes);
    if (!got) {
        return fail(std::move(got).error());
    }
    if (*got < k_container_header_size ||
        std::memcmp(header.bytes.data(), k_magic.data(), k_magic.size()) != 0 || header.bytes[10] != 0 ||
        header.bytes[11] != 0) {
        return fail(text_of("crypto.not_encrypted"));
    }
    // Nothing has authenticated the header yet, and the exponent decides the size of the reader's
    // buffer: 12 gives 4 KiB, 26 gives 64 MiB.
    if (header.exponent() < k_container_min_exponent || header.exponent() > k_container_max_exponent) {
        return fail(text_of("crypto.corrupt"));
    }
    return header;
}

DecryptReader::DecryptReader(std::unique_ptr<util::Reader> input, const ContainerHeader& header,
                             AesGcm cipher)
    : m_input(std::move(input)),
      m_cipher(std::move(cipher)),
      m_header(header),
      // The exponent was checked to be at most 26 (64 MiB) before anything is allocated from it.
      m_chunk_size(std::size_t{1} << std::min(header.exponent(), k_container_max_exponent)),
      m_work(m_chunk_size + k_gcm_tag_size + 1) {}

DecryptReader::~DecryptReader() {
    std::fill(m_work.begin(), m_work.end(), std::uint8_t{0});
}

Result<std::unique_ptr<DecryptReader>> decrypt_reader_open(std::unique_ptr<util::Reader> input,
                                                           std::string_view passphrase) {
    auto header = read_container_header(*input);
    if (!header) {
        return fail(std::move(header).error());
    }
    // A wrong passphrase still yields a cipher here; it shows only when read() opens the first
    // chunk.
    auto cipher = derive_archive_cipher(passphrase, header->salt());
    if (!cipher) {
        return fail(std::move(cipher).error());
    }
    return std::make_unique<DecryptReader>(std::move(input), *header, std::move(*cipher));
}

Result<DecryptReader::Loaded> DecryptReader::load_chunk() {
    const std::size_t full = m_chunk_size + k_gcm_tag_size;
    std::size_t got = 0;
    // The byte read ahead last time is the first byte of this chunk, so it goes to the front and
    // counts as already read.
    if (m_look_ahead) {
        m_work[0] = *m_look_ahead;
        m_look_ahead.reset();
        got = 1;
    }
    // One byte beyond a full chunk is asked for as well: only its presence tells whether another
    // chunk follows (the same as reading the chunk and then one more byte).
    auto more = util::read_full(*m_input, std::span(m_work).subspan(got, full + 1 - got));
    if (!more) {
        return fail(std::move(more).error());
    }
    got += *more;
    Loaded chunk{got, true};
    // With 4 KiB chunks, full is 4112: 4113 bytes mean that another chunk follows, 4112 or fewer
    // that this is the last. A file cut at a chunk boundary therefore gets flag 1 here and fails
    // to authenticate in open_chunk().
    if (got == full + 1) {
        m_look_ahead = m_work[full];
        chunk = {full, false};
    }
    if (chunk.stored < k_gcm_tag_size) {
        return fail(text_of("crypto.truncated"));
    }
    return chunk;
}

Status DecryptReader::open_chunk(const Loaded& chunk, std::span<std::uint8_t> out) {
    const std::size_t plain = chunk.stored - k_gcm_tag_size;
    const auto nonce = chunk_nonce(m_header, m_counter, chunk.last);
    const std::span<const std::uint8_t, k_gcm_tag_size> tag(m_work.data() + plain, k_gcm_tag_size);
    // Opening into another buffer needs room for the whole plaintext in out, which read() checks
    // before it passes the caller's buffer.
    const bool opened =
        out.data() == m_work.data()
            ? m_cipher.open(nonce, m_header.bytes, std::span(m_work.data(), plain), tag)
            : m_cipher.open_to(nonce, m_header.bytes, std::span(m_work.data(), plain), out.first(plain), tag);
    if (!opened) {
        return fail(text_of(m_counter == 0 ? "crypto.wrong_key" : "crypto.corrupt"));
    }
    // No writer numbers a chunk past the last chunk number; a file that claims more is damaged
    // rather than a reason to reuse a nonce.
    if (!chunk.last && m_counter == k_last_chunk_number) {
        return fail(text_of("crypto.corrupt"));
    }
    ++m_counter;
    // Reached only after the chunk has authenticated, so the end of the plaintext is reported on
    // the strength of a verified last mark.
    m_done = chunk.last;
    return ok();
}

Result<std::size_t> DecryptReader::read(std::span<std::uint8_t> out) {
    while (true) {
        if (m_pos < m_plain && !out.empty()) {
            const std::size_t n = std::min(out.size(), m_plain - m_pos);
            std::memcpy(out.data(), m_work.data() + m_pos, n);
            m_pos += n;
            return n;
        }
        // An empty out also gives 0, without loading a chunk, so that 0 does not mean the end.
        if (m_done || out.empty()) {
            return 0;
        }
        // Cleared before loading, so that a chunk that fails to load or open leaves no bytes to
        // hand out.
        m_plain = 0;
        m_pos = 0;
        auto chunk = load_chunk();
        if (!chunk) {
            return fail(std::move(chunk).error());
        }
        const std::size_t plain = chunk->stored - k_gcm_tag_size;
        // A 1 MiB chunk goes straight into an out of 1 MiB or more; with 64 KiB it is opened in
        // m_work and served over 16 reads. An empty last chunk also takes the m_work path: it is
        // authenticated, and the next turn of the loop returns 0 through m_done.
        if (out.size() >= plain && plain > 0) {
            VARDOK_TRY(open_chunk(*chunk, out));
            return plain;
        }
        VARDOK_TRY(open_chunk(*chunk, m_work));
        m_plain = plain;
    }
}

}  // namespace vardok::crypto
