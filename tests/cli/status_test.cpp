// status, jobs and history: the status document and the lists for people.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/schedule/schedule.hpp"
#include "core/util/date_time.hpp"
#include "core/util/time_format.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Backs up in January, which has no change of offset anywhere; shown next in its own zone.
constexpr std::string_view k_yearly = "0 0 1 1 *";

// Prepares four jobs, a recorded state and a few backup files, so that the status and jobs
// commands have fixed input. The jobs differ in what decides their next run: a yearly schedule, a
// disabled job, a schedule of two spaces, and no schedule. Since the next run depends on the
// current date, tests take the time before starting the program and pass it to next_yearly()
// afterwards.
class StatusCommands : public ProgramTest {
  protected:
    void SetUp() override {
        const std::string dest = (home() / "dest").string();
        write_file(config_path(),
                   "[[job]]\nname = \"web\"\nsources = [\"/srv/www\", \"/etc/nginx\"]\n"
                   "destination = \"" +
                       dest + "\"\nschedule = \"" + std::string(k_yearly) +
                       "\"\nkeep = 5\n"
                       "[[job.remote]]\nkind = \"s3\"\nendpoint = \"https://s3.example\"\n"
                       "bucket = \"backups\"\nprefix = \"server1\"\naccess_key = \"AK\"\n"
                       "secret_key_file = \"/etc/vardok/s3.key\"\n"
                       "[[job.remote]]\nkind = \"sftp\"\nhost = \"nas\"\nuser = \"backup\"\n"
                       "path = \"/srv/backups\"\n\n"
                       "[[job]]\nname = \"off\"\nsources = [\"/srv\"]\ndestination = \"" +
                       dest +
                       "\"\nschedule = \"0 2 * * *\"\nenabled = false\n\n"
                       "[[job]]\nname = \"blank\"\nsources = [\"/srv\"]\ndestination = \"" +
                       dest +
                       "\"\nschedule = \"  \"\nmode = \"differential\"\n\n"
                       "[[job]]\nname = \"a_twenty_char_name_x\"\nsources = [\"/srv\"]\n"
                       "destination = \"" +
                       dest + "\"\nmode = \"dedup\"\n");
        // Each entry tries one oddity: a status recorded as "basarisiz", which is shown as failed;
        // a run with a null status and half a second in its time; and "gone", which has no job in
        // the settings and must not be listed. The job "off" has no entry, so it never ran.
        write_file(home() / "state" / "state.json", R"({
  "jobs": {
    "a_twenty_char_name_x": {"last_run": "2025-03-01T02:00:00Z", "last_status": "basarisiz"},
    "blank": {"last_run": "2025-03-01T22:45:00.5Z", "last_status": null},
    "gone": {"last_run": "2025-03-01T02:00:00Z", "last_status": "ok"},
    "web": {"last_run": "2025-03-01T02:00:00Z", "last_status": "ok", "last_snapshot": "x"}
  }
})");
        // The two files of web add up to 100 + 1536 = 1636 bytes, shown as 1.6 KiB by jobs and in
        // full by the JSON status.
        write_file(home() / "dest" / "web" / "web-20250101-020000.tar.zst", std::string(100, 'a'));
        write_file(home() / "dest" / "web" / "web-20250102-020000.diff.tar.zst", std::string(1536, 'b'));
        const fs::path dedup = home() / "dest" / "a_twenty_char_name_x";
        write_file(dedup / "a_twenty_char_name_x-20250101-020000.snap", std::string(10, 'i'));
        // A chunk lies two folders below the job's own. The JSON status counts it, 10 + 3000 =
        // 3010 bytes, whereas jobs counts the snapshot file alone and shows 10 B. It is not a
        // backup, so the number of backups stays 1.
        write_file(dedup / "chunks" / "ab" / "ab01", std::string(3000, 'c'));
    }

    // The next yearly run after now, as the lists show it; empty when a minute boundary passed
    // while the program ran (the caller then skips the comparison).
    static std::string next_yearly(const util::DateTime& before) {
        const auto schedule = schedule::parse_schedule(k_yearly).value();
        const auto first = schedule::next_run_after(schedule, before).value();
        const auto second = schedule::next_run_after(schedule, util::local_now()).value();
        // Two different answers mean that the scheduled moment passed between the two clock
        // readings, and either one could have been printed.
        if (!util::same_instant(first, second)) {
            return {};
        }
        return util::format_time(first.wall(), "%Y-%m-%d %H:%M");
    }

    [[nodiscard]] std::string dest() const { return (home() / "dest").string(); }
};

