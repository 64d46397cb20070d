/*
 * Checks how a job's sources become pairs of the original path and the path that is really read:
 * through custom create and remove commands, through shadow copies, or directly. The custom
 * commands run for real and append to a log file. The shadow copy road is driven by two callbacks,
 * one naming a path's volume and one running a script. A successful take_source_snapshot returns a
 * guard with the pairs, the warnings and whatever has to be undone, and release_snapshot or the
 * guard's destruction undoes it. The log and the recorded scripts therefore show both the order
 * and the number of creations and removals.
 */
#include "core/job/source_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "core/i18n/language.hpp"
#include "core/job/host.hpp"
#include "platform/host.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::job {
namespace {

namespace fs = std::filesystem;

using Folder = test::TempDir;

// A file that cannot be opened gives an empty string, so a log that was never written shows up as
// a plain text mismatch.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A shell word for `path` (the test folders hold no quotation marks).
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The job name reaches the create command through VARDOK_JOB, which is why the expected logs say
// "create web".
config::Job job_with(std::vector<fs::path> sources) {
    config::Job job;
    job.name = "web";
    job.sources = std::move(sources);
    return job;
}

using Pairs = std::vector<std::pair<fs::path, fs::path>>;

class SourceSnapshot : public ::testing::Test {
  protected:
    // The tests compare whole English warnings and errors, so the language is set before each of
    // them.
    void SetUp() override { i18n::store_language(i18n::Language::en); }
    Folder m_folder;
    // Its initializer uses m_folder, and members are initialized in the order of declaration, so
    // it has to stay below m_folder.
    fs::path m_log = m_folder.path() / "log";

    // A [job.snapshot] whose commands append "create <job>" and "remove <job>" lines to the log.
    config::SnapshotHook logging_hook(std::string create_exit = "0", std::string remove_exit = "0") const {
        config::SnapshotHook hook;
        // The shell expands the variable, not this code. The exit comes after the echo, so even a
        // command told to fail leaves its line in the log.
        hook.create = "echo \"create $VARDOK_JOB\" >> " + quoted(m_log) + "; exit " + create_exit;
        // With the variable unset, ":-" expands to nothing and the logged line is "remove " with a
        // trailing space, which the expected logs include.
        hook.remove = "echo \"remove ${VARDOK_JOB:-}\" >> " + quoted(m_log) + "; exit " + remove_exit;
        return hook;
    }
};

// A mapping applies when its components begin the source's components, and the mapping with the
// most components wins, wherever it stands in the list. "/data/sub/x" matches both "/data" and
// "/data/sub" and becomes "/t/x", while "/data/subway" matches "/data" alone, because "subway" is
// not the component "sub".
TEST(SnapshotMap, MostComponentsWinsAndTheLaterPairWinsTies) {
    using Map = std::vector<config::SnapshotMapping>;
    // "/srv//www/" has the same components as "/srv/www", so the two tie and the later one
    // decides: "/srv/www/index.html" is read from "/second/index.html".
    const Map map = {
        {"/data", "/snap/data"},   {"/data/sub", "/t"},  {"/srv/www", "/first"},
        {"/srv//www/", "/second"}, {"relative", "/rel"},
    };
    // Sources are compared without regard to repeated slashes, "." parts or a trailing slash, so
    // "//data/./sub//x/" also gives "/t/x". Relative and absolute paths do not match each other:
    // "relative/a" is mapped, "/relative/a" is not.
    const std::pair<fs::path, std::optional<fs::path>> cases[] = {
        {"/data/sub/x", "/t/x"},
        {"/data/sub", "/t"},
        {"/data/subway", "/snap/data/subway"},
        {"/data/other/deep/file", "/snap/data/other/deep/file"},
        {"/data", "/snap/data"},
        {"/data/", "/snap/data"},
        {"//data/./sub//x/", "/t/x"},
        {"/database", std::nullopt},
        {"/Data/sub/x", std::nullopt},  // names compare exactly
        {"/srv/www/index.html", "/second/index.html"},
        {"relative/a", "/rel/a"},
        {"/relative/a", std::nullopt},
        {"data/sub", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& [source, read] : cases) {
        EXPECT_EQ(map_source(source, map), read) << source;
    }
    // Neither an empty prefix nor "." works as a catch-all for an absolute source.
    EXPECT_EQ(map_source("/any/path", Map{{"", "/everything"}, {".", "/here"}}), std::nullopt);
    EXPECT_EQ(map_source("/any/path", Map{}), std::nullopt);
}

// With neither custom commands nor vss set, each source is paired with itself and there is nothing
// to undo.
TEST_F(SourceSnapshot, NothingAskedReadsEverySourceWhereItIs) {
    auto guard = take_source_snapshot(job_with({"/a", "/b"}));
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->sources, (Pairs{{"/a", "/a"}, {"/b", "/b"}}));
    EXPECT_TRUE(guard->warnings.empty());
    EXPECT_FALSE(guard->remove_command);
}

TEST_F(SourceSnapshot, CustomCommandsCreateMapAndRemove) {
    auto job = job_with({"/data/sub/x", "/database", "/data"});
    job.snapshot = logging_hook();
    job.snapshot->map = {{"/data", "/snap/data"}, {"/data/sub", "/t"}};
    job.vss = true;  // not looked at beside custom commands
    bool script_ran = false;
    // These callbacks would offer a volume and a usable reply for a shadow copy, so script_ran
    // stays false only if the custom commands keep that road from being taken.
    const ShadowCopySystem system{[](const fs::path&) { return std::optional<std::string>("C:\\"); },
                                  [&](const std::string&) -> Result<std::string> {
                                      script_ran = true;
                                      return "id|device";
                                  }};

    auto guard = take_source_snapshot(job, system);
    ASSERT_TRUE(guard) << guard.error();
    // Read before the release, the log shows that creating the snapshot does not yet run the
    // remove command.
    EXPECT_EQ(read_text(m_log), "create web\n");
    // The pairs keep the order of the job's sources. "/database" matches no mapping, which is no
    // error: it is read in place and named in a warning.
    EXPECT_EQ(guard->sources,
              (Pairs{{"/data/sub/x", "/t/x"}, {"/database", "/database"}, {"/data", "/snap/data"}}));
    EXPECT_EQ(guard->warnings,
              std::vector<std::string>{"no snapshot path for /database; reading it directly"});
    EXPECT_TRUE(guard->shadows.empty());
    EXPECT_FALSE(script_ran);
    EXPECT_EQ(guard->remove_command, job.snapshot->remove);

    release_snapshot(std::move(*guard));
    // The remove command gets no variables of its own.
    EXPECT_EQ(read_text(m_log), "create web\nremove \n");
}

// The command logs its line and then exits with 3. The caller gets an error instead of a guard, so
// nothing is left that could run the remove command, and the log ends after "create web".
TEST_F(SourceSnapshot, AFailedCreateHoldsNothingAndNeverRemoves) {
    auto job = job_with({"/data"});
    job.snapshot = logging_hook("3");
    const auto guard = take_source_snapshot(job);
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error(), "the snapshot could not be created: command exited with code 3");
    EXPECT_EQ(read_text(m_log), "create web\n");
}

