// The status, backup and history documents, and query_value.

#include "core/api/documents.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/job/run_report.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/time_format.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Compares the JSON documents and time texts built by the api functions with exact expected
// output. The status and backup list tests share a fixture that writes a temporary data home of
// state file, archives and chunk files, and passes the matching job list to the api calls. The
// query, time and history tests need no files and build their input in place. Times depend on the
// process time zone, so tests that compare them set a zone before they compute or format a time.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps each file as long as its text, which the size totals rely on. Truncation
    // lets a test replace state.json in full.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A fatal gtest assertion needs a function returning void, so the helper hands nothing back.
    ASSERT_TRUE(out.good()) << path;
}

// Reads the fields as civil time in the zone in force at the call, so the zone must be set first.
// If the conversion fails, the test is marked failed and a default value is returned, because a
// fatal assertion cannot be used in a function that returns a value.
util::DateTime local_time(int year, int month, int day, int hour, int minute, int second = 0) {
    const auto time = util::local_from_civil({year, month, day, hour, minute, second});
    EXPECT_TRUE(time.has_value());
    return time.value_or(util::DateTime{});
}

std::string pretty(const util::JsonValue& value) {
    return util::to_json(value, util::JsonStyle::pretty);
}

// Replaces COMPUTERNAME for one scope. The destructor puts back the old value, or removes the
// variable if there was none, so later tests in the process see the environment unchanged.
class HostName {
  public:
    explicit HostName(const char* name) {
        // The old text must be copied before setenv runs, since the pointer from getenv may become
        // invalid once the variable changes.
        if (const char* previous = std::getenv("COMPUTERNAME")) {
            m_previous = previous;
        }
        setenv("COMPUTERNAME", name, 1);
    }
    ~HostName() {
        if (m_previous) {
            setenv("COMPUTERNAME", m_previous->c_str(), 1);
        } else {
            unsetenv("COMPUTERNAME");
        }
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    HostName(const HostName&) = delete;
    HostName& operator=(const HostName&) = delete;

  private:
    // No value means the variable was unset, which is not the same as set to an empty text.
    std::optional<std::string> m_previous;
};

TEST(QueryValue, PairsAreSplitAtAmpersandsAndTheFirstEquals) {
    struct Case {
        std::string_view query;
        std::string_view key;
        // No value means the key has no pair; an empty text means the pair is there with nothing
        // after its equals sign.
        std::optional<std::string> value;
    };
    // Keys match whole and in exact case, and values come back undecoded, so "a%20b+c" stays as it
    // is. In "job&job=b&job=c" the bare "job" is passed over and the first real pair gives "b". An
    // empty key finds "=x" but finds nothing in an empty query.
    const Case cases[] = {
        {"job=web&limit=3", "job", "web"},
        {"job=web&limit=3", "limit", "3"},
        {"limit", "limit", std::nullopt},
        {"a=1=2", "a", "1=2"},
        {"JOB=web", "job", std::nullopt},
        {"job=", "job", ""},
        {"", "job", std::nullopt},
        {"", "", std::nullopt},
        {"=x", "", "x"},
        {"job&job=b&job=c", "job", "b"},
        {"job=a%20b+c", "job", "a%20b+c"},
        {"&&limit=5&", "limit", "5"},
        {"limit=1", "limi", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::query_value(c.query, c.key), c.value) << c.query << " / " << c.key;
    }
}

TEST(DocumentTime, FractionAndOffsetForms) {
    struct Case {
        const char* zone;
        std::int64_t utc_seconds;
        std::uint32_t nanoseconds;
        std::string_view text;
    };
    // 2025-03-01T02:00:00Z
    constexpr std::int64_t k_instant = 1'740'794'400;
    // The fraction is left out when zero and otherwise has three, six or nine digits, the fewest
    // that lose nothing. POSIX zone texts carry the opposite sign of the printed offset:
    // "IST-5:30" turns 02:00 into 07:30+05:30, while "<-0330>3:30" goes back to 22:30 on the day
    // before. The last two rows share one zone; 120 days later summer time applies, so the offset
    // grows from one hour to two.
    const Case cases[] = {
        {"UTC0", k_instant, 0, "2025-03-01T02:00:00+00:00"},
        {"UTC0", k_instant, 500'000'000, "2025-03-01T02:00:00.500+00:00"},
        {"UTC0", k_instant, 123'456'000, "2025-03-01T02:00:00.123456+00:00"},
        {"UTC0", k_instant, 123'456'789, "2025-03-01T02:00:00.123456789+00:00"},
        {"IST-5:30", k_instant, 0, "2025-03-01T07:30:00+05:30"},
        {"<-0330>3:30", k_instant, 1'000'000, "2025-02-28T22:30:00.001-03:30"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", k_instant, 0, "2025-03-01T03:00:00+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", k_instant + 120 * 86'400, 0, "2025-06-29T04:00:00+02:00"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, and before the call, because the offset comes from the zone in
        // force.
        const ScopedTimeZone zone(c.zone);
        // Shown in the local offset of the instant whatever offset the value carries.
        const util::DateTime utc{c.utc_seconds, c.nanoseconds, 0};
        EXPECT_EQ(api::document_time(utc), c.text) << c.zone;
    }
}

// A data home with every kind of job the status document distinguishes.
class StatusDocument : public ::testing::Test {
  protected:
    void SetUp() override {
        // "gone" has state but no configured job and must not appear in the reply. The web entry
        // has an unknown member, which must not spoil the rest, and names a snapshot that is not
        // in its folder, which shows that the status repeats the recorded name without checking
        // it.
        write_file(state() / "state.json", R"({
  "jobs": {
    "db": {"last_run": "2025-02-28T23:00:00Z", "last_status": "kismi", "last_snapshot": null,
           "last_success": null, "runs_since_test": 1},
    "gone": {"last_run": "2025-02-28T23:00:00Z", "last_status": "ok"},
    "web": {"last_run": "2025-03-01T02:00:00.5Z", "last_status": "ok",
            "last_snapshot": "web-20250102-020000.tar.zst", "last_success": "2025-03-01T02:00:00.5Z",
            "runs_since_test": 0, "unknown": [1, 2]}
  }
})");
        config::Job web = job("web", "0 2 * * *");
        web.keep = 5;
        config::Remote s3;
        s3.kind = "s3";
        s3.bucket = "backups";
        s3.prefix = "server1";
        config::Remote sftp;
        sftp.kind = "sftp";
        sftp.user = "backup";
        sftp.host = "nas";
        sftp.path = "/srv/backups";
        web.remote = {s3, sftp};
        // Only the first two web files count: two snapshots of 100 + 250 = 350 bytes. The
        // unfinished ".partial" file and the file with another job's prefix are left out, and
        // their 999 bytes would show at once in the total.
        write_file(folder("web") / "web-20250101-020000.tar.zst", std::string(100, 'a'));
        write_file(folder("web") / "web-20250102-020000.diff.tar.zst.enc", std::string(250, 'b'));
        write_file(folder("web") / "web-20250103-020000.tar.zst.partial", std::string(999, 'c'));
        write_file(folder("web") / "other-20250103-020000.tar.zst", std::string(999, 'c'));

        config::Job db = job("db", "@daily");
        db.mode = config::BackupMode::dedup;
        // For a dedup job the snapshot files and the chunk files at any depth are added up: 10 +
        // 10 + 1000 + 2000 = 3020. The 77 bytes of repo.json are not part of it.
        write_file(folder("db") / "db-20250101-020000.snap", std::string(10, 'i'));
        write_file(folder("db") / "db-20250102-020000.snap.enc", std::string(10, 'i'));
        write_file(folder("db") / "repo.json", std::string(77, 'r'));
        write_file(folder("db") / "chunks" / "ab" / "ab01", std::string(1000, 'x'));
        write_file(folder("db") / "chunks" / "cd" / "deeper" / "cd02", std::string(2000, 'y'));
        // The big file lies outside the job folder and is reachable only through the two links
        // below. Following either one would add 5000 bytes to the total.
        write_file(home() / "outside" / "big", std::string(5000, 'z'));
        fs::create_symlink(home() / "outside" / "big", folder("db") / "chunks" / "ab" / "link");
        fs::create_directory_symlink(home() / "outside", folder("db") / "chunks" / "folder-link");

        // A schedule of blanks gives no next run, yet the document still shows the text unchanged.
        config::Job docs = job("docs", "   ");
        docs.mode = config::BackupMode::differential;
        write_file(folder("docs") / "docs-20250101-020000.tar", std::string(7, 'd'));

        config::Job off = job("off", "0 2 * * *");
        off.enabled = false;
        config::Job by_hand = job("by-hand", std::nullopt);  // its folder does not exist
        // Minute 61 is out of range, so next_run is null, while the job keeps its place in the
        // reply.
        config::Job bad = job("bad", "61 * * * *");
        m_jobs = {web, db, docs, off, by_hand, bad};
    }

    [[nodiscard]] const fs::path& home() const { return m_home.path(); }
    [[nodiscard]] fs::path state() const { return home() / "state"; }
    [[nodiscard]] fs::path folder(const std::string& name) const { return home() / "dest" / name; }

    // Fields not set here keep the defaults of config::Job, which the expected documents show as
    // enabled, mode full and keep 7. A schedule without a value becomes null.
    [[nodiscard]] config::Job job(const std::string& name, const std::optional<std::string>& schedule) const {
        config::Job out;
        out.name = name;
        out.sources = {home() / "src"};
        out.destination = home() / "dest";
        out.schedule = schedule;
        return out;
    }

    TempDir m_home;
    // Order matters: the reply keeps it, and tests reach web as index 0 and db as index 1.
    std::vector<config::Job> m_jobs;
};

TEST_F(StatusDocument, EveryKindOfJobInAHalfHourZone) {
    const ScopedTimeZone zone("IST-5:30");
    // Fixes the "host" member, which would otherwise differ between machines.
    const HostName host("server1");
    // Passing the current time in makes next_run predictable. At 12:00:30 today's 02:00 has
    // passed, so web runs next on 2 March at 02:00 and "@daily" at the following midnight.
    const auto reply = api::build_status(m_jobs, state(), local_time(2025, 3, 1, 12, 0, 30));
    // Members come out sorted by name, while jobs and remotes keep their configured order.
    // Recorded UTC times are shown in the local offset: 23:00Z on 28 February becomes 04:30+05:30
    // on 1 March. The recorded status "kismi" is shown as "partial".
    EXPECT_EQ(pretty(api::to_json_value(reply)), R"({
  "app": "vardok",
  "host": "server1",
  "jobs": [
    {
      "enabled": true,
      "keep": 5,
      "last_run": "2025-03-01T07:30:00.500+05:30",
      "last_snapshot": "web-20250102-020000.tar.zst",
      "last_status": "ok",
      "last_success": "2025-03-01T07:30:00.500+05:30",
      "mode": "full",
      "name": "web",
      "next_run": "2025-03-02T02:00:00+05:30",
      "remotes": [
        "s3://backups/server1",
        "sftp://backup@nas:/srv/backups"
      ],
      "schedule": "0 2 * * *",
      "snapshots": 2,
      "stored_bytes": 350
    },
    {
      "enabled": true,
      "keep": 7,
      "last_run": "2025-03-01T04:30:00+05:30",
      "last_snapshot": null,
      "last_status": "partial",
      "last_success": null,
      "mode": "dedup",
      "name": "db",
      "next_run": "2025-03-02T00:00:00+05:30",
      "remotes": [],
      "schedule": "@daily",
      "snapshots": 2,
      "stored_bytes": 3020
    },
    {
      "enabled": true,
      "keep": 7,
      "last_run": null,
      "last_snapshot": null,
      "last_status": null,
      "last_success": null,
      "mode": "differential",
      "name": "docs",
      "next_run": null,
      "remotes": [],
      "schedule": "   ",
      "snapshots": 1,
      "stored_bytes": 7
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
      "last_run": null,
      "last_snapshot": null,
      "last_status": null,
      "last_success": null,
      "mode": "full",
      "name": "by-hand",
      "next_run": null,
      "remotes": [],
      "schedule": null,
      "snapshots": 0,
      "stored_bytes": 0
    },
    {
      "enabled": true,
      "keep": 7,
      "last_run": null,
      "last_snapshot": null,
      "last_status": null,
      "last_success": null,
      "mode": "full",
      "name": "bad",
      "next_run": null,
      "remotes": [],
      "schedule": "61 * * * *",
      "snapshots": 0,
      "stored_bytes": 0
    }
  ],
  "time": "2025-03-01T12:00:30+05:30",
  "version": "0.1.0"
})");
}

