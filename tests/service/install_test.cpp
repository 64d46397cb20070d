// The service installation: systemd's quoting, the unit file, the systemctl calls (against a
// recording systemctl placed first on PATH), and the Windows task definition.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/service/install.hpp"
#include "core/service/task_definition.hpp"
#include "platform/program.hpp"

namespace vardok::service {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, so line endings count in comparisons. A file that cannot be opened
// gives an empty string rather than an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// file is flushed and closed when the statement ends; the script written in SetUp has to be closed
// before it can be executed.
void write_all(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A misspelt name reads as empty text and shows up as a failed comparison against nothing.
std::string fixture(const char* name) {
    return read_all(fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "service" / name);
}

// Plain and empty words are quoted too. Percent signs and dollars are doubled because systemd
// expands both, so "100%" becomes "100%%". A backslash at the end is doubled as well, otherwise it
// would escape the closing quote. Bytes that are not valid UTF-8 become hex escapes, while a
// replacement character really present in the path is kept, so the two cases must be told apart.
TEST(SystemdQuote, EscapesWhatSystemdWouldReadOtherwise) {
    struct Case {
        std::string word;
        std::string quoted;
    };
    // The raw strings on the right hold a backslash and a letter, where the words on the left hold
    // the control characters themselves.
    const Case cases[] = {
        {"/usr/bin/vardok", R"("/usr/bin/vardok")"},
        {"", R"("")"},
        {"/srv/my backups/vardok.toml", R"("/srv/my backups/vardok.toml")"},
        {R"(/a"b\c)", R"("/a\"b\\c")"},
        {"/100%/$HOME/${X}", R"("/100%%/$$HOME/$${X}")"},
        {"/a\nb\tc\x01\x7f", R"("/a\nb\tc\x01\x7f")"},
        {"/yedek/çalış/文件", R"("/yedek/çalış/文件")"},
        {"/bad\xff\xc3", R"("/bad\xff\xc3")"},
        {"/kept\xEF\xBF\xBD", "\"/kept\xEF\xBF\xBD\""},
        {"/end\\", R"("/end\\")"},
        {"/semi;colon 'quote'", R"("/semi;colon 'quote'")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(systemd_quote(c.word), c.quoted) << c.word;
    }
}

// The blank in one path and the percent sign in the other make the golden file cover quoting
// inside a whole unit as well.
TEST(SystemdUnit, MatchesTheGoldenFile) {
    const job::DataPaths paths{"/srv/vardok data/vardok.toml", "/var/lib/vardok/state%1"};
    EXPECT_EQ(systemd_unit_text("/usr/local/bin/vardok", paths), fixture("vardok.service"));
}

// The base folder is an argument, so the result does not depend on where the test runs. Single
// dots vanish from relative paths, but ".." stays, since folding it away could name another file
// when a folder is a symbolic link. Absolute paths come back untouched, even with a dot inside.
// Path equality goes part by part without normalizing, so these differences count.
TEST(SystemdUnit, RelativePathsAreMadeAbsolute) {
    struct Case {
        fs::path path;
        fs::path absolute;
    };
    const Case cases[] = {
        {"vardok.toml", "/home/admin/vardok.toml"},
        {"./conf/./vardok.toml", "/home/admin/conf/vardok.toml"},
        {"../etc/vardok.toml", "/home/admin/../etc/vardok.toml"},
        {"", "/home/admin"},
        {"/etc/vardok.toml", "/etc/vardok.toml"},
        {"/etc/./vardok.toml", "/etc/./vardok.toml"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(absolute_against(c.path, "/home/admin"), c.absolute) << c.path;
    }
}

// A folder holding a systemctl script that appends its arguments to calls.txt, one call a line,
// and fails (message on standard error, exit code 1) when its first argument is `fail_on`.
class InstallTest : public ::testing::Test {
  protected:
    // Changes PATH and the current folder, which belong to the whole process, so these tests
    // cannot share a process with others running at the same time. The random suffix keeps
    // parallel processes out of each other's folders.
    void SetUp() override {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("vardok-install-" + std::to_string(random()));
        fs::create_directories(m_dir / "bin");
        fs::create_directories(m_dir / "units");
        // The call is recorded before the failure check, so a failing call appears in calls.txt
        // too. The script reads the variable anew at each call, which lets a test change the
        // failing command without rewriting the script.
        write_all(m_dir / "bin" / "systemctl",
                  "#!/bin/sh\n"
                  "echo \"$*\" >> \"" +
                      (m_dir / "calls.txt").string() +
                      "\"\n"
                      "if [ \"$1\" = \"$VARDOK_TEST_FAIL_ON\" ]; then echo \"Failed to $1 unit: Unit file "
                      "vardok.service does not exist.\" >&2; exit 1; fi\n");
        // Without the execute bit a PATH search would pass over this file and go on to a systemctl
        // of the machine itself.
        fs::permissions(m_dir / "bin" / "systemctl", fs::perms::owner_all);
        if (const char* path = std::getenv("PATH")) {
            // Copied into a string because the pointer from getenv may become invalid once setenv
            // changes the variable.
            m_old_path = path;
        }
        setenv("PATH", ((m_dir / "bin").string() + ":" + m_old_path.value_or("/usr/bin:/bin")).c_str(), 1);
        unsetenv("VARDOK_TEST_FAIL_ON");
        m_old_cwd = fs::current_path();
        // Relative paths given to install_service now resolve below m_dir, which the expected unit
        // texts rely on.
        fs::current_path(m_dir);
        m_setup.unit_folder = m_dir / "units";
        m_setup.say = [this](std::string_view line) { m_said.emplace_back(line); };
    }
    void TearDown() override {
        // The current folder is left first, so the folder about to be removed is no longer in use.
        fs::current_path(m_old_cwd);
        if (m_old_path) {
            setenv("PATH", m_old_path->c_str(), 1);
        }
        unsetenv("VARDOK_TEST_FAIL_ON");
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // No file means systemctl was not called since the last removal, and reads as the empty
    // string.
    [[nodiscard]] std::string calls() const {
        std::error_code error;
        return fs::exists(m_dir / "calls.txt", error) ? read_all(m_dir / "calls.txt") : std::string();
    }

    fs::path m_dir;
    fs::path m_old_cwd;
    std::optional<std::string> m_old_path;
    ServiceSetup m_setup;
    // Lines handed to say, in order. They are copied, since a string_view need not outlive the
    // call.
    std::vector<std::string> m_said;
};

// The relative "conf/vardok.toml" and "./state" must reach the unit as absolute paths below m_dir,
// because a service does not start in the folder of the person installing it.
TEST_F(InstallTest, InstallWritesTheUnitThenReloadsEnablesAndStarts) {
    write_all(m_dir / "conf" / "vardok.toml", "");
    const auto installed = install_service({"conf/vardok.toml", "./state"}, m_setup);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(calls(), "daemon-reload\nenable --now vardok.service\n");
    // The unit names the running program, which in this test is the test binary itself.
    const auto executable = platform::executable_path();
    ASSERT_TRUE(executable.has_value());
    EXPECT_EQ(read_all(m_dir / "units" / "vardok.service"),
              systemd_unit_text(*executable, {m_dir / "conf" / "vardok.toml", m_dir / "state"}));
    EXPECT_EQ(m_said, std::vector<std::string>{"systemd service vardok.service installed and started (" +
                                               (m_dir / "units" / "vardok.service").string() + ")."});

    // Again: the unit is replaced, the same calls follow.
    ASSERT_TRUE(install_service({"/etc/other.toml", "/var/state"}, m_setup).has_value());
    // calls.txt is appended to, so the two lines of the first installation come before those of
    // the second.
    EXPECT_EQ(calls(),
              "daemon-reload\nenable --now vardok.service\ndaemon-reload\nenable --now vardok.service\n");
    EXPECT_NE(read_all(m_dir / "units" / "vardok.service")
                  .find(R"("--config" "/etc/other.toml" "--state" "/var/state")"),
              std::string::npos);
}

// A missing settings file is no error: the warning comes first, with the absolute path, and the
// success line follows.
TEST_F(InstallTest, InstallWithoutSettingsWarnsFirstAndGoesOn) {
    ASSERT_TRUE(install_service({"missing.toml", "state"}, m_setup).has_value());
    ASSERT_EQ(m_said.size(), 2u);
    EXPECT_EQ(m_said[0], "Warning: there is no settings file yet (" + (m_dir / "missing.toml").string() +
                             "); the service picks up jobs once it exists.");
    EXPECT_TRUE(m_said[1].starts_with("systemd service vardok.service installed and started"));
}

// The first failing call ends the installation: when daemon-reload fails, enable is not tried. The
// error is a fixed opening followed by what systemctl wrote to standard error, without the line
// break that echo adds.
TEST_F(InstallTest, FailuresNameSystemctlsOwnMessage) {
    struct Case {
        const char* fail_on;
        const char* calls;
    };
    const Case cases[] = {
        {"daemon-reload", "daemon-reload\n"},
        {"enable", "daemon-reload\nenable --now vardok.service\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail_on);
        // Removing a file that does not exist is no error, so the first round needs no special
        // case.
        fs::remove(m_dir / "calls.txt");
        setenv("VARDOK_TEST_FAIL_ON", c.fail_on, 1);
        const auto installed = install_service({"/etc/vardok.toml", "/var/lib/vardok/state"}, m_setup);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(
            installed.error(),
            std::string(
                "the service could not be set up (administrator / root rights are needed): Failed to ") +
                c.fail_on + " unit: Unit file vardok.service does not exist.");
        EXPECT_EQ(calls(), c.calls);
    }

    // A unit folder that cannot be written: nothing is called.
    fs::remove(m_dir / "calls.txt");
    write_all(m_dir / "file", "");
    // A regular file in place of the folder makes the write fail even when the tests run as root,
    // where withdrawn permissions would not stop it.
    m_setup.unit_folder = m_dir / "file";
    const auto installed = install_service({"/etc/vardok.toml", "/var/lib/vardok/state"}, m_setup);
    ASSERT_FALSE(installed.has_value());
    // Only the opening is compared, because the rest comes from the operating system and differs
    // between platforms.
    EXPECT_TRUE(
        installed.error().starts_with("the service could not be set up (administrator / root rights are "
                                      "needed): "))
        << installed.error();
    EXPECT_EQ(calls(), "");
}

TEST_F(InstallTest, UninstallStopsDisablesRemovesAndReloads) {
    write_all(m_dir / "units" / "vardok.service", "x");
    m_setup.say = [this](std::string_view line) { m_said.emplace_back(line); };
    ASSERT_TRUE(uninstall_service(m_setup).has_value());
    EXPECT_EQ(calls(), "stop vardok.service\ndisable vardok.service\ndaemon-reload\n");
    EXPECT_FALSE(fs::exists(m_dir / "units" / "vardok.service"));
    EXPECT_EQ(m_said, std::vector<std::string>{
                          "The service was removed. The settings file and the backups are kept."});

    // A failed stop is ignored; a failed disable is the error and leaves the unit file.
    fs::remove(m_dir / "calls.txt");
    m_said.clear();
    setenv("VARDOK_TEST_FAIL_ON", "stop", 1);
    // The first uninstall already removed the unit file, so this also shows that a missing file
    // does not make the removal fail.
    ASSERT_TRUE(uninstall_service(m_setup).has_value());
    setenv("VARDOK_TEST_FAIL_ON", "disable", 1);
    write_all(m_dir / "units" / "vardok.service", "x");
    const auto removed = uninstall_service(m_setup);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(),
              "the service could not be set up (administrator / root rights are needed): Failed to "
              "disable unit: Unit file vardok.service does not exist.");
    EXPECT_TRUE(fs::exists(m_dir / "units" / "vardok.service"));
    // Three lines from the run with the failed stop, then two from the run that ended at disable:
    // no daemon-reload follows, as nothing was removed.
    EXPECT_EQ(calls(),
              "stop vardok.service\ndisable vardok.service\ndaemon-reload\nstop vardok.service\ndisable "
              "vardok.service\n");
}

// The space in "My Data" brings quotes around that word, and service-run comes after both options.
// In the second row "\\t" is a backslash and a letter, while the later "\t" is a real tab.
TEST(TaskDefinition, ArgumentsQuoteOnlyWordsWithBlanks) {
    struct Case {
        const char* config;
        const char* state;
        const char* text;
    };
    const Case cases[] = {
        {R"(C:\ProgramData\Vardok\vardok.toml)", R"(C:\ProgramData\Vardok\state)",
         R"(--config C:\ProgramData\Vardok\vardok.toml --state C:\ProgramData\Vardok\state service-run)"},
        {R"(D:\My Data\vardok.toml)", "D:\\tab\there",
         "--config \"D:\\My Data\\vardok.toml\" --state D:\\tab\there service-run"},
        {R"(C:\a"b c\)", "", R"(--config "C:\a"b c\" --state  service-run)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task_arguments_text(c.config, c.state), c.text);
    }
}

// The paths contain an ampersand and an opening angle bracket, which XML text cannot hold as they
// are, and a blank, so escaping and argument quoting are checked together.
TEST(TaskDefinition, MatchesTheGoldenFile) {
    const std::string xml =
        task_definition_xml(R"(C:\Program Files\Vardok & Co\vardok.exe)",
                            task_arguments_text(R"(C:\My Data\<x>\vardok.toml)", R"(C:\state)"));
    EXPECT_EQ(xml, fixture("vardok-task.xml"));
    // Checked apart from the fixture, so carriage returns would be noticed even if the fixture
    // were written anew with them.
    EXPECT_EQ(xml.find('\r'), std::string::npos);
}

// Covers one character of each UTF-8 length. U+1F600 needs a surrogate pair: less 0x10000 it is
// 0xF600, whose upper ten bits give D83D and lower ten DE00, stored as 3D D8 00 DE. The stray byte
// FF is not valid UTF-8 and becomes U+FFFD, stored as FD FF.
TEST(TaskDefinition, IsStoredAsUtf16LittleEndianWithAByteOrderMark) {
    const auto bytes = utf16le_with_bom("a\xC3\xA7\xE6\x96\x87\xF0\x9F\x98\x80\xFF\n");
    const std::vector<std::uint8_t> expected{0xFF, 0xFE, 'a',  0,    0xE7, 0x00, 0x87, 0x65,
                                             0x3D, 0xD8, 0x00, 0xDE, 0xFD, 0xFF, '\n', 0};
    EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace vardok::service
