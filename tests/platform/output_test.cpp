/*
 * Checks that ignore_broken_pipe() makes this process ignore SIGPIPE while a child started through
 * run_captured does not inherit that, read from the child's own /proc status.
 */
#include "platform/output.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "platform/process.hpp"

namespace vardok::platform {
namespace {

// The SigIgn mask of a child started by run_captured.
std::uint64_t ignored_signals_of_child() {
    ProcessRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", "grep '^SigIgn:' /proc/self/status"};
    const auto result = run_captured(request);
    EXPECT_TRUE(result);
    if (!result) {
        return 0;
    }
    // The mask follows the colon in hexadecimal; the extraction skips the whitespace before it.
    std::istringstream in(result->out.substr(result->out.find(':') + 1));
    std::uint64_t mask = 0;
    in >> std::hex >> mask;
    return mask;
}

TEST(BrokenPipe, IgnoredHereButNotInChildProcesses) {
    // The disposition belongs to the whole process, so it is put back at the end.
    struct sigaction previous {};
    ::sigaction(SIGPIPE, nullptr, &previous);
    ignore_broken_pipe();
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // Bit n - 1 stands for signal n: SIGPIPE, 13 on Linux, is 0x1000.
    const std::uint64_t pipe_bit = std::uint64_t{1} << (SIGPIPE - 1);
    EXPECT_EQ(ignored_signals_of_child() & pipe_bit, 0u);
    ::sigaction(SIGPIPE, &previous, nullptr);
}

}  // namespace
}  // namespace vardok::platform
