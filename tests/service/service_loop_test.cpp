// The service loop driven pass by pass through its injected clock, sleep, job runner, interface
// start, notifier and log.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/api/client.hpp"
#include "core/job/host.hpp"
#include "core/service/service_loop.hpp"
#include "core/state/state.hpp"
#include "core/util/time_format.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::service {
namespace {

using namespace std::chrono_literals;

// An unreadable time is a test failure but still yields a value, because ASSERT cannot be used in
// a function that returns one.
util::DateTime moment(const char* rfc3339) {
    const auto parsed = util::parse_rfc3339(rfc3339);
    EXPECT_TRUE(parsed.has_value()) << rfc3339;
    return parsed.value_or(util::DateTime{});
}

// Moves a time by a positive or negative length and keeps the nanoseconds below one second. For
// example, 59.9 s plus 200 ms adds up to 1,100,000,000 ns, which is one more second and
// 100,000,000 ns.
util::DateTime plus(util::DateTime time, std::chrono::nanoseconds length) {
    const auto total = static_cast<std::int64_t>(time.nanoseconds) + length.count();
    time.utc_seconds += total / 1'000'000'000;
    std::int64_t nanos = total % 1'000'000'000;
    // Division rounds toward zero, so going back needs a borrow: 1.5 s before a full second gives
    // -1 s and -500,000,000 ns, turned into -2 s and 500,000,000 ns.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        time.utc_seconds -= 1;
    }
    time.nanoseconds = static_cast<std::uint32_t>(nanos);
    return time;
}

// The texts are pasted into the TOML unescaped, and each line in extra has to bring its own line
// break.
struct JobText {
    std::string name;
    std::string schedule;  // empty: none
    std::string extra;     // further lines of the [[job]] table
};