TEST_F(StatusCommands, StatusTextInTwoLanguages) {
    // The clock is read before both runs, and next_yearly() reads it again after them, so the pair
    // of readings encloses the time at which the program looked.
    const auto before = util::local_now();
    const auto english = run({"status"}, {{"COMPUTERNAME", "server1"}});
    const auto turkish = run({"durum"}, {{"COMPUTERNAME", "server1"}, {"VARDOK_LANG", "tr"}});
    const std::string next = next_yearly(before);
    if (next.empty()) {
        GTEST_SKIP() << "the next run changed while the test ran";
    }
    EXPECT_EQ(english.code, 0) << english.err;
    EXPECT_EQ(english.err, "");
    // Names are padded to 16 characters and status words to 12, each followed by a space; the
    // 20-character name simply shifts its line. The job blank shows "never ran" beside a time,
    // because the word follows the null status and the time follows last_run.
    EXPECT_EQ(english.out,
              "Vardok Backup 0.1.0 \u2014 server1\n"
              "  web              succeeded    last: 2025-03-01 02:00  next: " +
                  next +
                  "  backups: 2\n"
                  "  off              never ran    last: -  next: -  backups: 0\n"
                  "  blank            never ran    last: 2025-03-01 22:45  next: -  backups: 0\n"
                  "  a_twenty_char_name_x failed       last: 2025-03-01 02:00  next: -  backups: 1\n");
    EXPECT_EQ(turkish.code, 0) << turkish.err;
    // Padding counts characters, not bytes: "başarılı" has 8 characters and gets 5 spaces. "hiç
    // çalışmadı" has 13, one more than the column, so a single space follows.
    EXPECT_EQ(turkish.out,
              "Vardok Backup 0.1.0 \u2014 server1\n"
              "  web              başarılı     son: 2025-03-01 02:00  sonraki: " +
                  next +
                  "  yedekler: 2\n"
                  "  off              hiç çalışmadı son: -  sonraki: -  yedekler: 0\n"
                  "  blank            hiç çalışmadı son: 2025-03-01 22:45  sonraki: -  yedekler: 0\n"
                  "  a_twenty_char_name_x başarısız    son: 2025-03-01 02:00  sonraki: -  yedekler: 1\n");
}

TEST_F(StatusCommands, StatusTimesInTheLocalZone) {
    // A half-hour zone moves the recorded 22:45 UTC past midnight.
    const auto got = run({"status"}, {{"COMPUTERNAME", "server1"}, {"TZ", "IST-5:30"}});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_NE(got.out.find("  blank            never ran    last: 2025-03-02 04:15  next: -"),
              std::string::npos)
        << got.out;
    EXPECT_NE(got.out.find("  web              succeeded    last: 2025-03-01 07:30  next: "),
              std::string::npos)
        << got.out;
}

