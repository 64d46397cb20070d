// The console page in headless Chromium against the real back end: each test prepares a data home,
// serves the embedded page through a PageServer and runs one scenario of page_driver.js, which
// checks what the page shows and fails on any policy violation or page error. Screenshots of the
// screens are kept under <build>/artefacts/console_page/.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state/state.hpp"
#include "core/util/time_format.hpp"
#include "tests/console/console_support.hpp"
#include "tests/console/data_home.hpp"
#include "tests/console_page/page_server.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Builds a data home on disk, lets a browser scenario work on it, and in some tests compares the
// back end's own answers with what the page should show or should have saved. Tests that need
// jobs, history or a log write those files before run_scenario, so the page finds them when it
// loads. The overview test queries the back end before the browser starts, while the editor test
// does so afterwards to see what the page changed. They share the state paths and the destination
// folder that the base fixture provides.
class ConsolePage : public ConsoleTest {
  protected:
    // Runs `scenario` against this test's data home; `options` is a JSON object for the driver.
    void run_scenario(const std::string& scenario, const std::string& options = "{}") {
        run_page_scenario(backend(), m_root / "browser", scenario, options);
    }

    // Marks the last run of "web" as failed, which is where the one failing job in the overview
    // totals comes from.
    void write_fixture_home() {
        write_settings(fixture_settings(m_dest));
        write_fixture_backups(m_dest);
        state::State state;
        auto& web = state.jobs["web"];
        web.last_run = util::parse_rfc3339("2025-03-04T02:00:00+03:00");
        web.last_status = job::RunStatus::failed;
        write_file(m_state.state_dir / "state.json", state::state_to_json(state));
    }
};

TEST_F(ConsolePage, OverviewOfTheFixtureHomeWithItsCardsTotalsBannersAndProblems) {
    write_fixture_home();
    // The back end's figures are added up first and asserted, so a changed fixture stops the test
    // here instead of looking like a fault of the page.
    const auto overview = json(call_json("overview"));
    std::uint64_t backups = 0;
    std::uint64_t stored = 0;
    for (const auto& job : overview.find("jobs")->elements()) {
        backups += static_cast<std::uint64_t>(job.find("snapshots")->as_number().as_f64());
        stored += static_cast<std::uint64_t>(job.find("stored_bytes")->as_number().as_f64());
    }
    // The fixture's figures, as the page must show them.
    ASSERT_EQ(backups, 4U);
    // 1224 bytes are 1224 / 1024 = 1.195 KiB, which the page has to round to the "1.2 KiB" passed
    // below.
    ASSERT_EQ(stored, 1224U);
    run_scenario("overview",
                 R"({"totals":[["Jobs","5"],["Backups","4"],["Space used","1.2 KiB"],["Failing jobs","1"]]})");
}

TEST_F(ConsolePage, NoJobsShowsOnlyTheNoteAndEmptyActivity) {
    write_settings("");
    run_scenario("empty");
}

TEST_F(ConsolePage, ActivityTabsWithHistoryTasksAndLog) {
    write_fixture_home();
    // One JSON object per line, each a different case: a normal run of seven seconds with a
    // warning, a failed run that finishes nine seconds before it starts and has no "kind" or
    // "warnings", and a job whose name would run a script if the page inserted it as HTML.
    write_file(m_state.state_dir / "history.jsonl",
               R"({"job":"web","started":"2025-03-04T02:00:00+03:00","finished":"2025-03-04T02:00:07+03:00",)"
               R"("status":"ok","kind":"full","files":1234,"bytes":5000,"archive_bytes":1536,"skipped":0,)"
               R"("changed":2,"deleted":[],"warnings":["first warning"]})"
               "\n"
               R"({"job":"db","started":"2025-03-05T02:00:09+03:00","finished":"2025-03-05T02:00:00+03:00",)"
               R"("status":"failed","files":0,"bytes":0,"archive_bytes":0,"skipped":0,"changed":0,"deleted":[]})"
               "\n"
               R"({"job":"<img src=x onerror=alert(1)>","started":"2025-03-06T02:00:00+03:00",)"
               R"("finished":"2025-03-06T02:00:01+03:00","status":"ok",)"
               R"("files":1,"bytes":0,"archive_bytes":0,"skipped":0,"changed":0,"deleted":[]})"
               "\n");
    write_file(m_state.state_dir / "vardok.log", "2025-03-04 02:00:00 [web] started\n2025-03-04 02:00:07 last line\n");
    run_scenario("activity");
}

TEST_F(ConsolePage, APollAnnouncesATaskWhenItEnds) {
    write_fixture_home();
    run_scenario("poll");
}

TEST_F(ConsolePage, ArabicIsLaidOutRightToLeft) {
    write_fixture_home();
    write_file(m_state.state_dir / "vardok.log", "2025-03-04 02:00:00 [web] started\n");
    ::setenv("VARDOK_LANG", "ar", 1);
    // The option carries the Arabic heading to expect. The language variable belongs to the whole
    // process, so it is set just for this run and put back to "en" for later tests.
    run_scenario("arabic", R"({"overview":"نظرة عامة"})");
    ::setenv("VARDOK_LANG", "en", 1);
}

TEST_F(ConsolePage, AddressParametersChooseTheFirstScreen) {
    write_fixture_home();
    run_scenario("pages");
}

TEST_F(ConsolePage, JobEditorSavesRefusesAndDeletes) {
    write_fixture_home();
    // Without the fixture's invalid job, which would refuse every save.
    std::string settings = read_file(m_state.config_path);
    // Erases from the marker to the end of the file, so the invalid job has to be the last one in
    // the fixture. If the marker is not found, erase throws and the test fails.
    settings.erase(settings.find("\n[[job]]\nname = \"bad\""));
    write_settings(settings);
    // Taken after the invalid job is cut out, so any later difference comes from the page's saves
    // and not from this preparation.
    const std::string before = read_file(m_state.config_path);
    // The path is put into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    run_scenario("editor", R"({"dest":")" + m_dest.string() + R"("})");
    const std::string after = read_file(m_state.config_path);
    EXPECT_EQ(after.find("bad name!"), std::string::npos);
    EXPECT_NE(after, before);
    // Reads the job back through the back end, which shows that the saved file still parses as
    // well as what it holds.
    const auto site = json(call_json("job_get", R"({"name":"site"})"));
    EXPECT_EQ(compact(*site.find("sources")), R"(["/srv/site","/srv/typed"])");
    EXPECT_EQ(compact(*site.find("schedule")), R"("30 1 * * 6")");
    EXPECT_EQ(compact(*site.find("exclude")), R"(["**/*.log","cache"])");
    EXPECT_EQ(compact(*site.find("mode")), R"("differential")");
    const auto& remotes = site.find("remote")->elements();
    ASSERT_EQ(remotes.size(), 1U);
    // No quotes in the expected text: the port typed in the page has to be stored as a number,
    // unlike the host below.
    EXPECT_EQ(compact(*remotes[0].find("port")), "2222");
    EXPECT_EQ(compact(*remotes[0].find("host")), R"("backup.example.com")");
    // "web" must be gone after the scenario, while "db" shows that the deletion did not take a
    // neighbouring job with it.
    EXPECT_FALSE(call(std::string_view("job_get"), R"({"name":"web"})").has_value());
    EXPECT_TRUE(call(std::string_view("job_get"), R"({"name":"db"})").has_value());
}

TEST_F(ConsolePage, FormattersOnEdgeValues) {
    write_settings("");
    run_scenario("formatters");
}

}  // namespace
}  // namespace vardok::test