// Time moves only when the fake sleep or the fake job runner advances m_now, or when a test sets
// it, so a wait of 30 seconds costs no real time. The fakes record what the loop asks of them, and
// a test then compares the records. Counters and lists grow over the whole test unless the test
// clears them.
class ServiceLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device device;
        m_dir = std::filesystem::temp_directory_path() / ("vardok-service-" + std::to_string(device()));
        std::filesystem::create_directories(m_dir / "state");
        m_settings = m_dir / "vardok.toml";
        m_state = m_dir / "state";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Lines in general are placed before the [general.api] header because a TOML key belongs to
    // the header above it. A job without a schedule gets no schedule line at all, rather than an
    // empty one. The language is fixed to English since log lines are compared as text.
    void write_settings(const std::vector<JobText>& jobs, const std::string& general = "") {
        std::string text =
            "[general]\nlanguage = \"en\"\n" + general + "\n[general.api]\nlisten = \"" + m_listen + "\"\n";
        for (const auto& job : jobs) {
            text += "\n[[job]]\nname = \"" + job.name + "\"\nsources = [\"" + m_dir.string() +
                    "\"]\ndestination = \"" + (m_dir / "backups").string() + "\"\n";
            if (!job.schedule.empty()) {
                text += "schedule = \"" + job.schedule + "\"\n";
            }
            text += job.extra;
        }
        write_raw_settings(text);
    }
    // Replaces the whole file and closes it at the end of the statement, so the next pass reads
    // complete settings.
    void write_raw_settings(const std::string& text) const {
        std::ofstream(m_settings, std::ios::binary | std::ios::trunc) << text;
    }

    // A null time is left out of the entry. The file is written anew with this one job, so entries
    // from an earlier call are gone.
    void write_state(const std::string& job, const char* last_run, const char* last_success) const {
        state::State state;
        state::JobState entry;
        if (last_run != nullptr) {
            entry.last_run = moment(last_run);
        }
        if (last_success != nullptr) {
            entry.last_success = moment(last_success);
        }
        state.jobs[job] = entry;
        std::ofstream(m_state / "state.json", std::ios::binary | std::ios::trunc)
            << state::state_to_json(state);
    }

    // The functions capture this, so a loop built from them must not be used after the fixture is
    // gone. A test may replace single members before passing the result on.
    ServiceDependencies fakes() {
        ServiceDependencies deps;
        deps.now = [this] { return m_now; };
        deps.sleep = [this](std::chrono::milliseconds length) {
            m_sleeps.push_back(length);
            // The clock is moved before the hook runs, so the hook sees the time at the end of the
            // slice.
            m_now = plus(m_now, length);
            if (m_on_sleep) {
                m_on_sleep();
            }
        };
        deps.run_job = [this](const config::Job& job, const config::Notify&,
                              const std::filesystem::path& state_dir) {
            EXPECT_EQ(state_dir, m_state);
            m_runs.push_back(job.name);
            // Runs go into the same list as the loop's own log lines, which lets one comparison
            // check the order of both.
            m_log.push_back("(run " + job.name + ")");
            m_now = plus(m_now, m_run_length);
        };
        deps.start_api = [this](std::string_view listen, api::ApiContext context,
                                std::optional<api::ApiTls> tls) -> Result<platform::SocketAddress> {
            // Recorded before the possible failure, so the list counts attempts and not just
            // successful starts.
            m_api_starts.emplace_back(listen);
            EXPECT_FALSE(tls.has_value());
            EXPECT_EQ(context.config_path, m_settings);
            EXPECT_EQ(context.state_dir, m_state);
            EXPECT_GE(context.token.size(), 32u);
            // Keeps the loop's queue, so a test can request runs as the management API would.
            m_interface_queue = context.queue;
            if (m_api_error) {
                return fail(*m_api_error);
            }
            // A made-up address: it explains why the log shows port 7631 although the settings ask
            // for port 0.
            platform::SocketAddress address;
            address.bytes = {127, 0, 0, 1};
            address.port = 7631;
            return address;
        };
        deps.set_low_priority = [this] {
            ++m_priority_calls;
            return m_priority_accepted;
        };
        deps.notify = [this](const config::Notify&, const notify::NotifyEvent& event) {
            m_events.push_back(event);
            // The loop logs one line for each text returned here; an empty list means the
            // notification went out.
            return m_notify_errors;
        };
        deps.log = [this](std::string_view line) { m_log.emplace_back(line); };
        return deps;
    }

    // Builds a new loop over the same files, so a second call acts like a restarted service: what
    // the former loop held in memory is gone. The log is cleared to drop the start line. The
    // settings must be written before the first pass, not before this call.
    ServiceLoop& make_loop() {
        m_loop.emplace(m_settings, m_state, fakes());
        m_loop->start();
        m_log.clear();
        return *m_loop;
    }

    // One pass and its wait; returns the log lines written meanwhile.
    std::vector<std::string> pass() {
        // Only the log is cleared. Sleeps, runs and events of earlier passes stay in their lists.
        m_log.clear();
        m_loop->run_pass(m_stop);
        m_loop->wait(m_stop);
        return m_log;
    }

    // Pins the local time zone, so a schedule hour and the times in the log agree with the UTC
    // times used here.
    test::ScopedTimeZone m_zone{"UTC0"};
    std::filesystem::path m_dir;
    std::filesystem::path m_settings;
    std::filesystem::path m_state;
    std::string m_listen = "127.0.0.1:0";

    // Half past one: a run planned for 01:00 already lies in the past today, one for 02:00 still
    // lies ahead.
    util::DateTime m_now = moment("2025-03-01T01:30:00Z");
    std::chrono::nanoseconds m_run_length{0};
    std::vector<std::chrono::milliseconds> m_sleeps;
    std::function<void()> m_on_sleep;
    std::vector<std::string> m_runs;
    std::vector<std::string> m_api_starts;
    std::optional<std::string> m_api_error;
    // Filled when the interface starts, so a test must complete one pass with a listen address
    // before sending a name.
    api::RunQueueSender m_interface_queue;
    int m_priority_calls = 0;
    bool m_priority_accepted = true;
    std::vector<notify::NotifyEvent> m_events;
    std::vector<std::string> m_notify_errors;
    std::vector<std::string> m_log;
    std::atomic<bool> m_stop{false};
    // Optional because a test first writes its settings and adjusts the fakes, and because
    // make_loop can replace the loop.
    std::optional<ServiceLoop> m_loop;
};

using Lines = std::vector<std::string>;

// With the stop set beforehand no pass takes place, which is why neither a next run nor the
// management API appears in the log.
TEST_F(ServiceLoopTest, StartLogsTheSettingsPathAndAStopBeforeTheFirstPassEndsAtOnce) {
    write_settings({{"web", "0 2 * * *", ""}});
    m_stop = true;
    run_service_loop(m_settings, m_state, m_stop, fakes());
    EXPECT_EQ(m_log, (Lines{"Vardok Backup scheduler started (settings: " + m_settings.string() + ")",
                            "scheduler stopped"}));
    EXPECT_TRUE(m_runs.empty());
    EXPECT_TRUE(m_api_starts.empty());
}

