/*
 * Runs a table of command lines through split_command_line and compares the argument lists. The
 * program name follows simpler rules than the arguments after it, so the table covers both, along
 * with quotes, backslashes and blanks.
 */
#include "core/util/command_line.hpp"

#include <gtest/gtest.h>

namespace vardok::util {
namespace {

using Args = std::vector<std::string>;

TEST(SplitCommandLine, MicrosoftRuntimeRules) {
    struct Case {
        std::string line;
        Args args;
    };
    // Before a quote, backslashes pair up: two give one backslash and the quote still opens or
    // closes, three give one backslash and a literal quote. Elsewhere they are plain. Inside
    // quotes, a doubled quote gives one literal quote. A line that starts with a blank has an
    // empty program name.
    const Case cases[] = {
        {"", {}},
        {"vardok", {"vardok"}},
        {"vardok   ", {"vardok"}},
        {"\"C:\\Program Files\\vardok.exe\" status", {"C:\\Program Files\\vardok.exe", "status"}},
        {"C:\\dir\\\"a b\"\\x.exe run", {"C:\\dir\\a b\\x.exe", "run"}},  // backslashes are plain in the name
        {"vardok a\\\\\\\"b", {"vardok", "a\\\"b"}},
        {"vardok \"a b\"c", {"vardok", "a bc"}},
        {"vardok \"a\"\"b\"", {"vardok", "a\"b"}},
        {"vardok \"C:\\dir\\\" x", {"vardok", "C:\\dir\" x"}},
        {"vardok x \"\"", {"vardok", "x", ""}},
        {"vardok \"\" x", {"vardok", "", "x"}},
        {"vardok C:\\dir\\ x", {"vardok", "C:\\dir\\", "x"}},
        {"vardok a\\\\\"b c\" d", {"vardok", "a\\b c", "d"}},
        {"vardok a\\\\\\\\\"b\"", {"vardok", "a\\\\b"}},
        {"vardok \t a \t\tb", {"vardok", "a", "b"}},
        {"vardok \"a\tb\"", {"vardok", "a\tb"}},
        {"vardok \"unclosed arg", {"vardok", "unclosed arg"}},
        {"vardok \"", {"vardok", ""}},
        {"vardok \"\"\"\"", {"vardok", "\""}},
        {"vardok --config \"D:\\Yedek Ayar\\vardok.toml\" çalıştır",
         {"vardok", "--config", "D:\\Yedek Ayar\\vardok.toml", "çalıştır"}},
        {"\"\" a", {"", "a"}},
        {" a", {"", "a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
    }
}

}  // namespace
}  // namespace vardok::util