// The remove command logs its line before exiting with 7, so the log proves that it ran although
// its failure is not reported here.
TEST_F(SourceSnapshot, AFailedRemoveIsIgnored) {
    auto job = job_with({"/data"});
    job.snapshot = logging_hook("0", "7");
    auto guard = take_source_snapshot(job);
    ASSERT_TRUE(guard);
    release_snapshot(std::move(*guard));
    EXPECT_EQ(read_text(m_log), "create web\nremove \n");
}

// Comparing the whole log catches a missing removal as well as a doubled one. The commands append,
// so the log is deleted between the parts to let each start from nothing.
TEST_F(SourceSnapshot, TheGuardIsReleasedOnceOnEveryWayOut) {
    auto job = job_with({"/data"});
    job.snapshot = logging_hook();
    const std::string once = "create web\nremove \n";

    // an early return after the snapshot was taken
    const auto step = [&](bool leave_early) -> Status {
        // The guard is local to the lambda, so the early return below destroys it, and the
        // destructor has to run the remove command.
        auto guard = take_source_snapshot(job);
        if (!guard) {
            return fail(guard.error());
        }
        if (leave_early) {
            return fail("space check failed");
        }
        // The guard is moved into the call. What stays behind must hold nothing, or its destructor
        // would run the remove command a second time.
        release_snapshot(std::move(*guard));
        return ok();
    };
    EXPECT_FALSE(step(true));
    EXPECT_EQ(read_text(m_log), once);
    fs::remove(m_log);

    // the normal path: released once, the destructor adds nothing
    EXPECT_TRUE(step(false));
    EXPECT_EQ(read_text(m_log), once);
    fs::remove(m_log);

    // moved from one owner to another, and one guard assigned over another
    {
        auto first = take_source_snapshot(job);
        ASSERT_TRUE(first);
        SnapshotGuard second(std::move(*first));
        // A moved-from guard must lose its remove command; otherwise it and the new owner would
        // both run it at the end of the scope.
        EXPECT_FALSE(first->remove_command);
        // A default guard holds no snapshot, so assigning over it releases nothing and the log
        // gets a single remove line at the end of the scope.
        SnapshotGuard third;
        third = std::move(second);
    }
    EXPECT_EQ(read_text(m_log), once);
    fs::remove(m_log);
    {
        // Two snapshots are held at once here, which accounts for the two create lines before the
        // first remove.
        auto first = take_source_snapshot(job);
        auto second = take_source_snapshot(job);
        ASSERT_TRUE(first && second);
        *first = std::move(*second);  // releases the first snapshot at once
        EXPECT_EQ(read_text(m_log), "create web\ncreate web\nremove \n");
    }
    // At the end of the scope the first guard removes the snapshot it took over, and the emptied
    // second one adds no line.
    EXPECT_EQ(read_text(m_log), "create web\ncreate web\nremove \nremove \n");
}

