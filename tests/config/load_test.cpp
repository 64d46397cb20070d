// Reading the settings file: system errors, UTF-8, byte-order mark, size limit, no caching.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

namespace fs = std::filesystem;
using testing::k_prefix;

// Writes settings files into a scratch folder and checks what load_config returns for them: a
// record, or an error text that begins with the path or with the loader's prefix. Some tests give
// the same text to parse_config, which has no path to name. The tests share the language held by
// i18n and the folder m_dir, so SetUp resets both before each body runs; the expected texts are
// English.
class LoadConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::store_language(i18n::Language::en);
        if (std::getenv("VARDOK_TEST_UNREADABLE") != nullptr) {
            return;  // the unprivileged copy below only reads the file it is given
        }
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and build path both go into the folder name, so tests or build trees running
        // side by side do not delete each other's files.
        m_dir = fs::temp_directory_path() / (std::string("vardok-load-") + info->name() + "-" +
                                             std::to_string(std::hash<std::string>{}(VARDOK_BINARY_DIR)));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The unprivileged child must be able to pass through this folder; otherwise the denial
        // would come from the folder and not from the file under test.
        fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    void TearDown() override {
        // m_dir stays empty in the child, which therefore leaves the parent's folder alone.
        if (m_dir.empty()) {
            return;
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // Replaces an existing file of that name. Binary mode keeps carriage returns and broken bytes
    // as given, and the stream closes on return, so a following load_config sees the full content.
    fs::path write(const std::string& name, std::string_view bytes) {
        const fs::path path = m_dir / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path m_dir;
};

TEST_F(LoadConfig, ReadsTheFile) {
    const fs::path path = write("vardok.toml",
                                "[general]\nlanguage = \"de\"\n[[job]]\nname = \"web\"\nsources = []\n"
                                "destination = \"/b\"\n");
    const auto config = load_config(path);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->general.language, "de");
    ASSERT_EQ(config->job.size(), 1u);
}

TEST_F(LoadConfig, MissingFileAndFolderGiveThePathAndTheSystemText) {
    const fs::path missing = m_dir / "missing.toml";
    EXPECT_EQ(load_config(missing).error(), missing.string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(load_config(m_dir).error(), m_dir.string() + ": Is a directory (os error 21)");
    const fs::path relative = "no-such-folder-here/vardok.toml";
    EXPECT_EQ(load_config(relative).error(),
              "no-such-folder-here/vardok.toml: No such file or directory (os error 2)");
}

// As root every file is readable, so the check runs in a copy of this test program that
// setpriv starts as the unprivileged user "nobody".
TEST_F(LoadConfig, UnreadableFileGivesTheSystemText) {
    if (const char* child_path = std::getenv("VARDOK_TEST_UNREADABLE")) {
        EXPECT_EQ(load_config(child_path).error(),
                  std::string(child_path) + ": Permission denied (os error 13)");
        return;
    }
    const fs::path path = write("vardok.toml", "[general]\n");
    fs::permissions(path, fs::perms::none);
    // If the open fails, this process is itself bound by the file mode and can check directly.
    // Root gets past the mode and needs the child.
    if (!std::ifstream(path).is_open()) {
        EXPECT_EQ(load_config(path).error(), path.string() + ": Permission denied (os error 13)");
        return;
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error || std::system("setpriv --help > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cannot drop privileges here";
    }
    // The variable sends the child into the branch at the top, and the filter keeps it to this one
    // test. Its output is discarded, so the exit status alone carries the result: 0 when the
    // child's check held.
    const std::string command =
        "VARDOK_TEST_UNREADABLE='" + path.string() +
        "' setpriv --reuid=65534 --regid=65534 --clear-groups '" + self.string() +
        "' --gtest_filter=LoadConfig.UnreadableFileGivesTheSystemText > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(LoadConfig, BytesThatAreNotUtf8) {
    // 0xff occurs nowhere in UTF-8, and 0xc3 needs a following byte from 0x80 to 0xbf, which 0x28
    // is not. The second text has its bad bytes in a comment, so checking strings alone would not
    // be enough.
    const char* bad[] = {
        "[general]\nlanguage = \"\xff\"\n",
        "# \xc3\x28\n",
        "a = \"\xed\xa0\x80\"\n",  // a surrogate
        "a = \"\xc0\xaf\"\n",      // an overlong form
        "a = 1 \xe2\x82",          // cut short at the end
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        const fs::path path = write("vardok.toml", text);
        EXPECT_EQ(load_config(path).error(), path.string() + ": stream did not contain valid UTF-8");
        EXPECT_EQ(parse_config(text).error(), std::string(k_prefix) + "stream did not contain valid UTF-8\n");
    }
}

TEST_F(LoadConfig, ByteOrderMarkAndCrLfAreAccepted) {
    const std::string plain =
        "[general]\nlanguage = \"fr\"\n\n[[job]]\nname = \"web\"\nsources = [\"/srv\"]\n"
        "destination = \"/b\"\n";
    std::string crlf;
    for (const char c : plain) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    const auto expected = load_config(write("plain.toml", plain));
    ASSERT_TRUE(expected.has_value()) << expected.error();
    for (const std::string& text : {"\xEF\xBB\xBF" + plain, crlf, "\xEF\xBB\xBF" + crlf}) {
        const auto config = load_config(write("vardok.toml", text));
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(*config, *expected);
    }
}

TEST_F(LoadConfig, ErrorsInCrLfFilesQuoteTheLineWithoutItsCarriageReturn) {
    const std::string text = "[general]\r\nlow_priority = \"no\"\r\n";
    // The key, the spaces and the equals sign take 15 characters, so the value starts at column
    // 16; the four carets cover the word and its quotes.
    EXPECT_EQ(
        load_config(write("vardok.toml", text)).error(),
        std::string(k_prefix) +
            "TOML parse error at line 2, column 16\n  |\n2 | low_priority = \"no\"\n  |                ^^^^\n"
            "invalid type: string \"no\", expected a boolean\n");
}

TEST_F(LoadConfig, SizeLimit) {
    // The header line's ten bytes replace ten newlines, so the length stays exactly at the limit,
    // which is still accepted. The one byte added below goes past it.
    std::string text(k_max_config_size, '\n');
    text.replace(0, 10, "[general]\n");
    const auto largest = load_config(write("largest.toml", text));
    EXPECT_TRUE(largest.has_value()) << largest.error();

    text += '\n';
    const fs::path path = write("vardok.toml", text);
    EXPECT_EQ(load_config(path).error(), path.string() + ": file is too large (more than 16777216 bytes)");
    EXPECT_EQ(parse_config(text).error(),
              std::string(k_prefix) + "the settings text is too large (more than 16777216 bytes)\n");
}

TEST_F(LoadConfig, EveryLoadReadsTheFileAfresh) {
    const fs::path path = write("vardok.toml", "[general]\nlanguage = \"tr\"\n");
    EXPECT_EQ(load_config(path).value().general.language, "tr");
    // Same path and same length as before, so a cache keyed on either would still answer "tr".
    write("vardok.toml", "[general]\nlanguage = \"es\"\n");
    EXPECT_EQ(load_config(path).value().general.language, "es");
    write("vardok.toml", "[general]\nlanguage = 1\n");
    EXPECT_FALSE(load_config(path).has_value());
    write("vardok.toml", "");
    EXPECT_FALSE(load_config(path).value().general.language.has_value());
}

TEST_F(LoadConfig, ParseFailureIsTranslated) {
    i18n::store_language(i18n::Language::tr);
    const auto turkish = parse_config("a = \n");
    // The error text is made in the language current at the call, so this switch has to come
    // between the two parses.
    i18n::store_language(i18n::Language::en);
    const auto english = parse_config("a = \n");
    ASSERT_FALSE(turkish.has_value());
    ASSERT_FALSE(english.has_value());
    const std::string e = english.error().substr(k_prefix.size());
    // The catalogue's text carries E unchanged, whatever the language.
    EXPECT_NE(turkish.error().find(e), std::string::npos);
    EXPECT_EQ(e.rfind("TOML parse error at line 1, column 5\n", 0), 0u);
}

}  // namespace
}  // namespace vardok::config