TEST_F(StatusCommands, StatusJson) {
    const auto before = util::local_now();
    const auto got = run({"status", "--json"}, {{"COMPUTERNAME", "server1"}, {"TZ", "IST-5:30"}});
    // The Turkish command word must yield the same document, because the keys and values are meant
    // for programs.
    const auto turkish = run({"durum", "--json"}, {{"COMPUTERNAME", "server1"}, {"TZ", "IST-5:30"}});
    ASSERT_EQ(got.code, 0) << got.err;
    ASSERT_EQ(turkish.code, 0) << turkish.err;

    // The time of the document is now: check its form, then set it aside.
    static const std::regex k_time(
        R"re(\n  "time": "(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?\+05:30)",\n)re");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(got.out, match, k_time)) << got.out;
    // The captured text is parsed before the next search, which reuses the match object and
    // replaces its groups.
    const auto time = util::parse_rfc3339(match[1].str());
    ASSERT_TRUE(time.has_value());
    // Whole seconds are compared, so a different number of fraction digits on either side cannot
    // matter.
    EXPECT_LE(before.utc_seconds, time->utc_seconds);
    // With the changing time replaced by "T", the rest can be compared as one text, and the
    // outputs of two separate runs can be compared with each other.
    const std::string document = std::regex_replace(got.out, k_time, "\n  \"time\": \"T\",\n");
    EXPECT_EQ(std::regex_replace(turkish.out, k_time, "\n  \"time\": \"T\",\n"), document);

    // Only web has a next run; its text follows from the zone.
    static const std::regex k_next(R"re("next_run": "(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+05:30)")re");
    // The search runs on the prepared document, which must outlive the match because the groups
    // point into it.
    ASSERT_TRUE(std::regex_search(document, match, k_next)) << document;
    EXPECT_TRUE(match[1].str().ends_with("-01-01T00:00:00+05:30")) << match[1];
    // The year is copied from the output into the expected text. The check above has already fixed
    // the rest of it, midnight on January 1 in the zone of the run.
    const std::string next = match[1].str();
    // The whole text is compared, so key order, indentation and the final newline count too. Unset
    // settings show their defaults, keep 7 and mode "full". The recorded half second appears as
    // ".500", while whole seconds have no fraction. A schedule of spaces is repeated as written,
    // and an absent one is null; both give a null next run, as does the disabled job.
    EXPECT_EQ(document, R"({
  "app": "vardok",
  "host": "server1",
  "jobs": [
    {
      "enabled": true,
      "keep": 5,
      "last_run": "2025-03-01T07:30:00+05:30",
      "last_snapshot": "x",
      "last_status": "ok",
      "last_success": null,
      "mode": "full",
      "name": "web",
      "next_run": ")" + next +
                            R"(",
      "remotes": [
        "s3://backups/server1",
        "sftp://backup@nas:/srv/backups"
      ],
      "schedule": "0 0 1 1 *",
      "snapshots": 2,
      "stored_bytes": 1636
    },
    {
      "enabled": false,
      "keep": 7,
      "last_run": null,
      "last_snapshot": null,
      "last_status": null,
      "last_success": null,
      "mode": "full",
      "name": "off",
      "next_run": null,
      "remotes": [],
      "schedule": "0 2 * * *",
      "snapshots": 0,
      "stored_bytes": 0
    },
    {
      "enabled": true,
      "keep": 7,
      "last_run": "2025-03-02T04:15:00.500+05:30",
      "last_snapshot": null,
      "last_status": null,
      "last_success": null,
      "mode": "differential",
      "name": "blank",
      "next_run": null,
      "remotes": [],
      "schedule": "  ",
      "snapshots": 0,
      "stored_bytes": 0
    },
    {
      "enabled": true,
      "keep": 7,
      "last_run": "2025-03-01T07:30:00+05:30",
      "last_snapshot": null,
      "last_status": "failed",
      "last_success": null,
      "mode": "dedup",
      "name": "a_twenty_char_name_x",
      "next_run": null,
      "remotes": [],
      "schedule": null,
      "snapshots": 1,
      "stored_bytes": 3010
    }
  ],
  "time": "T",
  "version": "0.1.0"
}
)");
}