TEST_F(StatusDocument, ZeroAndNegativeOffsets) {
    struct Case {
        const char* zone;
        std::string_view time;
        std::string_view last_run;
        std::string_view next_run;
    };
    // The schedule is read in local time, so the next run is 02:00 in both zones. The last run is
    // a fixed instant and moves with the offset, here to 22:30 on the previous day.
    const Case cases[] = {
        {"UTC0", "2025-03-01T12:00:00+00:00", "2025-03-01T02:00:00.500+00:00", "2025-03-02T02:00:00+00:00"},
        {"<-0330>3:30", "2025-03-01T12:00:00-03:30", "2025-02-28T22:30:00.500-03:30",
         "2025-03-02T02:00:00-03:30"},
    };
    for (const auto& c : cases) {
        const ScopedTimeZone zone(c.zone);
        const auto document =
            api::to_json_value(api::build_status(m_jobs, state(), local_time(2025, 3, 1, 12, 0)));
        EXPECT_EQ(document.find("time")->as_string(), c.time) << c.zone;
        const auto& web = document.find("jobs")->elements().at(0);
        EXPECT_EQ(web.find("last_run")->as_string(), c.last_run) << c.zone;
        EXPECT_EQ(web.find("next_run")->as_string(), c.next_run) << c.zone;
    }
}