TEST_F(SourceSnapshot, LinuxWarnsOncePerMountPointAndReadsDirectly) {
    // The expected warnings hold just for a system without shadow copies, so the test stops here
    // on others.
    ASSERT_FALSE(platform::shadow_copies_supported());
    const auto inside = m_folder.path() / "a";
    fs::create_directories(inside);
    // Four sources on two mount points: two in the test folder, one of them missing on disk, and
    // two under "/proc". One warning for each mount point makes two, not four.
    auto job = job_with({inside, m_folder.path() / "missing" / "b", "/proc/self", "/proc"});
    job.vss = true;
    auto guard = take_source_snapshot(job);
    ASSERT_TRUE(guard);

    const auto folder_mount = platform::mount_point(m_folder.path());
    ASSERT_TRUE(folder_mount);
    // If the test folder lay on "/proc" as well, there would be one mount point and the two
    // expected warnings would be wrong.
    ASSERT_NE(*folder_mount, "/proc");
    const auto warning = [](const std::string& volume) {
        return "the shadow copy for " + volume +
               " could not be created (not supported on this system); files are read directly, open files "
               "may be skipped";
    };
    std::vector<std::string> expected = {warning(folder_mount->string()), warning("/proc")};
    // The place of the folder's warning depends on where it is mounted: "/" sorts before "/proc",
    // "/tmp" after it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(guard->warnings, expected);
    EXPECT_TRUE(guard->shadows.empty());
    for (const auto& [source, read] : guard->sources) {
        EXPECT_EQ(source, read);
    }
}

// A path that does not exist still gets an answer: "no/such/path" below the temporary folder has
// the same mount point as that folder.
TEST(MountPoint, IsWhereTheDeviceChanges) {
    EXPECT_EQ(platform::mount_point("/proc/self/status"), fs::path("/proc"));
    EXPECT_EQ(platform::mount_point("/proc/"), fs::path("/proc"));
    EXPECT_EQ(platform::mount_point("/"), fs::path("/"));
    const auto tmp = platform::mount_point(fs::temp_directory_path());
    ASSERT_TRUE(tmp);
    EXPECT_EQ(platform::mount_point(fs::temp_directory_path() / "no" / "such" / "path"), tmp);
}

// The Windows road, driven through a stand-in for PowerShell.
class ShadowCopies : public ::testing::Test {
  protected:
    void SetUp() override { i18n::store_language(i18n::Language::en); }

    // Holds create and delete scripts alike, in the order they were run.
    std::vector<std::string> m_scripts;
    std::map<std::string, Result<std::string>> m_replies;  // by volume text in the create script

    // The callback captures the fixture, so a guard made with this system must not outlive the
    // test. A script without a prepared reply, such as a delete script, succeeds with empty
    // output.
    ShadowCopySystem system() {
        return ShadowCopySystem{
            [](const fs::path& source) { return volume_root(source.string()); },
            [this](const std::string& script) -> Result<std::string> {
                m_scripts.push_back(script);
                for (const auto& [volume, reply] : m_replies) {
                    // Replies are found by building the create script for each volume and
                    // comparing the whole text, so the tests need not take scripts apart.
                    if (script == shadow_create_script(volume)) {
                        return reply;
                    }
                }
                return "";
            },
        };
    }
};