TEST_F(StatusCommands, JobsInTwoLanguages) {
    // Read before the first run for the same reason as in the status test: the next run printed
    // must lie between two known clock readings.
    const auto before = util::local_now();
    const auto english = run({"jobs"});
    const auto turkish = run({"isler"}, {{"VARDOK_LANG", "tr"}});
    const std::string next = next_yearly(before);
    if (next.empty()) {
        GTEST_SKIP() << "the next run changed while the test ran";
    }
    EXPECT_EQ(english.code, 0) << english.err;
    EXPECT_EQ(english.err, "");
    // Labels are padded to 12 characters plus a space. The 9 spaces after "schedule" for blank are
    // 5 of padding, the 2 of the schedule itself and 2 before the bracket. A disabled job shows
    // "disabled" even though it has a schedule. The last line of blank ends in a space, because a
    // time is known but the status word is empty; status calls the same job "never ran".
    EXPECT_EQ(english.out,
              "web\n"
              "  schedule     0 0 1 1 *  (next: " +
                  next +
                  ")\n"
                  "  sources      /srv/www, /etc/nginx\n"
                  "  destination  " +
                  dest() +
                  "/web\n"
                  "  backups      2 / 5  (1.6 KiB)\n"
                  "  remote       s3://backups/server1\n"
                  "  remote       sftp://backup@nas:/srv/backups\n"
                  "  last         2025-03-01 02:00 succeeded\n"
                  "off\n"
                  "  schedule     0 2 * * *  (next: disabled)\n"
                  "  sources      /srv\n"
                  "  destination  " +
                  dest() +
                  "/off\n"
                  "  backups      0 / 7  (0 B)\n"
                  "  last         never ran\n"
                  "blank\n"
                  "  schedule" +
                  std::string(9, ' ') +
                  "(next: manual)\n"
                  "  sources      /srv\n"
                  "  destination  " +
                  dest() +
                  "/blank\n"
                  "  backups      0 / 7  (0 B)\n"
                  "  last         2025-03-01 22:45 \n"
                  "a_twenty_char_name_x\n"
                  "  schedule     -  (next: manual)\n"
                  "  sources      /srv\n"
                  "  destination  " +
                  dest() +
                  "/a_twenty_char_name_x\n"
                  "  backups      1 / 7  (10 B)\n"
                  "  last         2025-03-01 02:00 failed\n");
    EXPECT_EQ(turkish.code, 0) << turkish.err;
    // "zamanlama" is one character longer than "schedule", so 4 + 2 + 2 = 8 spaces follow it for
    // blank. Sizes, paths and remote addresses are the same as in English.
    EXPECT_EQ(turkish.out,
              "web\n"
              "  zamanlama    0 0 1 1 *  (sonraki: " +
                  next +
                  ")\n"
                  "  kaynaklar    /srv/www, /etc/nginx\n"
                  "  hedef        " +
                  dest() +
                  "/web\n"
                  "  yedekler     2 / 5  (1.6 KiB)\n"
                  "  uzak hedef   s3://backups/server1\n"
                  "  uzak hedef   sftp://backup@nas:/srv/backups\n"
                  "  son          2025-03-01 02:00 başarılı\n"
                  "off\n"
                  "  zamanlama    0 2 * * *  (sonraki: devre dışı)\n"
                  "  kaynaklar    /srv\n"
                  "  hedef        " +
                  dest() +
                  "/off\n"
                  "  yedekler     0 / 7  (0 B)\n"
                  "  son          hiç çalışmadı\n"
                  "blank\n"
                  "  zamanlama" +
                  std::string(8, ' ') +
                  "(sonraki: elle)\n"
                  "  kaynaklar    /srv\n"
                  "  hedef        " +
                  dest() +
                  "/blank\n"
                  "  yedekler     0 / 7  (0 B)\n"
                  "  son          2025-03-01 22:45 \n"
                  "a_twenty_char_name_x\n"
                  "  zamanlama    -  (sonraki: elle)\n"
                  "  kaynaklar    /srv\n"
                  "  hedef        " +
                  dest() +
                  "/a_twenty_char_name_x\n"
                  "  yedekler     1 / 7  (10 B)\n"
                  "  son          2025-03-01 02:00 başarısız\n");
}