TEST_F(StatusDocument, DamagedOrMissingStateLeavesTheLastRunsNull) {
    const ScopedTimeZone zone("UTC0");
    // A negative counter, text that is not JSON, and an empty file. In each case the status is
    // still built and holds every configured job.
    for (const std::string text : {"{\"jobs\": {\"web\": {\"runs_since_test\": -1}}}", "not json", ""}) {
        write_file(state() / "state.json", text);
        const auto reply = api::build_status(m_jobs, state(), local_time(2025, 3, 1, 12, 0));
        // Fatal, because the checks below index into the list.
        ASSERT_EQ(reply.jobs.size(), m_jobs.size());
        for (const auto& entry : reply.jobs) {
            EXPECT_FALSE(entry.last_run || entry.last_status || entry.last_snapshot || entry.last_success)
                << entry.name << " with " << text;
        }
        // Everything else is still there.
        EXPECT_EQ(reply.jobs[0].snapshots, 2U);
        EXPECT_TRUE(reply.jobs[0].next_run.has_value());
    }
    // A missing state file must give the same null values as a damaged one.
    fs::remove(state() / "state.json");
    EXPECT_FALSE(api::build_status(m_jobs, state(), local_time(2025, 3, 1, 12, 0)).jobs[0].last_run);
}

TEST_F(StatusDocument, UnlistableChunkFolderAddsNothing) {
    const ScopedTimeZone zone("UTC0");
    // The folder has to go first, since a file cannot be written over a directory of the same
    // name.
    fs::remove_all(folder("db") / "chunks");
    write_file(folder("db") / "chunks", "a file where the folder should be");
    const auto reply = api::build_status(m_jobs, state(), local_time(2025, 3, 1, 12, 0));
    // Only the two 10-byte snapshot files remain. The 33 bytes of the file standing in for the
    // folder are not counted.
    EXPECT_EQ(reply.jobs[1].stored_bytes, 20U);
}

