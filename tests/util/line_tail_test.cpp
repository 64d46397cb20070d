/*
 * Exercises read_lines_backwards, which offers a file's lines from last to first, within a byte
 * limit, until its callback returns false. The fixture writes a temporary file, scans it with a
 * callback that collects the lines, and hands them back for comparison with a forward split in
 * reverse order. The scan's outcome separates reaching the start of the file from being stopped by
 * the callback.
 */
#include "core/util/line_tail.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace vardok::util {
namespace {

namespace fs = std::filesystem;

class LineTail : public ::testing::Test {
  protected:
    LineTail() {
        std::random_device random;
        // Only a name is chosen here. No file exists until write() runs, and the missing-file test
        // depends on that.
        m_path = fs::temp_directory_path() /
                 ("vardok-tail-" + std::to_string(random()) + std::to_string(random()));
    }
    ~LineTail() override {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }

    void write(const std::string& bytes) const {
        // Truncating lets one test write several texts in turn, and binary mode keeps \r\n as it
        // is. The stream closes on return, before a scan opens the file.
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // Every line offered, last first, with the scan's outcome.
    std::vector<std::string> lines(std::size_t max_bytes = 1 << 30, std::size_t stop_after = 1 << 30,
                                   TailScan* scan = nullptr) const {
        std::vector<std::string> seen;
        const auto result = read_lines_backwards(m_path, max_bytes, [&](std::string_view line) {
            seen.emplace_back(line);
            // The line that meets stop_after is still kept: with 3, the third call stores its line
            // and then returns false.
            return seen.size() < stop_after;
        });
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        if (scan != nullptr && result) {
            *scan = *result;
        }
        return seen;
    }

    fs::path m_path;
};

TEST_F(LineTail, SplitsLikeAForwardReader) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        V last_first;
    };
    const Case cases[] = {
        {"", V{}},
        {"\n", V{""}},
        {"a", V{"a"}},
        {"a\n", V{"a"}},
        {"a\nb", V{"b", "a"}},
        {"a\r\nb\r\n", V{"b", "a"}},
        {"a\n\n\nb\n", V{"b", "", "", "a"}},
        {"\r\n\r\n", V{"", ""}},
        {"a\rb\n", V{"a\rb"}},
        {"a\n\n", V{"", "a"}},
    };
    for (const Case& each : cases) {
        write(each.text);
        EXPECT_EQ(lines(), each.last_first) << testing::PrintToString(each.text);
    }
}

TEST_F(LineTail, LinesAcrossBlockBoundariesAndStoppingEarly) {
    std::string text;
    std::vector<std::string> expected;
    for (int i = 0; i < 5000; ++i) {
        std::string line = std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\r";
        text += line + "\n";
        // The \r belongs to the line end, so the expected line goes without it.
        line.pop_back();
        expected.insert(expected.begin(), line);
    }
    text += std::string(200'000, 'y');  // a long last line without a line end
    expected.insert(expected.begin(), std::string(200'000, 'y'));
    write(text);
    TailScan scan;
    EXPECT_EQ(lines(1 << 30, 1 << 30, &scan), expected);
    EXPECT_TRUE(scan.reached_start);
    EXPECT_FALSE(scan.stopped);

    const auto first_three = lines(1 << 30, 3, &scan);
    EXPECT_EQ(first_three, std::vector<std::string>(expected.begin(), expected.begin() + 3));
    EXPECT_TRUE(scan.stopped);
}

TEST_F(LineTail, TheByteLimitDropsTheLineItCuts) {
    // These are 24 bytes. The last 14 start with the \n after "first line", which proves "second"
    // whole; the last 13 start at its "s" with no line end before it, so it is dropped. A limit of
    // 25 covers the whole file, so "first line" needs no \n before it.
    write("first line\nsecond\nthird\n");
    TailScan scan;
    EXPECT_EQ(lines(14, 1 << 30, &scan), (std::vector<std::string>{"third", "second"}));
    EXPECT_FALSE(scan.reached_start);
    EXPECT_EQ(lines(13), (std::vector<std::string>{"third"}));
    EXPECT_EQ(lines(25), (std::vector<std::string>{"third", "second", "first line"}));
}

TEST_F(LineTail, AMissingFileIsAnError) {
    const auto result = read_lines_backwards(m_path, 100, [](std::string_view) { return true; });
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("(os error 2)"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace vardok::util
