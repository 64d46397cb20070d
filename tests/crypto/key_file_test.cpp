/*
 * Checks how a passphrase or another secret is taken from the first line of a file, and the exact
 * error texts when that fails. Each test writes bytes into its own TempDir, calls read_key_file or
 * read_secret_file, and compares the value or the message. The key file tests cover a minimum
 * length counted in characters and leave blanks alone; the secret file test expects trimming and
 * accepts an empty result.
 */
#include "core/crypto/key_file.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/i18n/language.hpp"
#include "tests/crypto/support.hpp"

namespace vardok::crypto {
namespace {

using vardok::test::TempDir;

// Copies by the view's length, so zero bytes inside a std::string would survive, while a bare
// literal ends at its first zero.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

class KeyFile : public ::testing::Test {
  protected:
    // The expected messages are English, so the language is set before each test, whatever an
    // earlier one left behind.
    void SetUp() override { i18n::store_language(i18n::Language::en); }
    TempDir dir;
};

TEST_F(KeyFile, FirstLineRules) {
    struct Case {
        const char* name;
        std::string content;
        std::optional<std::string> passphrase;  // none: too short
    };
    // Kept as a separate string because a hex escape swallows the hex digits after it: the letters
    // a to f written straight after \xBF would join the escape.
    const std::string bom = "\xEF\xBB\xBF";
    // The limit applies after the line end is removed. Ten letters and two spaces make 12 and
    // pass, while six Cyrillic letters fill 12 bytes but count as 6 and fail.
    const std::vector<Case> cases = {
        {"12 letters, CR LF", "abcdefghijkl\r\nsecond line", "abcdefghijkl"},
        {"11 letters", "abcdefghijk\n", std::nullopt},
        {"no line end", "abcdefghijkl", "abcdefghijkl"},
        {"12 Cyrillic letters are 24 bytes", "абвгдеёжзийк\n", "абвгдеёжзийк"},
        {"6 characters in 12 bytes", "абвгде", std::nullopt},
        {"empty file", "", std::nullopt},
        {"empty first line, long second", "\nthis second line is long enough\n", std::nullopt},
        {"trailing spaces stay and count", "abcdefghij  \n", "abcdefghij  "},
        {"leading tab stays", "\tabcdefghijk\n", "\tabcdefghijk"},
        {"two carriage returns both go", "abcdefghijkl\r\r\n", "abcdefghijkl"},
        {"carriage returns at the end of a file", "abcdefghijkl\r\r", "abcdefghijkl"},
        {"byte-order mark stays and counts", bom + "abcdefghijk\n", bom + "abcdefghijk"},
        {"byte-order mark alone does not make 12", bom + "abcdefghij\n", std::nullopt},
        {"a lone CR is not a line end", "abcdef\rghijkl\n", "abcdef\rghijkl"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "key";
        test::write_file(path, bytes_of(c.content));
        const auto got = read_key_file(path);
        if (c.passphrase) {
            // ASSERT stops the test before *got is read without a value. The streamed got.error()
            // is evaluated only when the assertion fails.
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
            EXPECT_EQ(*got, *c.passphrase) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error(),
                      fmt::format("the passphrase in {} must be at least 12 characters", path.string()))
                << c.name;
        }
    }
}

TEST_F(KeyFile, InvalidUtf8AnywhereIsUnreadable) {
    const auto path = dir.path() / "key";
    // The bad byte is on a later line, and in a second read block: the whole file is checked.
    std::string content = "abcdefghijklmnop\n" + std::string(40'000, 'x') + "\xC3\x28\n";
    test::write_file(path, bytes_of(content));
    const auto got = read_key_file(path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              fmt::format("the encryption key file could not be read {}: stream did not contain valid UTF-8",
                          path.string()));

    // A character cut at the end of the file.
    test::write_file(path, bytes_of("abcdefghijklmnop\xE2\x82"));
    // 0xE2 announces three bytes and only two are there, so the check must also notice a character
    // still open when the input ends.
    EXPECT_FALSE(read_key_file(path).has_value());
}

TEST_F(KeyFile, CharactersSplitAcrossReadBlocksAreFine) {
    const auto path = dir.path() / "key";
    // Three-byte characters over several 16 KiB blocks: some straddle a block boundary.
    std::string line;
    // The line takes 60,000 bytes. As 16,384 is 3 * 5461 + 1, the first boundary falls after one
    // byte of a character; the second, at 32,768, falls after two.
    for (int i = 0; i < 20'000; ++i) {
        line += "€";
    }
    test::write_file(path, bytes_of(line + "\nnext"));
    const auto got = read_key_file(path);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, line);
}

TEST_F(KeyFile, MissingFileNamesPathAndSystemError) {
    const auto path = dir.path() / "absent";
    const auto got = read_key_file(path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              fmt::format("the encryption key file could not be read {}: No such file or directory "
                          "(os error 2)",
                          path.string()));
}

// On Linux a folder can be opened for reading and only the read fails, so this covers a later
// failure than the missing file does.
TEST_F(KeyFile, FolderIsUnreadable) {
    const auto got = read_key_file(dir.path());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(),
              fmt::format("the encryption key file could not be read {}: Is a directory (os error 21)",
                          dir.path().string()));
}

TEST_F(KeyFile, SecretFilesTrimTheFirstLine) {
    struct Case {
        const char* name;
        std::string content;
        std::string secret;
    };
    // Unlike a passphrase, a secret has no minimum length here: an empty file or first line is a
    // success with an empty string.
    const std::vector<Case> cases = {
        {"token, CR LF, more lines", "123:ABC\r\nsecond\n", "123:ABC"},
        {"blanks and tabs around", " \t123:ABC \t\n", "123:ABC"},
        {"no line feed", "password", "password"},
        {"empty file", "", ""},
        {"empty first line", "\nsecond", ""},
        {"Unicode white space trimmed too", "\xE2\x80\x83p\xC3\xA4ss\xC2\xA0\n", "p\xC3\xA4ss"},
        {"inner blanks stay", "pass word\n", "pass word"},
    };
    for (const auto& c : cases) {
        const auto path = dir.path() / "secret";
        test::write_file(path, bytes_of(c.content));
        const auto got = read_secret_file(path);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.secret) << c.name;
    }

    const auto path = dir.path() / "secret";
    // 0xFF never occurs in UTF-8. The first line is fine, yet the whole file is refused, and the
    // message starts with the bare path.
    test::write_file(path, bytes_of("token\n\xFF\n"));
    EXPECT_EQ(read_secret_file(path).error(), path.string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(read_secret_file(dir.path() / "absent").error(),
              (dir.path() / "absent").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vardok::crypto