TEST_F(StatusDocument, NoJobsAndTheCurrentTime) {
    const auto document = api::status_json({}, state());
    EXPECT_EQ(document.find("jobs")->type(), util::JsonType::array);
    // Without jobs the member is an empty array, not null or absent.
    EXPECT_TRUE(document.find("jobs")->elements().empty());
    const auto& members = document.members();
    // With the members sorted, "app" comes first and "version" last of the five.
    ASSERT_EQ(members.size(), 5U);
    EXPECT_EQ(members[0].key, "app");
    EXPECT_EQ(members[4].key, "version");
    const auto time = util::parse_rfc3339(document.find("time")->as_string());
    ASSERT_TRUE(time.has_value()) << document.find("time")->as_string();
    // status_json takes no time argument and reads the clock itself, so the test allows a minute
    // of difference. Comparing UTC seconds leaves the offset out of it.
    EXPECT_LT(std::abs(time->utc_seconds - util::local_now().utc_seconds), 60);
}

TEST_F(StatusDocument, BackupListOfOneJob) {
    const ScopedTimeZone zone("IST-5:30");
    // Names match in exact case. An unknown job gives no value, whereas a known job without a
    // folder gives an empty list.
    EXPECT_EQ(api::snapshots_json(m_jobs, "WEB"), std::nullopt);
    EXPECT_EQ(api::snapshots_json(m_jobs, "nobody"), std::nullopt);
    EXPECT_EQ(pretty(api::snapshots_json(m_jobs, "by-hand").value()), "[]");
    // The creation time is taken from the file name and read as local time: 20250101-020000
    // becomes 02:00+05:30. Kind and encryption also follow from the name, through ".diff" and
    // ".enc".
    EXPECT_EQ(pretty(api::snapshots_json(m_jobs, "web").value()), R"([
  {
    "created": "2025-01-01T02:00:00+05:30",
    "encrypted": false,
    "kind": "full",
    "name": "web-20250101-020000.tar.zst",
    "size": 100
  },
  {
    "created": "2025-01-02T02:00:00+05:30",
    "encrypted": true,
    "kind": "diff",
    "name": "web-20250102-020000.diff.tar.zst.enc",
    "size": 250
  }
])");
    const auto db = api::snapshots_json(m_jobs, "db").value();
    ASSERT_EQ(db.elements().size(), 2U);
    EXPECT_EQ(db.elements()[0].find("kind")->as_string(), "dedup");
    EXPECT_EQ(db.elements()[1].find("encrypted")->as_bool(), true);

    // The first job of the name counts.
    auto twice = m_jobs;
    // The added job goes in front and points to a folder that does not exist, so an empty list
    // proves that the second "web" was not consulted.
    twice.insert(twice.begin(), job("web", std::nullopt));
    twice.front().destination = home() / "elsewhere";
    EXPECT_EQ(pretty(api::snapshots_json(twice, "web").value()), "[]");
}

