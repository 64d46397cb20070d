/*
 * Checks that an archive file, opened with a codec and an encryption flag, yields the bytes that
 * went in, whether the zstd and gzip programs or the project's own writers made it. write_chain
 * stacks writers over a file, and read_archive opens the file again and collects plaintext and
 * error text in a ReadBack. Each test keeps its files in the fixture's temporary directory. Error
 * texts are compared word for word, so the fixture selects English before each test body runs.
 */
#include "core/archive/archive_reader.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/crypto/compression.hpp"
#include "core/crypto/container.hpp"
#include "core/i18n/language.hpp"
#include "tests/crypto/support.hpp"

namespace vardok::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto::test::quoted;
using crypto::test::run;
using crypto::test::sample_data;
using vardok::test::TempDir;

// An empty error means that opening and reading both succeeded. On a failed read, plain is not
// cleared, so check error before trusting an incomplete plain.
struct ReadBack {
    Bytes plain;
    std::string error;
};

ReadBack read_archive(const std::filesystem::path& path, Codec codec, bool encrypted,
                      const std::optional<std::string>& passphrase) {
    ReadBack r;
    auto reader = open_archive_reader(path, path.filename().string(), codec, encrypted, passphrase);
    if (!reader) {
        r.error = reader.error();
        return r;
    }
    // 64u << 20 is 67,108,864, well above the largest sample used here, 2,500,000 bytes.
    auto done = util::read_to_end(**reader, r.plain, 64u << 20);
    if (!done) {
        r.error = done.error();
    }
    return r;
}

// Writes `plain` through the archive writer's chain: encoder -> (container) -> 1 MiB buffer -> file.
void write_chain(const std::filesystem::path& path, const Bytes& plain, Codec codec,
                 const std::optional<std::string>& passphrase) {
    auto file = util::create_buffered_file_writer(path);
    // A fatal assertion in a helper only leaves the helper: the calling test goes on and then
    // fails on what it reads back.
    ASSERT_TRUE(file.has_value()) << file.error();
    // sink is the outermost writer built so far. Each new layer takes ownership of it, so it must
    // be reassigned before anything else uses it.
    std::unique_ptr<util::Writer> sink = std::move(*file);
    // The container goes in before the encoder, which puts it underneath: data is compressed first
    // and the compressed bytes are encrypted. Swapping the two steps would give a file that the
    // reader cannot undo in its own order.
    if (passphrase) {
        auto container = crypto::encrypt_writer_new(std::move(sink), *passphrase);
        ASSERT_TRUE(container.has_value()) << container.error();
        sink = std::move(*container);
    }
    std::unique_ptr<util::Writer> top;
    switch (codec) {
        case Codec::zstd: {
            auto e = crypto::zstd_encoder_new(std::move(sink), {3, 2, true});
            ASSERT_TRUE(e.has_value());
            top = std::move(*e);
            break;
        }
        case Codec::gzip: {
            auto e = crypto::gzip_encoder_new(std::move(sink), 6);
            ASSERT_TRUE(e.has_value());
            top = std::move(*e);
            break;
        }
        // Without a codec, top is the container itself, or the bare file writer when there is no
        // passphrase.
        case Codec::none:
            top = std::move(sink);
            break;
    }
    ASSERT_TRUE(top->write(plain).has_value());
    // This is the only finish call in the chain, so the layers below rely on it being passed down
    // to them.
    ASSERT_TRUE(top->finish().has_value());
}

class ArchiveReader : public ::testing::Test {
  protected:
    void SetUp() override { i18n::store_language(i18n::Language::en); }
    TempDir dir;
};

TEST_F(ArchiveReader, ReadsWhatTheProgramsWrote) {
    const Bytes plain = sample_data(1'500'000, 3);
    const auto input = dir.path() / "plain.tar";
    crypto::test::write_file(input, plain);
    ASSERT_EQ(run("zstd -q -6 -T2 -c " + quoted(input) + " > " + quoted(dir.path() / "a.tar.zst")), 0);
    ASSERT_EQ(run("gzip -c " + quoted(input) + " > " + quoted(dir.path() / "a.tar.gz")), 0);
    // Only the bytes are compared: a failed open would leave plain empty, which cannot equal
    // 1,500,000 bytes.
    EXPECT_EQ(read_archive(dir.path() / "a.tar.zst", Codec::zstd, false, std::nullopt).plain, plain);
    EXPECT_EQ(read_archive(dir.path() / "a.tar.gz", Codec::gzip, false, std::nullopt).plain, plain);
    EXPECT_EQ(read_archive(input, Codec::none, false, std::nullopt).plain, plain);
}

