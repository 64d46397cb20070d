/*
 * Runs real shell commands through the hook runner and the checked-command runner, and compares
 * their results with exact failures and texts. Hook tests look at exit codes, environment
 * variables and output streams; checked commands look at which stream supplies the error text. The
 * Windows command-line tests only build and split strings, so they need no Windows system. Failure
 * texts follow the stored language, which is why the hook fixture sets English before each of its
 * tests.
 */
#include "core/job/hook.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "core/i18n/language.hpp"
#include "core/util/command_line.hpp"
#include "platform/error.hpp"
#include "platform/windows_command_line.hpp"

namespace vardok::job {
namespace {

using Failure = std::optional<HookFailure>;

// Turns a result into an optional failure, empty for success, so that one comparison per case
// covers both outcomes.
Failure failure_of(const std::expected<void, HookFailure>& result) {
    return result ? Failure() : Failure(result.error());
}

HookFailure exit_code(std::int32_t code) {
    return HookFailure{HookFailure::ExitCode{code}};
}

// The stored language outlives a single test, so it is set again before each one; otherwise the
// expected English texts would depend on what ran before.
class Hooks : public ::testing::Test {
  protected:
    void SetUp() override { i18n::store_language(i18n::Language::en); }
};

TEST_F(Hooks, EndsAreJudgedByExitCodeAlone) {
    // One case lets the hook compare its own folder with this one. Both sides go through pwd -P,
    // which resolves links, so a linked path to the same folder still compares equal.
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string command;
        HookVariables variables;
        Failure failure;
    };
    // An empty failure means success. Text on standard error does not matter: the command that
    // prints there and then runs false fails with code 1 because of false. A shell that kills
    // itself has no exit code at all, which is a failure of its own kind and not a number.
    const Case cases[] = {
        {"exit 0", {}, {}},
        {"exit 3", {}, exit_code(3)},
        {"exit 255", {}, exit_code(255)},
        {"echo to stderr >&2; false", {}, exit_code(1)},
        {"kill -KILL $$", {}, HookFailure{HookFailure::NoExitCode{}}},
        // quotation marks, pipes and chained commands work as typed
        {R"sh(test "$(printf '%s|%s' "a b" 'c')" = "a b|c" && echo x | grep -q x)sh", {}, {}},
        {"test \"$(pwd -P)\" = \"$(cd '" + cwd + "' && pwd -P)\"", {}, {}},
        // the given variables come beside the inherited ones
        {R"(test "$VARDOK_JOB" = web && test "$VARDOK_FILE" = "/b/web 1.tar" && test -n "$PATH")",
         {{"VARDOK_JOB", "web"}, {"VARDOK_FILE", "/b/web 1.tar"}},
         {}},
        // of two given names that differ only in letter case the later wins
        {R"(test -z "${VARDOK_STATUS+set}" && test "$vardok_status" = ok)",
         {{"VARDOK_STATUS", "failed"}, {"vardok_status", "ok"}},
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(run_hook(c.command, c.variables)), c.failure) << c.command;
    }
}

// Sets the variable in the test program itself, since a hook inherits from there, and removes it
// at the end so that later tests do not see it.
TEST_F(Hooks, AGivenNameReplacesAnInheritedOneInAnyLetterCase) {
    ::setenv("VARDOK_JOB", "inherited", 1);
    EXPECT_TRUE(run_hook(R"(test "$VARDOK_JOB" = inherited)", {}));
    // The expansion ${VARDOK_JOB+set} gives "set" even for an empty variable. The test for an
    // empty result therefore proves that the inherited name is gone, not merely blanked, once
    // vardok_job is given.
    EXPECT_TRUE(
        run_hook(R"(test -z "${VARDOK_JOB+set}" && test "$vardok_job" = given)", {{"vardok_job", "given"}}));
    EXPECT_TRUE(run_hook(R"(test "$VARDOK_JOB" = given)", {{"VARDOK_JOB", "given"}}));
    ::unsetenv("VARDOK_JOB");
}

TEST_F(Hooks, OutputGoesToTheProgramsOwnStreams) {
    ::testing::internal::CaptureStdout();
    // The capture redirects the standard output descriptor, so the text of the child arrives there
    // only if the hook inherits that descriptor.
    const auto result = run_hook("echo hook says hello", {});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hook says hello\n");
    EXPECT_TRUE(result);
}

// Uses the variant that takes a whole process request, because there the interpreter can be
// replaced by a path that does not exist.
TEST_F(Hooks, AMissingInterpreterCannotBeStarted) {
    platform::ProcessRequest request;
    request.program = "/nonexistent/vardok-shell";
    request.args = {"-c", "exit 0"};
    const auto result = run_hook_program(request, {{"VARDOK_JOB", "web"}});
    ASSERT_FALSE(result);
    // The expected text is asked of the system for ENOENT, not written out, so the check does not
    // depend on the system's wording.
    EXPECT_EQ(result.error(), HookFailure{HookFailure::StartFailed{platform::os_error_text(ENOENT)}});
    EXPECT_EQ(hook_error_text(result.error()),
              "command could not be started: " + platform::os_error_text(ENOENT));
}

// Codes are printed as signed 32-bit numbers: 0xC0000005 is 3221225477, and less 4294967296 that
// is -1073741819.
TEST_F(Hooks, FailureTexts) {
    const std::pair<HookFailure, std::string> cases[] = {
        {HookFailure{HookFailure::StartFailed{"no such file"}}, "command could not be started: no such file"},
        {exit_code(1), "command exited with code 1"},
        {exit_code(-1), "command exited with code -1"},
        {exit_code(static_cast<std::int32_t>(0xC0000005u)), "command exited with code -1073741819"},
        {HookFailure{HookFailure::NoExitCode{}}, "command was stopped by a signal"},
    };
    for (const auto& [failure, text] : cases) {
        EXPECT_EQ(hook_error_text(failure), text);
    }
    // For Turkish it is enough that the text differs from the English one, so the translation can
    // be reworded freely. English is put back because the tests after this one do not all use the
    // fixture.
    i18n::store_language(i18n::Language::tr);
    EXPECT_NE(hook_error_text(exit_code(1)), "command exited with code 1");
    i18n::store_language(i18n::Language::en);
}

platform::ProcessRequest shell(std::string script) {
    platform::ProcessRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", std::move(script)};
    return request;
}

// Standard error wins if anything is left of it after trimming; otherwise the trimmed standard
// output is used, and if both are blank the error is an empty text. With a tab on standard error
// and blanks on standard output, exit code 3 still fails, but with "". The bytes \377 and \376 are
// not UTF-8, and each becomes one replacement character.
TEST(CheckedCommands, ErrorTextComesFromStandardErrorThenStandardOutput) {
    struct Case {
        std::string script;
        std::optional<std::string> error;  // none: success
    };
    const Case cases[] = {
        {"echo dropped; exit 0", std::nullopt},
        {"echo out; printf '  \\n err text \\n\\t' >&2; exit 1", "err text"},
        {"printf '\\n  out text  \\n'; exit 2", "out text"},
        {"printf ' \\n '; printf '\\t' >&2; exit 3", ""},
        {"exit 4", ""},
        {"printf 'bad \\377\\376 byte' >&2; exit 1", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
        {"echo gone >&2; kill -KILL $$", "gone"},
        // standard input is empty: the first read ends at once
        {"if read line; then exit 0; fi; echo 'input ended' >&2; exit 1", "input ended"},
    };
    for (const auto& c : cases) {
        auto request = shell(c.script);
        // This input must not reach the command. The case with read proves it: had the line
        // arrived, read would succeed and the script would exit with 0.
        request.input = "ignored input\n";
        const auto result = run_command_checked(request);
        if (c.error) {
            // Stops here on an unexpected success, because a result that holds no error must not
            // be asked for one.
            ASSERT_FALSE(result) << c.script;
            EXPECT_EQ(result.error(), *c.error) << c.script;
        } else {
            EXPECT_TRUE(result) << c.script << ": " << result.error();
        }
    }
}

TEST(CheckedCommands, AProgramThatCannotBeStartedGivesTheSystemsText) {
    platform::ProcessRequest request;
    request.program = "/nonexistent/vardok-tool";
    const auto result = run_command_checked(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), platform::os_error_text(ENOENT));
}

// icacls_error_text trims both streams and joins them without a separator, output first, so "x"
// and "y" give "xy". tool_error_text picks one stream: standard error, or standard output when the
// former is blank.
TEST(CheckedCommands, IcaclsJoinsBothTrimmedStreams) {
    EXPECT_EQ(icacls_error_text("x\r\n", "y\r\n"), "xy");
    EXPECT_EQ(icacls_error_text("", " y "), "y");
    EXPECT_EQ(icacls_error_text(" x ", ""), "x");
    EXPECT_EQ(tool_error_text("x\n", "y\n"), "y");
    EXPECT_EQ(tool_error_text("x\n", " \n"), "x");
}

TEST(WindowsCommandLine, ArgumentsAreQuotedByTheRuntimeRule) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"(a\"b)"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(back\"quote)", R"(back\\\"quote)"},
        {R"(C:\dir\file)", R"(C:\dir\file)"},
        {R"(\\server\share)", R"(\\server\share)"},
        {R"(trail\\)", R"(trail\\)"},
    };
    for (const auto& [arg, quoted] : cases) {
        EXPECT_EQ(platform::quote_windows_argument(arg), quoted) << arg;
    }
}

