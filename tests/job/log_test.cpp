/*
 * Checks how a log line is formed and that it reaches both standard output and vardok.log in the
 * state folder. Output is captured and the file read back as raw bytes, so the two can be compared
 * exactly. The last test lets two forked processes write to one file at the same time and then
 * examines each line, since separate runs can share a log.
 */
#include "core/job/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/job/records_support.hpp"

namespace vardok::job {
namespace {

using test::TempDir;

// Binary mode keeps the line ends as they were written. A file that cannot be opened reads as an
// empty text.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(LogLine, TimeFormat) {
    // The first value is the UTC second, the last the offset: 09:05:03 less 3600 is stored, and
    // formatting adds the hour again. The 999 milliseconds are cut off; rounding would give
    // 09:05:04.
    const util::DateTime time{util::seconds_from_civil({2025, 3, 2, 9, 5, 3}) - 3600, 999'000'000, 3600};
    EXPECT_EQ(format_log_line(time, "[web] started"), "2025-03-02 09:05:03 [web] started");
    EXPECT_EQ(format_log_line(time, ""), "2025-03-02 09:05:03 ");
}

TEST(LogLine, GoesToStandardOutputAndTheLogFile) {
    const TempDir dir;
    // Neither folder exists yet; the first line has to create both.
    const auto state = dir.path() / "new" / "state";
    ::testing::internal::CaptureStdout();
    log_line(state, "[web] started");
    log_line(state, "çğü ☃");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string file = read_text(state / "vardok.log");
    EXPECT_EQ(out, file);
    // Only the shape of the time is checked, as the clock may move on between the two lines.
    const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[web\] started\n)"
                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d çğü ☃\n)");
    EXPECT_TRUE(std::regex_match(file, form)) << file;
    // Appended, never replaced.
    log_line(state, "third");
    // The earlier content must still be the start of the file, byte for byte.
    EXPECT_EQ(read_text(state / "vardok.log").substr(0, file.size()), file);
}

// A file in the place of the parent folder makes the state folder impossible. The line is then
// missing from the log but must still be printed.
TEST(LogLine, FolderThatCannotBeMadeStillPrints) {
    const TempDir dir;
    { std::ofstream(dir.path() / "file") << "x"; }
    ::testing::internal::CaptureStdout();
    log_line(dir.path() / "file" / "state", "lost in the file, shown on screen");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" lost in the file, shown on screen\n"), std::string::npos);
}

TEST(LogLine, LinesOfTwoProcessesNeverInterleave) {
    const TempDir dir;
    constexpr int k_lines = 400;
    // Long lines make it likely that a line written in several pieces would be torn by the other
    // process.
    const std::string long_a(3000, 'a');
    const std::string long_b(3000, 'b');
    auto writer = [&](const std::string& text) {
        return [&dir, text] {
            for (int i = 0; i < k_lines; ++i) {
                log_line(dir.path(), text);
            }
            return 0;
        };
    };
    // Standard output of the children is of no interest here.
    ::testing::internal::CaptureStdout();
    // Started after the capture began, so the children inherit the redirected output and their
    // lines stay off the screen.
    const pid_t a = test::records::start_child(writer(long_a));
    const pid_t b = test::records::start_child(writer(long_b));
    const int code_a = test::records::wait_child(a);
    const int code_b = test::records::wait_child(b);
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_EQ(code_a, 0);
    ASSERT_EQ(code_b, 0);
    std::istringstream in(read_text(dir.path() / "vardok.log"));
    int count_a = 0;
    int count_b = 0;
    for (std::string line; std::getline(in, line);) {
        // The time takes 19 characters and the space after it one, which makes 20 before the
        // message of 3000.
        ASSERT_EQ(line.size(), 20 + 3000) << line.substr(0, 40);
        const std::string message = line.substr(20);
        if (message == long_a) {
            ++count_a;
        } else if (message == long_b) {
            ++count_b;
        } else {
            ADD_FAILURE() << "mixed line";
        }
    }
    // Full counts show that no line was lost or overwritten, which the check of each single line
    // could not tell.
    EXPECT_EQ(count_a, k_lines);
    EXPECT_EQ(count_b, k_lines);
}

}  // namespace
}  // namespace vardok::job
