/*
 * Builds the reading chain from the inside out: the buffered file first, then decryption, then
 * decompression. Each stage takes ownership of the one before it, so the reader handed back is the
 * single owner of everything below. The snapshot overload passes its fields to the other one.
 */
#include "core/archive/archive_reader.hpp"

#include "core/crypto/compression.hpp"
#include "core/crypto/container.hpp"
#include "core/i18n/catalogue.hpp"

namespace vardok::archive {

Result<std::unique_ptr<util::Reader>> open_archive_reader(const std::filesystem::path& path,
                                                          std::string_view name, Codec codec, bool encrypted,
                                                          const std::optional<std::string>& passphrase) {
    auto file = util::open_buffered_file_reader(path);
    if (!file) {
        return fail(std::move(file).error());
    }
    std::unique_ptr<util::Reader> stream = std::move(*file);
    // The flag decides, not the passphrase: a passphrase given for an unencrypted archive is
    // ignored.
    if (encrypted) {
        if (!passphrase) {
            return fail(tf("crypto.key_required", {{"name", name}}));
        }
        // Decryption sits next to the file because the writer compresses first and encrypts the
        // result; the decoder below must see decrypted bytes.
        auto container = crypto::decrypt_reader_open(std::move(stream), *passphrase);
        if (!container) {
            return fail(std::move(container).error());
        }
        stream = std::move(*container);
    }
    switch (codec) {
        case Codec::zstd:
            return crypto::zstd_decoder_new(std::move(stream));
        case Codec::gzip:
            return crypto::gzip_decoder_new(std::move(stream));
        // Without compression the stream is already the tar data and is returned as it stands.
        case Codec::none:
            break;
    }
    return stream;
}

Result<std::unique_ptr<util::Reader>> open_archive_reader(const SnapshotFile& snapshot,
                                                          const std::optional<std::string>& passphrase) {
    return open_archive_reader(snapshot.path, snapshot.name, snapshot.codec, snapshot.encrypted, passphrase);
}

}  // namespace vardok::archive