TEST_F(ArchiveReader, EncryptedChainsRoundTrip) {
    // One derivation to write and one to read each archive.
    const Bytes plain = sample_data(2'500'000, 4);
    const std::string passphrase(crypto::test::k_passphrase);
    for (const Codec codec : {Codec::zstd, Codec::none}) {
        const auto path = dir.path() / fmt::format("web-20240305-021500{}.enc", codec_extension(codec));
        write_chain(path, plain, codec, passphrase);
        const ReadBack back = read_archive(path, codec, true, passphrase);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.plain, plain);
    }
}

TEST_F(ArchiveReader, UnencryptedChainsRoundTrip) {
    const Bytes plain = sample_data(2'500'000, 5);
    for (const Codec codec : {Codec::zstd, Codec::gzip, Codec::none}) {
        const auto path = dir.path() / fmt::format("web-20240305-021500{}", codec_extension(codec));
        write_chain(path, plain, codec, std::nullopt);
        const ReadBack back = read_archive(path, codec, false, std::nullopt);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.plain, plain);
        // A file cut short is an error at the end, not a shorter archive (an uncompressed tar
        // stream has no end of its own: the tar reader finds that out).
        if (codec != Codec::none) {
            auto bytes = crypto::test::read_file(path);
            // Three bytes is less than either format's closing field. In zstd it leaves one byte
            // of the 4-byte checksum, in gzip five of the 8-byte trailer, so all compressed data
            // is still there and only the missing end can give the cut away.
            bytes.resize(bytes.size() - 3);
            crypto::test::write_file(path, bytes);
            EXPECT_NE(read_archive(path, codec, false, std::nullopt).error, "");
        }
    }
}

TEST_F(ArchiveReader, EncryptedWithoutPassphraseNamesTheFile) {
    // A hundred zero bytes are no valid container, yet the expected error is about the key: the
    // missing passphrase has to be noticed before the content is judged.
    crypto::test::write_file(dir.path() / "web-20240305-021500.tar.zst.enc", Bytes(100, 0));
    auto listed = list_snapshots(dir.path(), "web");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    const auto reader = open_archive_reader(listed->front(), std::nullopt);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error(),
              "web-20240305-021500.tar.zst.enc is encrypted; encryption_key_file is required");
}

TEST_F(ArchiveReader, ListedSnapshotsOpenByTheirNames) {
    const Bytes plain = sample_data(300'000, 6);
    write_chain(dir.path() / "web-20240305-021500.tar.gz", plain, Codec::gzip, std::nullopt);
    write_chain(dir.path() / "web-20240306-021500.diff.tar", plain, Codec::none, std::nullopt);
    auto listed = list_snapshots(dir.path(), "web");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    // Both files hold the same plaintext, so the loop does not depend on the order of the listing.
    // No codec is passed here: it has to come from the listed snapshot.
    for (const auto& snapshot : *listed) {
        auto reader = open_archive_reader(snapshot, std::nullopt);
        ASSERT_TRUE(reader.has_value()) << reader.error();
        Bytes back;
        ASSERT_TRUE(util::read_to_end(**reader, back, 1u << 20).has_value()) << snapshot.name;
        EXPECT_EQ(back, plain) << snapshot.name;
    }
}

TEST_F(ArchiveReader, MissingFileFailsBeforeTheKeyIsAskedFor) {
    const auto path = dir.path() / "web-20240305-021500.tar.zst.enc";
    // Both rounds expect the same text, which holds only if the file is opened before a missing
    // passphrase is complained about.
    for (const bool with_key : {false, true}) {
        const ReadBack r =
            read_archive(path, Codec::zstd, true,
                         with_key ? std::optional<std::string>("some passphrase!") : std::nullopt);
        EXPECT_EQ(r.error, path.string() + ": No such file or directory (os error 2)");
    }
}

TEST_F(ArchiveReader, PlainArchiveUnderAnEncryptedNameIsNotEncrypted) {
    const auto plain_path = dir.path() / "web-20240305-021500.tar.zst";
    write_chain(plain_path, sample_data(10'000), Codec::zstd, std::nullopt);
    const auto enc_path = dir.path() / "web-20240305-021500.tar.zst.enc";
    std::filesystem::copy_file(plain_path, enc_path);
    // The copy starts with a zstd frame instead of the container's magic, so the answer is about
    // the file type and not about a wrong passphrase.
    const ReadBack r = read_archive(enc_path, Codec::zstd, true, std::string("some passphrase!"));
    EXPECT_EQ(r.error, "the file is not an encrypted Vardok archive");
}

}  // namespace
}  // namespace vardok::archive
