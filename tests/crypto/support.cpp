/*
 * Supplies the crypto tests with fixed key material, container round trips, sample bytes and file
 * and shell helpers. The salt and passphrase lead to one cached key, from which shared_cipher
 * builds a new cipher for each call; seal_container and open_container both use it, so what one
 * writes the other can read. Failures in the helpers are reported through GoogleTest, against the
 * test that is running.
 */
#include "tests/crypto/support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "core/crypto/digest.hpp"
#include "core/i18n/language.hpp"

namespace vardok::crypto::test {

ContainerSalt test_salt() {
    ContainerSalt salt{};
    // Copies as many bytes as the salt holds, so k_salt_text must never be shorter than
    // ContainerSalt.
    std::memcpy(salt.data(), k_salt_text.data(), salt.size());
    return salt;
}

NoncePrefix test_prefix() {
    return {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07};
}

const Key256& shared_key() {
    // The first caller runs the lambda and later ones get the stored result, even after a failure:
    // the derivation is not tried again. ADD_FAILURE is used because it also works in functions
    // that return a value.
    static const Key256 key = [] {
        auto derived = derive_key(as_bytes(k_passphrase), test_salt());
        if (!derived) {
            ADD_FAILURE() << derived.error();
            return Key256{};
        }
        return *derived;
    }();
    return key;
}

AesGcm shared_cipher() {
    auto cipher = AesGcm::create(shared_key());
    if (!cipher) {
        ADD_FAILURE() << cipher.error();
        // Without a cipher there is nothing to return, so the whole test process ends here.
        std::abort();
    }
    return std::move(*cipher);
}

std::vector<std::uint8_t> seal_container(const std::vector<std::uint8_t>& plain) {
    std::vector<std::uint8_t> out;
    // The output lands in out, which is declared before the writer and so outlives it. finish must
    // follow the last write and precede the return.
    auto writer = encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(out), test_salt(),
                                             test_prefix(), shared_cipher());
    EXPECT_TRUE(writer.has_value());
    EXPECT_TRUE((*writer)->write(plain).has_value());
    EXPECT_TRUE((*writer)->finish().has_value());
    return out;
}

Opened open_container(const std::vector<std::uint8_t>& container, std::size_t read_size) {
    i18n::store_language(i18n::Language::en);
    Opened result;
    auto input = std::make_unique<util::SpanReader>(container);
    auto header = read_container_header(*input);
    if (!header) {
        result.error = header.error();
        return result;
    }
    // The header has already been consumed from input, so the reader takes over the same stream
    // just behind it.
    DecryptReader reader(std::move(input), *header, shared_cipher());
    std::vector<std::uint8_t> buffer(read_size);
    while (true) {
        auto got = reader.read(buffer);
        if (!got) {
            result.error = got.error();
            return result;
        }
        // A count of zero means the end, so read_size must be above zero. On an error, the plain
        // bytes gathered so far are kept.
        if (*got == 0) {
            return result;
        }
        result.plain.insert(result.plain.end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

std::vector<std::uint8_t> sample_data(std::size_t size, std::uint32_t seed) {
    // Words drawn from a small vocabulary with some random bytes in between: compressible, but not
    // so regular that every codec turns it into nothing.
    static constexpr const char* k_words[] = {"backup ", "archive ", "chunk ", "stream ", "vardok ",
                                              "zstd ",   "gzip ",    "tar ",   "key ",    "\n"};
    // The standard fixes this generator's output for a given seed, so the data is the same
    // everywhere. A draw of 700 is divisible by 7 and adds the byte 700 >> 8 = 2; a draw of 100
    // picks word (100 >> 4) % 10 = 6, "gzip ".
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const auto r = rng();
        if (r % 7 == 0) {
            out.push_back(static_cast<std::uint8_t>(r >> 8));
            continue;
        }
        const char* word = k_words[(r >> 4) % std::size(k_words)];
        // The size check cuts the last word short, so the result has exactly size bytes.
        for (const char* p = word; *p != '\0' && out.size() < size; ++p) {
            out.push_back(static_cast<std::uint8_t>(*p));
        }
    }
    return out;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // ASSERT needs a void function and leaves only this one; the calling test carries on.
    ASSERT_TRUE(out.good()) << path;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) {
        if (c == '\'') {
            // A single quote cannot be escaped inside single quotes, so the string is closed, an
            // escaped quote added and the string reopened: a'b becomes 'a'\''b'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace vardok::crypto::test