// Round trip: whatever the quoting does, splitting the line must give back the same arguments,
// including the empty one, the lone tab and those ending in backslashes.
TEST(WindowsCommandLine, TheRuntimeSplitsTheLineBackIntoTheSameArguments) {
    const std::vector<std::string> args = {"/grant",   "",   "two words", R"(say "hi")", R"(C:\a b\)",
                                           R"(x\\"y)", "\t", R"(\)",      R"(end\\)"};
    const auto line = platform::windows_command_line(R"(C:\Windows\System32\icacls.exe)", args);
    auto split = util::split_command_line(line);
    ASSERT_FALSE(split.empty());
    EXPECT_EQ(split.front(), R"(C:\Windows\System32\icacls.exe)");
    // The program comes first in the split line and is not one of the arguments, so it is dropped
    // before the comparison.
    split.erase(split.begin());
    EXPECT_EQ(split, args);
}

// With /S, cmd removes the first and the last quotation mark after /C and keeps the rest. The
// command is therefore wrapped in one more pair and its own marks are not escaped; escaping them
// would change what the user typed.
TEST(WindowsCommandLine, HookCommandsGoToCmdRaw) {
    EXPECT_EQ(platform::cmd_hook_arguments(R"("C:\Tools\dump.exe" "D:\out put" > log.txt)"),
              R"(/S /C ""C:\Tools\dump.exe" "D:\out put" > log.txt")");
}

}  // namespace
}  // namespace vardok::job