TEST(HistoryDocument, MembersSortedOptionalValuesNullTimesAsInTheHistory) {
    // Differs on purpose from the offset of two of the times below, to show that history times
    // keep their own offset and are not converted to the local zone.
    const ScopedTimeZone zone("UTC0");
    job::RunReport full;
    full.job = "web";
    full.started = util::DateTime{1'740'794'400, 250'000'000, 0};
    // One minute after the start, with an offset of 19,800 seconds, so 02:01 UTC is written as
    // 07:31+05:30. The start has offset zero and is written with "Z", unlike the "+00:00" of the
    // status document.
    full.finished = util::DateTime{1'740'794'460, 0, 19'800};
    full.status = job::RunStatus::partial;
    full.kind = archive::BackupKind::diff;
    full.snapshot = "web-20250301-020000.diff.tar.zst";
    full.files = 12;
    full.stored_files = 3;
    full.bytes = 4096;
    full.archive_bytes = 1024;
    full.skipped = 1;
    full.changed = 2;
    full.deleted = {"web-20250201-020000.tar.zst"};
    full.remotes = {"s3://b/p: ok"};
    // A failed restore test is false; null is kept for runs that had none, like the second report.
    full.restore_test = false;
    full.warnings = {"w1", "w2"};
    // The fields left unset show the defaults: counts are 0, lists are empty arrays and optional
    // values are null.
    job::RunReport failed;
    failed.job = "db";
    failed.started = util::DateTime{1'740'794'400, 0, -12'600};
    failed.finished = failed.started;
    failed.status = job::RunStatus::failed;
    failed.error = "no space";

    EXPECT_EQ(util::to_json(api::history_json({})), "[]");
    EXPECT_EQ(pretty(api::history_json({full, failed})), R"([
  {
    "archive_bytes": 1024,
    "bytes": 4096,
    "changed": 2,
    "deleted": [
      "web-20250201-020000.tar.zst"
    ],
    "error": null,
    "files": 12,
    "finished": "2025-03-01T07:31:00+05:30",
    "job": "web",
    "kind": "diff",
    "remotes": [
      "s3://b/p: ok"
    ],
    "restore_test": false,
    "skipped": 1,
    "snapshot": "web-20250301-020000.diff.tar.zst",
    "started": "2025-03-01T02:00:00.250Z",
    "status": "partial",
    "stored_files": 3,
    "warnings": [
      "w1",
      "w2"
    ]
  },
  {
    "archive_bytes": 0,
    "bytes": 0,
    "changed": 0,
    "deleted": [],
    "error": "no space",
    "files": 0,
    "finished": "2025-02-28T22:30:00-03:30",
    "job": "db",
    "kind": null,
    "remotes": [],
    "restore_test": null,
    "skipped": 0,
    "snapshot": null,
    "started": "2025-02-28T22:30:00-03:30",
    "status": "failed",
    "stored_files": 0,
    "warnings": []
  }
])");
}

}  // namespace
}  // namespace vardok::test