TEST_F(StatusCommands, JobsLastRunInAHalfHourZone) {
    const auto got = run({"jobs"}, {{"TZ", "IST-5:30"}});
    EXPECT_EQ(got.code, 0) << got.err;
    // The space before the newline is the empty status of blank. Its 22:45 UTC moves to the next
    // day, while web's 02:00 in the line below stays on March 1.
    EXPECT_NE(got.out.find("  last         2025-03-02 04:15 \n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("  last         2025-03-01 07:30 succeeded\n"), std::string::npos) << got.out;
}

TEST_F(StatusCommands, DamagedStateCountsAsNeverRun) {
    // The text is valid JSON, but the counter is a fraction. That one value makes the whole state
    // count as empty; the command still succeeds and lists the jobs.
    write_file(home() / "state" / "state.json", "{\"jobs\": {\"web\": {\"runs_since_test\": 1.5}}}");
    const auto status = run({"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("  web              never ran    last: -  next: "), std::string::npos)
        << status.out;
    const auto jobs = run({"jobs"});
    EXPECT_EQ(jobs.code, 0) << jobs.err;
    // None of the times recorded in SetUp may show up, since the file that held them was replaced.
    EXPECT_EQ(jobs.out.find("2025-03-01"), std::string::npos) << jobs.out;
}

TEST_F(StatusCommands, SettingsProblemsEndTheCommands) {
    // Without a settings file there is nothing to list, so both commands fail and add the hint
    // about init. Only the start and the end of the message are compared here.
    fs::remove(config_path());
    for (const auto& command : {"status", "jobs"}) {
        const auto got = run({command});
        EXPECT_EQ(got.code, 1) << command;
        EXPECT_EQ(got.out, "") << command;
        EXPECT_TRUE(got.err.starts_with("error: " + config_path().string())) << got.err;
        EXPECT_TRUE(got.err.ends_with("\nFor a sample settings file: vardok init\n")) << got.err;
    }
    // A file without jobs is valid, unlike a missing one: jobs says that none are defined, and
    // status prints its heading alone.
    write_file(config_path(), "[general]\n");
    const auto none = run({"jobs"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(none.out, "No jobs are defined (" + config_path().string() + ").\n");
    const auto status = run({"status"}, {{"COMPUTERNAME", "server1"}});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_EQ(status.out, "Vardok Backup 0.1.0 \u2014 server1\n");
}

// One history line: job, start and end (UTC), status word, and the counts of the summary.
std::string history_line(const std::string& job, const std::string& started, const std::string& finished,
                         const std::string& status, const std::string& extra = "") {
    // The extra text goes directly before the closing brace, so it must begin with a comma, as in
    // ",\"error\":\"disk full\"". The fixed counts give "12 files (3 stored), 4.0 KiB -> 1.0 KiB"
    // in each summary.
    return "{\"job\":\"" + job + "\",\"started\":\"" + started + "\",\"finished\":\"" + finished +
           "\",\"status\":\"" + status +
           "\",\"kind\":\"full\",\"snapshot\":null,\"files\":12,\"stored_files\":3,\"bytes\":4096,"
           "\"archive_bytes\":1024,\"skipped\":0,\"changed\":0,\"deleted\":[]" +
           extra + "}\n";
}

// "2025-01-DD"
std::string fmt_day(int day) {
    // Days below 10 get a leading zero, so 3 gives "2025-01-03".
    return std::string("2025-01-") + (day < 10 ? "0" : "") + std::to_string(day);
}

// Writes just the history file and no settings, so the history command has to work without them,
// and a job name given to it cannot be checked against defined jobs.
class History : public ProgramTest {
  protected:
    void write_history(const std::string& text) const {
        write_file(home() / "state" / "history.jsonl", text);
    }
};

TEST_F(History, LinesInTwoLanguagesAndZones) {
    // The second line is no JSON and is skipped without a message. Durations drop their fraction:
    // 60.9 s gives 60 and 0.4 s gives 0. The db run ends 1.5 s before it starts, as after a clock
    // change, and is shown as -1 s. Its start of 22:40 at +01:00 appears as 21:40.
    write_history(history_line("web", "2025-03-01T02:00:00Z", "2025-03-01T02:01:00.9Z", "ok") +
                  "not a report\n" +
                  history_line("db", "2025-03-01T22:40:00+01:00", "2025-03-01T22:39:58.5+01:00", "basarisiz",
                               ",\"error\":\"disk full\"") +
                  history_line("web", "2025-03-02T02:00:00Z", "2025-03-02T02:00:00.4Z", "partial"));
    const auto english = run({"history"});
    EXPECT_EQ(english.code, 0) << english.err;
    EXPECT_EQ(english.err, "");
    EXPECT_EQ(
        english.out,
        "2025-03-01 02:00  [web] succeeded (full): 12 files (3 stored), 4.0 KiB -> 1.0 KiB, 60 s\n"
        "2025-03-01 21:40  [db] failed (full): 12 files (3 stored), 4.0 KiB -> 1.0 KiB, -1 s - error: disk "
        "full\n"
        "2025-03-02 02:00  [web] partial (full): 12 files (3 stored), 4.0 KiB -> 1.0 KiB, 0 s\n");

    // The job filter leaves out the db line, and the order stays oldest first. Both 02:00 UTC
    // starts appear as 07:30, while the durations do not depend on the zone.
    const auto turkish = run({"gecmis", "web"}, {{"VARDOK_LANG", "tr"}, {"TZ", "IST-5:30"}});
    EXPECT_EQ(turkish.code, 0) << turkish.err;
    EXPECT_EQ(turkish.out,
              "2025-03-01 07:30  [web] başarılı (tam): 12 dosya (3 depolandı), 4.0 KiB -> 1.0 KiB, 60 sn\n"
              "2025-03-02 07:30  [web] kısmi (tam): 12 dosya (3 depolandı), 4.0 KiB -> 1.0 KiB, 0 sn\n");
}

TEST_F(History, CountJobFilterAndEmptyHistory) {
    std::string text;
    // Thirty runs of web followed by one of db make 31 lines, more than the 20 shown when no count
    // is given.
    for (int day = 1; day <= 30; ++day) {
        const std::string date = fmt_day(day);
        text += history_line("web", date + "T02:00:00Z", date + "T02:00:01Z", "ok");
    }
    text += history_line("db", "2025-02-01T03:00:00Z", "2025-02-01T03:00:01Z", "ok");
    write_history(text);

    struct Case {
        std::vector<std::string> args;
        std::vector<int> days;  // of web's runs shown, in order; -1 for db's
    };
    auto range = [](int from, int to) {
        std::vector<int> days;
        for (int day = from; day <= to; ++day) {
            days.push_back(day);
        }
        return days;
    };
    // The last 20 of 31 lines are db's run and web's days 12 to 30, which is 19 + 1.
    std::vector<int> last_twenty = range(12, 30);
    last_twenty.push_back(-1);
    // The filter is applied before the count, so web alone gives days 11 to 30. The count may
    // stand before or after the job name, "+2" and "007" are accepted as 2 and 7, and a count of
    // 100 simply shows the 30 runs there are.
    const Case cases[] = {
        {{"history"}, last_twenty},
        {{"history", "web"}, range(11, 30)},
        {{"history", "--son", "3", "web"}, {28, 29, 30}},
        {{"history", "web", "--last", "3"}, {28, 29, 30}},
        {{"history", "--last", "+2"}, {30, -1}},
        {{"history", "db", "--last", "007"}, {-1}},
        {{"history", "--last", "100", "web"}, range(1, 30)},
    };
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 0) << got.err;
        std::string expected;
        // A negative day selects the db text; the counts after it are the same for both jobs
        // because history_line() writes them.
        for (const int day : c.days) {
            expected +=
                day < 0 ? "2025-02-01 03:00  [db] succeeded" : fmt_day(day) + " 02:00  [web] succeeded";
            expected += " (full): 12 files (3 stored), 4.0 KiB -> 1.0 KiB, 1 s\n";
        }
        EXPECT_EQ(got.out, expected) << c.args.back();
    }

    // A count of 0, a name in the wrong case and an unknown job are no errors: nothing is left to
    // show, and the message is that of an empty history. The case of a job name matters here.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"history", "--last", "0"}, {"history", "WEB"}, {"history", "never-ran"}}) {
        const auto got = run(args);
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, "The history is empty.\n") << args.back();
    }
    const auto turkish = run({"gecmis", "--son", "0"}, {{"VARDOK_LANG", "tr"}});
    EXPECT_EQ(turkish.out, "Geçmiş boş.\n");

    // A missing file is treated like an empty one.
    fs::remove(home() / "state" / "history.jsonl");
    EXPECT_EQ(run({"history"}).out, "The history is empty.\n");
}

TEST_F(History, FlagErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // A missing value is reported with the flag as it was typed, --son or --last, but a value that
    // is no number is reported with --last in both cases. A minus sign, a decimal point and an
    // empty value are refused. The last number is 2 to the power of 64, one more than an unsigned
    // 64-bit integer can hold, so it must fail instead of wrapping to 0.
    const Case cases[] = {
        {{"history", "web", "--son"}, "error: --son needs a value\n"},
        {{"history", "--last"}, "error: --last needs a value\n"},
        {{"history", "web", "--son", "x"}, "error: --last needs a number\n"},
        {{"history", "--last", "-1"}, "error: --last needs a number\n"},
        {{"history", "--last", "5.0"}, "error: --last needs a number\n"},
        {{"history", "--last", ""}, "error: --last needs a number\n"},
        {{"history", "--last", "18446744073709551616"}, "error: --last needs a number\n"},
    };
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, c.err);
    }
}

}  // namespace
}  // namespace vardok::test