// Five sources need just two copies: "c:\Temp" shares the one of "C:\", and "\\?\D:\Big" the one
// of "D:\". The copies are made in volume order, C before D, although "D:\Mail" is listed first,
// while the pairs keep the job's order.
TEST_F(ShadowCopies, OneCopyPerVolumeInVolumeOrder) {
    // This reply has a trailing backslash on the device and a second line, the next one has blanks
    // around both values. The second line and the blanks are dropped; the backslash stays in the
    // stored device but is not doubled in the read paths.
    m_replies["C:\\"] = "{AB-1}|\\\\?\\GLOBALROOT\\Device\\Shadow1\\\r\nsecond line";
    m_replies["D:\\"] = " {CD-2} | \\\\?\\GLOBALROOT\\Device\\Shadow2 ";
    auto job =
        job_with({"D:\\Mail", "C:\\Data", "c:\\Temp\\.\\x", "\\\\server\\share\\docs", "\\\\?\\D:\\Big"});
    job.vss = true;
    // The system passed here is a temporary, yet the release further down still runs scripts
    // through it, so the guard has to keep its own copy of what it needs.
    auto guard = take_source_snapshot(job, system());
    ASSERT_TRUE(guard);

    EXPECT_EQ(m_scripts,
              (std::vector<std::string>{shadow_create_script("C:\\"), shadow_create_script("D:\\")}));
    EXPECT_EQ(guard->shadows, (std::vector<ShadowCopy>{
                                  {"{AB-1}", "\\\\?\\GLOBALROOT\\Device\\Shadow1\\", "C:\\"},
                                  {"{CD-2}", "\\\\?\\GLOBALROOT\\Device\\Shadow2", "D:\\"},
                              }));
    EXPECT_EQ(guard->sources, (Pairs{
                                  {"D:\\Mail", "\\\\?\\GLOBALROOT\\Device\\Shadow2\\Mail"},
                                  {"C:\\Data", "\\\\?\\GLOBALROOT\\Device\\Shadow1\\Data"},
                                  {"c:\\Temp\\.\\x", "\\\\?\\GLOBALROOT\\Device\\Shadow1\\Temp\\x"},
                                  {"\\\\server\\share\\docs", "\\\\server\\share\\docs"},
                                  {"\\\\?\\D:\\Big", "\\\\?\\GLOBALROOT\\Device\\Shadow2\\Big"},
                              }));
    // A network share has no drive volume, so no script is run for it and the warning names the
    // source itself.
    EXPECT_EQ(guard->warnings, std::vector<std::string>{
                                   "\\\\server\\share\\docs is not on a drive letter; it is read without a "
                                   "shadow copy"});

    // Clearing the create scripts leaves just the deletions to compare, which follow the order of
    // creation.
    m_scripts.clear();
    release_snapshot(std::move(*guard));
    EXPECT_EQ(m_scripts,
              (std::vector<std::string>{shadow_delete_script("{AB-1}"), shadow_delete_script("{CD-2}")}));
}

// One failing volume does not fail the job. "C:\" replies without a device and "D:\" with an
// error; both are read directly, with the raw output or the error quoted in the warning, and "E:\"
// still gets its copy.
TEST_F(ShadowCopies, AVolumeWhoseCopyFailsIsReadDirectly) {
    m_replies["C:\\"] = "{AB-1}|";
    m_replies["D:\\"] = fail("Win32_ShadowCopy.Create 5");
    m_replies["E:\\"] = "{EF-3}|\\\\?\\GLOBALROOT\\Device\\Shadow3";
    auto job = job_with({"C:\\Data", "D:\\Mail", "E:\\Logs"});
    job.vss = true;
    auto guard = take_source_snapshot(job, system());
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->warnings,
              (std::vector<std::string>{
                  "the shadow copy for C:\\ could not be created ({AB-1}|); files are read directly, open "
                  "files may be skipped",
                  "the shadow copy for D:\\ could not be created (Win32_ShadowCopy.Create 5); files are read "
                  "directly, open files may be skipped",
              }));
    EXPECT_EQ(guard->sources, (Pairs{{"C:\\Data", "C:\\Data"},
                                     {"D:\\Mail", "D:\\Mail"},
                                     {"E:\\Logs", "\\\\?\\GLOBALROOT\\Device\\Shadow3\\Logs"}}));
    EXPECT_EQ(guard->shadows.size(), 1u);
}