// The run after 28 February 01:00 was due today at 01:00, half an hour ago. The entry is therefore
// planned for the current time, 01:30, and runs in the same pass. When it ends at 01:40 the next
// run is computed from the schedule again, giving 01:00 tomorrow.
TEST_F(ServiceLoopTest, MissedRunWithCatchUpRunsInTheFirstPass) {
    write_settings({{"web", "0 1 * * *", ""}});
    write_state("web", "2025-02-28T01:00:00Z", "2025-02-28T01:00:00Z");
    m_run_length = 10min;
    make_loop();
    EXPECT_EQ(pass(), (Lines{"management API listening: 127.0.0.1:7631", "[web] next run: 2025-03-01 01:30",
                             "(run web)", "[web] next run: 2025-03-02 01:00"}));
    EXPECT_EQ(m_runs, Lines{"web"});
    EXPECT_EQ(m_sleeps.size(), 60u);  // the next run is a day away: 30 s
}

// In the third case 01:00 has passed too, but the job ran at 01:10, so nothing was missed.
TEST_F(ServiceLoopTest, NoCatchUpWithoutItsConditions) {
    struct Case {
        const char* what;
        const char* extra;
        const char* last_run;  // nullptr: no state entry
    };
    const Case cases[] = {
        {"catch_up off", "catch_up = false\n", "2025-02-28T01:00:00Z"},
        {"never run", "", nullptr},
        {"last run after the last scheduled time", "", "2025-03-01T01:10:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_runs.clear();
        // Removes the entry of the round before; the "never run" case depends on there being none.
        std::filesystem::remove(m_state / "state.json");
        write_settings({{"web", "0 1 * * *", c.extra}});
        if (c.last_run != nullptr) {
            write_state("web", c.last_run, nullptr);
        }
        make_loop();
        const Lines lines = pass();
        // Only the last line is compared, because the first pass of a new loop logs the interface
        // start as well.
        EXPECT_EQ(lines.back(), "[web] next run: 2025-03-02 01:00");
        EXPECT_TRUE(m_runs.empty());
    }
}

// The jobs are written with zeta first to show that settings order does not decide. Requested
// names follow the due ones in the order they were sent, with repeats dropped. The jobs "idle" and
// "off" get no next-run line because neither has a schedule, and the unknown name is logged in its
// place in the queue.
TEST_F(ServiceLoopTest, DueJobsRunInNameOrderThenQueuedNamesOnceEach) {
    write_settings({{"zeta", "0 2 * * *", ""},
                    {"Alpha", "0 2 * * *", ""},
                    {"beta", "0 2 * * *", ""},
                    {"idle", "", ""},
                    {"off", "", "enabled = false\n"}});
    m_now = moment("2025-03-01T01:59:59.900Z");
    make_loop();
    // Only 100 ms are left, but the wait is at least 200 ms, so the clock stands at 02:00:00.100
    // afterwards and the three jobs are due in the next pass.
    pass();
    EXPECT_TRUE(m_runs.empty());
    EXPECT_EQ(m_sleeps.back(), 200ms);  // 100 ms to go: the lower bound

    ASSERT_TRUE(m_interface_queue.send("idle"));
    ASSERT_TRUE(m_interface_queue.send("beta"));  // due as well: runs in its due place, once
    ASSERT_TRUE(m_interface_queue.send("idle"));
    ASSERT_TRUE(m_interface_queue.send("off"));  // disabled jobs still run on request
    ASSERT_TRUE(m_interface_queue.send("gone"));
    const Lines lines = pass();
    EXPECT_EQ(m_runs, (Lines{"Alpha", "beta", "zeta", "idle", "off"}));
    EXPECT_EQ(lines, (Lines{"(run Alpha)", "[Alpha] next run: 2025-03-02 02:00", "(run beta)",
                            "[beta] next run: 2025-03-02 02:00", "(run zeta)",
                            "[zeta] next run: 2025-03-02 02:00", "(run idle)", "(run off)",
                            "[gone] run request not carried out: the settings hold no job of this name"}));
}

// The first pass waits 30 s, so the clock is at 01:59:30 when "long" starts and past 02:00 when it
// ends. The due jobs of that pass were settled before, so nightly has to wait for the next one.
// Its late run counts for 02:00, and the following one is planned for the next day.
TEST_F(ServiceLoopTest, AJobThatFallsDueDuringAnotherRunRunsInTheNextPassOnce) {
    write_settings({{"long", "", ""}, {"nightly", "0 2 * * *", ""}});
    m_now = moment("2025-03-01T01:59:00Z");
    make_loop();
    pass();
    ASSERT_TRUE(m_interface_queue.send("long"));
    m_run_length = 11min;  // 01:59 .. 02:10
    // Leaves only the sleeps of the second pass for the comparison.
    m_sleeps.clear();
    pass();
    EXPECT_EQ(m_runs, Lines{"long"});
    EXPECT_EQ(m_sleeps, (std::vector{200ms}));  // nightly's run lies in the past
    m_run_length = 0min;
    const Lines lines = pass();
    EXPECT_EQ(m_runs, (Lines{"long", "nightly"}));
    EXPECT_EQ(lines.back(), "[nightly] next run: 2025-03-02 02:00");
}

// The wait finds out whether a name has arrived by taking one from the queue and putting it back
// at the end. With A and B waiting, A is taken and goes behind B, so the next pass runs B first.
TEST_F(ServiceLoopTest, ANameArrivingDuringTheWaitEndsItAndGoesBackBehindTheOthers) {
    write_settings({{"A", "", ""}, {"B", "", ""}});
    make_loop();
    bool sent = false;
    m_on_sleep = [&] {
        // The hook runs after every slice, and the exchange makes it send just once. An ASSERT in
        // here leaves only the lambda, not the test.
        if (!std::exchange(sent, true)) {
            ASSERT_TRUE(m_interface_queue.send("A"));
            ASSERT_TRUE(m_interface_queue.send("B"));
        }
    };
    pass();
    EXPECT_EQ(m_sleeps, (std::vector{500ms}));  // ended at the first look after the names came
    EXPECT_TRUE(m_runs.empty());
    pass();
    EXPECT_EQ(m_runs, (Lines{"B", "A"}));
}

// From 01:59:58.800 to 02:00 there are 1.2 s, slept as 500, 500 and 200 ms. Short slices let the
// loop look for a stop or a requested name in between.
TEST_F(ServiceLoopTest, WaitIsSleptInSlicesOfAtMostHalfASecond) {
    write_settings({{"web", "0 2 * * *", ""}});
    m_now = moment("2025-03-01T01:59:58.800Z");
    make_loop();
    pass();
    EXPECT_EQ(m_sleeps, (std::vector{500ms, 500ms, 200ms}));
    m_sleeps.clear();
    // The clock is now at 02:00 exactly, so "web" would be due; with the job gone from the
    // settings nothing runs and the longest wait applies.
    write_settings({});
    pass();  // nothing scheduled: 30 s
    EXPECT_EQ(m_sleeps.size(), 60u);
    EXPECT_EQ(m_sleeps.front(), 500ms);
}

// The length is cut to whole milliseconds, not rounded: 1,234,567,890 ns becomes 1,234 ms.
// Anything below 200 ms, including a run already past, becomes 200 ms, and anything above 30 s
// becomes 30 s.
TEST(ServiceWaitLength, IsClampedBetween200MillisecondsAnd30Seconds) {
    const util::DateTime now = moment("2025-03-01T12:00:00Z");
    struct Case {
        std::optional<std::chrono::nanoseconds> until;  // none: no entry has a next run
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        {std::nullopt, 30'000ms},
        {-1h, 200ms},
        {0ns, 200ms},
        {150ms, 200ms},
        {200'999'999ns, 200ms},
        {201ms, 201ms},
        {1'234'567'890ns, 1'234ms},
        {29'999'999'999ns, 29'999ms},
        {30s, 30'000ms},
        {24h, 30'000ms},
    };
    for (const auto& c : cases) {
        ScheduleEntries entries;
        // An entry without a next run must not affect the result. The "later" entry lies one hour
        // behind "first", so the earliest one has to be picked.
        entries["none"] = ScheduleEntry{};
        if (c.until) {
            entries["later"] = ScheduleEntry{"", {}, plus(now, *c.until + 1h)};
            entries["first"] = ScheduleEntry{"", {}, plus(now, *c.until)};
        }
        EXPECT_EQ(wait_length(entries, now), c.expected) << (c.until ? c.until->count() : -1);
    }
}

// Without any valid settings the loop only waits: priority and interface are left alone until the
// first good load. A repeated problem text stays silent, so a broken file does not fill the log
// pass after pass.
TEST_F(ServiceLoopTest, InvalidSettingsAreLoggedOncePerDistinctText) {
    write_raw_settings("[general\n");
    make_loop();
    const Lines first = pass();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].starts_with("the settings are invalid, continuing with the previous settings: "))
        << first[0];
    EXPECT_EQ(m_sleeps.back(), 500ms);
    EXPECT_EQ(m_sleeps.size(), 60u);  // no settings yet: 30 s
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(m_priority_calls, 0);
    EXPECT_TRUE(m_api_starts.empty());

    // Two problems, joined in their order; the first good settings stay in force.
    write_settings({{"ok", "0 3 * * *", ""}});
    EXPECT_EQ(pass(), (Lines{"management API listening: 127.0.0.1:7631", "[ok] next run: 2025-03-01 03:00"}));
    EXPECT_EQ(m_priority_calls, 1);
    // Both jobs are wrong, and their problems form one line separated by a semicolon. The whole
    // load is refused, so even the entry of "ok" comes from the settings before.
    write_settings({{"ok", "0 3 * * *", "keep = 0\n"}, {"bad", "61 * * * *", ""}});
    const std::string problems =
        "the settings are invalid, continuing with the previous settings: job \"ok\": keep must be at least "
        "1; "
        "job \"bad\": ";
    const Lines second = pass();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_TRUE(second[0].starts_with(problems)) << second[0];
    EXPECT_TRUE(pass().empty());
    EXPECT_TRUE(m_loop->entries().contains("ok"));
    EXPECT_FALSE(m_loop->entries().contains("bad"));

    // The same text after an accepted load in between is logged again.
    write_settings({{"ok", "0 3 * * *", ""}});
    EXPECT_TRUE(pass().empty());
    write_settings({{"ok", "0 3 * * *", "keep = 0\n"}, {"bad", "61 * * * *", ""}});
    EXPECT_EQ(pass(), second);
    EXPECT_EQ(m_priority_calls, 1);
    EXPECT_EQ(m_api_starts.size(), 1u);
}

// The first valid settings decide, and the request is made before the interface starts, as the
// order of the two lines shows.
TEST_F(ServiceLoopTest, PriorityIsSetOnceAndItsFailureLogged) {
    m_priority_accepted = false;
    write_settings({}, "low_priority = true\n");
    make_loop();
    EXPECT_EQ(pass(), (Lines{"low priority could not be set", "management API listening: 127.0.0.1:7631"}));
    pass();
    EXPECT_EQ(m_priority_calls, 1);

    // low_priority false: never asked, and a later change is not looked at.
    m_priority_calls = 0;
    write_settings({}, "low_priority = false\n");
    // A fresh loop is needed here, since the old one has already dealt with the priority and would
    // not ask again anyway.
    make_loop();
    pass();
    write_settings({}, "low_priority = true\n");
    pass();
    EXPECT_EQ(m_priority_calls, 0);
}

// A listen value of blanks counts as not set: no start and no token file, but the choice stays
// open, so a later address is still tried. Once a start was tried, its result is final for this
// loop, and correcting the address in the settings does not lead to a second attempt.
TEST_F(ServiceLoopTest, InterfaceStartsOnceWhenListenIsSetAndAFailureIsNeverRetried) {
    m_listen = "  ";
    write_settings({});
    make_loop();
    EXPECT_TRUE(pass().empty());
    EXPECT_TRUE(m_api_starts.empty());
    EXPECT_FALSE(std::filesystem::exists(m_state / "api.token"));

    m_listen = " 127.0.0.1:0 ";
    m_api_error = "the management API could not listen on 127.0.0.1:0: refused";
    write_settings({});
    EXPECT_EQ(pass(), (Lines{"the management API could not listen on 127.0.0.1:0: refused"}));
    EXPECT_EQ(m_api_starts, Lines{"127.0.0.1:0"});  // trimmed
    // The token is created before the interface is started, so it exists although the start
    // failed.
    EXPECT_TRUE(std::filesystem::exists(m_state / "api.token"));
    m_api_error.reset();
    m_listen = "127.0.0.1:7000";
    write_settings({});
    EXPECT_TRUE(pass().empty());
    EXPECT_EQ(m_api_starts.size(), 1u);
}

// The token path leads through vardok.toml, a regular file, so neither the folder nor the file can
// be created, whoever runs the test. The interface is not started without a token, and the second
// pass stays silent because there is no retry.
TEST_F(ServiceLoopTest, TokenFailureIsLoggedAsItIs) {
    write_raw_settings(
        "[general]\nlanguage = \"en\"\n[general.api]\nlisten = \"127.0.0.1:0\"\ntoken_file = \"" +
        (m_dir / "vardok.toml" / "token").string() + "\"\n");
    make_loop();
    const Lines lines = pass();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("os error"), std::string::npos) << lines[0];
    EXPECT_TRUE(m_api_starts.empty());
    EXPECT_TRUE(pass().empty());
}

// Schedule texts are compared trimmed but with their letter case. Surrounding blanks thus keep the
// planned run, while "@Daily" in place of "@daily" counts as a new schedule and is planned anew
// from the saved state.
TEST_F(ServiceLoopTest, ScheduleTextChangeRecomputesTheNextRunButBlanksDoNot) {
    write_settings({{"web", "@daily", ""}});
    write_state("web", "2025-02-28T00:00:00Z", nullptr);
    make_loop();
    pass();  // missed midnight: runs at once
    EXPECT_EQ(m_runs, Lines{"web"});
    // Done by hand because the fake job runner writes no state.
    write_state("web", "2025-03-01T01:30:00Z", nullptr);
    write_settings({{"web", "  @daily ", ""}});
    // Planning the job again would log a next run, so an empty log shows that the entry was kept.
    EXPECT_TRUE(pass().empty());
    // The last run is put back before midnight, so planning the job anew finds a missed run and
    // starts it at once.
    write_state("web", "2025-02-28T00:00:00Z", nullptr);
    write_settings({{"web", "@Daily", ""}});  // a changed letter is a change: catch-up again
    m_now = moment("2025-03-01T01:45:00Z");
    EXPECT_EQ(pass(),
              (Lines{"[web] next run: 2025-03-01 01:45", "(run web)", "[web] next run: 2025-03-02 00:00"}));
    EXPECT_EQ(m_loop->entries().at("web").schedule_text, "@Daily");

    // Unscheduled or disabled: the entry goes.
    write_settings({{"web", "@Daily", "enabled = false\n"}});
    pass();
    EXPECT_TRUE(m_loop->entries().empty());
}

// 30 February parses but does not exist. The job keeps an entry with an empty next run, no
// next-run line is logged, and a request neither needs nor creates a planned time.
TEST_F(ServiceLoopTest, ScheduleWithoutNextRunIsNeverDueButRunsOnRequest) {
    write_settings({{"never", "0 0 30 2 *", ""}});
    make_loop();
    EXPECT_EQ(pass(), Lines{"management API listening: 127.0.0.1:7631"});
    EXPECT_FALSE(m_loop->entries().at("never").next_run.has_value());
    ASSERT_TRUE(m_interface_queue.send("never"));
    pass();
    EXPECT_EQ(m_runs, Lines{"never"});
    EXPECT_FALSE(m_loop->entries().at("never").next_run.has_value());
}

// A job that has not succeeded yet is measured from the start of the loop. The limit has to be
// exceeded, so 24 hours exactly is still fine and one second more is not. The message names the
// limit from the settings and not the time passed: after 25 hours it still says 24.
TEST_F(ServiceLoopTest, StaleJobWarnsOncePerStalePeriod) {
    write_settings({{"web", "", "stale_hours = 24\n"}});
    m_notify_errors = {"webhook: down", "telegram: down"};
    make_loop();
    const util::DateTime started = m_now;
    pass();
    // Set from the remembered start, because each wait moves the clock on by another 30 s.
    m_now = plus(started, 24h);  // exactly the limit: not stale yet
    EXPECT_TRUE(pass().empty());
    m_now = plus(started, 24h + 1s);
    EXPECT_EQ(pass(), (Lines{"[web] no successful backup for 24 hours",
                             "notification could not be sent: webhook: down",
                             "notification could not be sent: telegram: down"}));
    ASSERT_EQ(m_events.size(), 1u);
    EXPECT_EQ(m_events[0].title, "Vardok Backup - " + job::host_name() + " - web: no recent backup");
    EXPECT_EQ(m_events[0].body, "[web] no successful backup for 24 hours");
    EXPECT_TRUE(m_events[0].problem);
    EXPECT_TRUE(pass().empty());

    // A success makes it fresh; a new stale period warns again.
    write_state("web", nullptr, util::format_rfc3339(m_now, util::ZeroOffset::z).c_str());
    EXPECT_TRUE(pass().empty());
    m_now = plus(m_now, 25h);
    EXPECT_EQ(pass().front(), "[web] no successful backup for 24 hours");
    EXPECT_EQ(m_events.size(), 2u);
}

// Uses the management API over a real socket, while clock, sleep and job runner stay fake. The
// pass and the wait are called apart, since the requests have to arrive between them.
TEST_F(ServiceLoopTest, RequestsThroughTheRealInterfaceRunInTheNextPass) {
    write_settings({{"web", "", ""}, {"db", "", ""}});
    ServiceDependencies deps = fakes();
    // A default-made ServiceDependencies holds the real start function, which takes the place of
    // the fake here.
    deps.start_api = ServiceDependencies().start_api;
    m_loop.emplace(m_settings, m_state, std::move(deps));
    m_loop->start();
    m_loop->run_pass(m_stop);
    // The start line and the listening line: the log was not cleared as make_loop would do, and
    // jobs without a schedule add nothing.
    ASSERT_EQ(m_log.size(), 2u);
    const std::string prefix = "management API listening: 127.0.0.1:";
    ASSERT_TRUE(m_log[1].starts_with(prefix)) << m_log[1];

    api::ClientRequest request;
    request.address = m_log[1].substr(prefix.size() - std::string("127.0.0.1:").size());
    request.method = "POST";
    // The loop created the token in its first pass, so this call loads that same one.
    request.token = api::load_or_create_api_token(m_state, std::nullopt).value_or("");
    // Requests from several threads at once while the loop waits.
    std::vector<std::thread> clients;
    for (const char* job : {"db", "web", "db"}) {
        // Each thread works on its own copy of the request, so setting the path does not disturb
        // the others.
        clients.emplace_back([request, job]() mutable {
            request.path = api::run_path(job).value_or("");
            const auto reply = api::api_call(request);
            EXPECT_TRUE(reply.has_value() && reply->code == 202) << (reply ? reply->body : reply.error());
        });
    }
    // After the joins the three names are in the queue, so the following wait has something to
    // find at its first look.
    for (auto& client : clients) {
        client.join();
    }
    m_loop->wait(m_stop);
    EXPECT_EQ(m_sleeps.size(), 0u);  // a name was waiting: the wait ends at once
    m_loop->run_pass(m_stop);
    // The order in which the threads arrive is not fixed. The second request for "db" is merged
    // with the first, leaving two runs.
    std::sort(m_runs.begin(), m_runs.end());
    EXPECT_EQ(m_runs, (Lines{"db", "web"}));
}

// Here the whole loop runs and ends only through the job runner: the first pass has nothing to do,
// the names arrive during its wait, and the second pass runs one job, which sets the stop. The
// other name is still waiting at that point and is not run.
TEST_F(ServiceLoopTest, StopIsCheckedBeforeEachRun) {
    write_settings({{"a", "", ""}, {"b", "", ""}});
    ServiceDependencies deps = fakes();
    // Replaces the fake runner, so this run leaves no line in the log and does not move the clock.
    deps.run_job = [this](const config::Job& job, const config::Notify&, const std::filesystem::path&) {
        m_runs.push_back(job.name);
        m_stop = true;
    };
    bool sent = false;
    m_on_sleep = [&] {
        if (!std::exchange(sent, true)) {
            ASSERT_TRUE(m_interface_queue.send("a"));
            ASSERT_TRUE(m_interface_queue.send("b"));
        }
    };
    run_service_loop(m_settings, m_state, m_stop, std::move(deps));
    EXPECT_EQ(m_runs, Lines{"b"});   // "a" was looked at during the wait and went behind "b"
    EXPECT_EQ(m_sleeps.size(), 1u);  // the wait after the stop does not sleep
    EXPECT_EQ(m_log.back(), "scheduler stopped");
}

}  // namespace
}  // namespace vardok::service