// Only the first line counts. It is split at its first bar and both halves are trimmed, so
// "{ID}|dev|more" gives the device "dev|more". A blank device or a missing bar is an error
// carrying the whole output unchanged, and later lines are not tried.
TEST(ShadowCopyTexts, OutputLine) {
    using Parsed = Result<std::pair<std::string, std::string>>;
    const std::pair<std::string, Parsed> cases[] = {
        {"{ID}|\\\\?\\Dev\\S1", std::pair<std::string, std::string>{"{ID}", "\\\\?\\Dev\\S1"}},
        {" {ID} |  dev  \r\nnext", std::pair<std::string, std::string>{"{ID}", "dev"}},
        {"{ID}|dev|more", std::pair<std::string, std::string>{"{ID}", "dev|more"}},
        {"{ID}|", fail("{ID}|")},
        {"{ID}|   \nsecond|line", fail("{ID}|   \nsecond|line")},
        {"no bar\n{ID}|dev", fail("no bar\n{ID}|dev")},
        {"", fail("")},
    };
    for (const auto& [output, parsed] : cases) {
        EXPECT_EQ(parse_shadow_copy_output(output), parsed) << output;
    }
}

TEST(ShadowCopyTexts, ScriptsHoldOnlyCleanedValues) {
    EXPECT_EQ(clean_volume_text("C:\\"), "C:\\");
    // Letters, the colon and the backslash stay; quotes, semicolons, blanks and the hyphen go.
    EXPECT_EQ(clean_volume_text("C:\\'; Remove-Item x; '"), "C:\\RemoveItemx");
    EXPECT_EQ(clean_shadow_id("{3F2504E0-4F89-11D3-9A0C-0305E82C3301}"),
              "{3F2504E0-4F89-11D3-9A0C-0305E82C3301}");
    // An ID keeps braces, hyphens and hexadecimal digits, so "Stop-Computer" shrinks to "-Ce".
    EXPECT_EQ(clean_shadow_id("{AB}'; Stop-Computer; \"x"), "{AB}-Ce");
    EXPECT_EQ(shadow_delete_script("{AB}"),
              "Get-CimInstance Win32_ShadowCopy | Where-Object { $_.ID -eq '{AB}' } | Remove-CimInstance");
    const auto create = shadow_create_script("C:\\");
    // Only the beginning and the end of the script are fixed by this test; the middle may change
    // without breaking it.
    EXPECT_TRUE(
        create.starts_with("$ErrorActionPreference='Stop'; $r = Invoke-CimMethod -ClassName "
                           "Win32_ShadowCopy -MethodName Create -Arguments @{Volume='C:\\'; "
                           "Context='ClientAccessible'}; "))
        << create;
    EXPECT_TRUE(create.ends_with("Write-Output ($r.ShadowID + '|' + $s.DeviceObject)")) << create;

    // a shadow copy ID carrying a quote or a semicolon reaches the delete script cleaned
    std::vector<std::string> scripts;
    const ShadowCopySystem system{[](const fs::path&) { return std::optional<std::string>("C:\\"); },
                                  [&](const std::string& script) -> Result<std::string> {
                                      scripts.push_back(script);
                                      return "{AB}';x|dev";
                                  }};
    auto job = job_with({"C:\\Data"});
    job.vss = true;
    auto guard = take_source_snapshot(job, system);
    ASSERT_TRUE(guard);
    scripts.clear();
    release_snapshot(std::move(*guard));
    // The quote, the semicolon and the "x" are gone from the ID, so the script equals the one for
    // "{AB}".
    EXPECT_EQ(scripts, std::vector<std::string>{shadow_delete_script("{AB}")});
}

// The drive and a "\\?\" prefix are replaced by the device, joined by exactly one backslash even
// if the device ends in several. Slashes in the source become backslashes, "." parts vanish, and a
// bare "C:\" gives "P\" with its backslash kept.
TEST(ShadowCopyTexts, ReadPathOnTheDevice) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"P", "C:\\Data\\Mail", "P\\Data\\Mail"},
        {"P\\\\", "C:\\Data\\Mail\\", "P\\Data\\Mail"},
        {"P", "C:\\", "P\\"},
        {"P", "\\\\?\\C:\\Data", "P\\Data"},
        {"P", "c:/Data/./x/../y", "P\\Data\\x\\y"},
    };
    for (const auto& [device, source, read] : cases) {
        EXPECT_EQ(shadow_read_path(device, source), read) << source;
    }
}

}  // namespace
}  // namespace vardok::job
