// Background tasks through the command bridge with real runs: a local job run, verify, restore
// test and restore of the backup it made, the checks before a task is added, the limit of 50, a
// run offered to the local service first, a worker whose body fails, and workers finishing while
// the table is used.

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "console/commands.hpp"
#include "console/tasks.hpp"
#include "core/api/run_queue.hpp"
#include "core/api/server.hpp"
#include "core/archive/snapshot.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_token = "console-task-token-0123456789abcdef0123";

class ConsoleTaskRuns : public ConsoleTest {
  protected:
    ConsoleTaskRuns() {
        write_file(m_root / "src" / "a.txt", "alpha\n");
        write_file(m_root / "src" / "sub" / "b.txt", "bravo bravo\n");
    }
    ~ConsoleTaskRuns() override { wait_all(); }

    // A job "web" backing up src into dest; the service interface on `listen`.
    void settings(const std::string& listen = "127.0.0.1:1") const {
        write_settings("[general]\nlanguage = \"en\"\n[general.api]\nlisten = \"" + listen +
                       "\"\n[[job]]\nname = \"web\"\nsources = [\"" + (m_root / "src").string() +
                       "\"]\ndestination = \"" + m_dest.string() + "\"\ncompression = \"none\"\n");
    }

    // Waits until no task is unfinished (the workers are detached), then gives the table.
    std::vector<console::Task> wait_all() {
        for (int i = 0; i < 6000; ++i) {
            auto tasks = m_state.tasks->newest_first();
            if (std::none_of(tasks.begin(), tasks.end(), [](const console::Task& t) { return !t.done; })) {
                return tasks;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "tasks did not finish";
        return m_state.tasks->newest_first();
    }

    console::Task task(std::uint64_t id) {
        for (const auto& t : wait_all()) {
            if (t.id == id) {
                return t;
            }
        }
        ADD_FAILURE() << "no task " << id;
        return {};
    }

    std::string only_backup() const {
        const auto listed = archive::list_snapshots(m_dest / "web", "web");
        EXPECT_TRUE(listed && listed->size() == 1);
        return listed && !listed->empty() ? listed->front().name : std::string();
    }

    std::string action(std::string_view what, const std::string& name, std::string_view extra = "") {
        return "{\"job\":\"web\",\"name\":\"" + name + "\",\"action\":\"" + std::string(what) +
               "\",\"overwrite\":false" + std::string(extra) + "}";
    }
};

TEST_F(ConsoleTaskRuns, ALocalRunThenVerifyTestAndRestoreOfItsBackup) {
    settings();
    EXPECT_EQ(call_json("job_run", R"({"name":"web"})"), R"("local")");
    const auto run = task(1);
    EXPECT_EQ(run.kind, "run");
    EXPECT_EQ(run.job, "web");
    EXPECT_EQ(run.target, "");
    EXPECT_TRUE(run.ok) << run.message;
    EXPECT_FALSE(run.message.empty());
    const std::string name = only_backup();

    EXPECT_EQ(call_json("snapshot_action", action("verify", name)), "2");
    EXPECT_TRUE(task(2).ok);
    EXPECT_EQ(task(2).message, "Intact: 2 files, 18 B.");
    EXPECT_EQ(call_json("snapshot_action", action("test", name)), "3");
    EXPECT_EQ(task(3).message, "Restore test passed: 2 files, 18 B.");
    EXPECT_FALSE(fs::exists(m_state.state_dir / "restore-test" / "web"));

    // A blank sub-path restores everything into a folder that does not exist yet.
    const fs::path out = m_root / "out";
    EXPECT_EQ(call_json("snapshot_action",
                        action("restore", name, ",\"dest\":\"" + out.string() + "\",\"only\":\"   \"")),
              "4");
    const auto restored = task(4);
    EXPECT_EQ(restored.kind, "restore");
    EXPECT_EQ(restored.target, out.string());
    EXPECT_TRUE(restored.ok) << restored.message;
    EXPECT_EQ(restored.message, "Done: 2 files, 18 B.");
    EXPECT_EQ(json(call_json("tasks")).elements().size(), 4u);

    // Now the folder holds files: refused unless overwriting.
    EXPECT_EQ(call_error("snapshot_action", action("restore", name, ",\"dest\":\"" + out.string() + "\"")),
              out.string() + " is not empty; use --overwrite to overwrite existing files");
    EXPECT_EQ(call_json("snapshot_action", "{\"job\":\"web\",\"name\":\"" + name +
                                               "\",\"action\":\"restore\",\"dest\":\"" + out.string() +
                                               "\",\"overwrite\":true}"),
              "5");
    EXPECT_TRUE(task(5).ok) << task(5).message;
}

TEST_F(ConsoleTaskRuns, ChecksBeforeABackupTaskIsAdded) {
    settings();
    write_file(m_dest / "web" / "web-20240101-000000.tar", "not really");
    const std::string name = "web-20240101-000000.tar";
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {R"({"job":"nope","name":"x","action":"verify","overwrite":false})",
         "there is no job named \"nope\". Jobs: -"},
        {action("verify", "latest"), "backup not found: latest (list: vardok snapshots web)"},
        {action("restore", name), "a file path is required"},
        {action("restore", name, ",\"dest\":\"\""), "a file path is required"},
        {action("restore", name, ",\"dest\":\"   \""), "a file path is required"},
        {action("delete", name),
         "invalid args `action` for command `snapshot_action`: unknown variant `delete`, expected one of "
         "`verify`, `test`, `restore`"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(call_error("snapshot_action", each.args), each.error) << each.args;
    }
    EXPECT_EQ(call_json("tasks"), "[]");

    // A verify of a damaged backup is a task that ends failed with the reader's text.
    EXPECT_EQ(call_json("snapshot_action", action("verify", name)), "1");
    const auto verify = task(1);
    EXPECT_FALSE(verify.ok);
    EXPECT_FALSE(verify.message.empty());
}

TEST_F(ConsoleTaskRuns, ARunIsRefusedWhileATaskOfItsJobIsUnfinished) {
    settings();
    const auto busy = m_state.tasks->add_task("verify", "web", "");
    EXPECT_EQ(call_error("job_run", R"({"name":"web"})"), "job \"web\" is already running");
    EXPECT_EQ(call_error("job_run", R"({"name":"Web"})"), "there is no job named \"Web\". Jobs: -");
    m_state.tasks->finish_task(busy, true, "");
    EXPECT_EQ(call_json("job_run", R"({"name":"web"})"), R"("local")");
    EXPECT_TRUE(task(busy + 1).ok);
}

TEST_F(ConsoleTaskRuns, WithoutSettingsThereIsNoJob) {
    EXPECT_EQ(call_error("job_run", R"({"name":"web"})"), "there is no job named \"web\". Jobs: -");
    EXPECT_EQ(call_error("snapshot_action", action("verify", "x")), "there is no job named \"web\". Jobs: -");
}

TEST_F(ConsoleTaskRuns, TheTableKeepsTheNewestFifty) {
    console::TaskTable& table = *m_state.tasks;
    for (int i = 0; i < 51; ++i) {
        EXPECT_EQ(table.add_task("verify", i == 0 ? "old" : "web", ""), static_cast<std::uint64_t>(i + 1));
    }
    auto tasks = table.newest_first();
    ASSERT_EQ(tasks.size(), 50u);
    EXPECT_EQ(tasks.front().id, 51u);
    EXPECT_EQ(tasks.back().id, 2u);
    EXPECT_FALSE(table.job_has_unfinished_task("old"));
    table.finish_task(1, true, "dropped");  // the removed task's worker ends: nothing changes
    EXPECT_EQ(table.newest_first().back().id, 2u);
    for (const auto& t : table.newest_first()) {
        table.finish_task(t.id, true, "");
    }
}

// Workers finishing on their own threads while tasks are added, looked up and listed: every task
// keeps its id, the table its limit, a finished task stays finished, and each kept task ends with
// its own worker's outcome.
TEST_F(ConsoleTaskRuns, WorkersFinishWhileTasksAreAddedAndListed) {
    const std::shared_ptr<console::TaskTable> table = m_state.tasks;
    constexpr int k_workers = 32;
    constexpr int k_more = 30;  // added meanwhile; 62 in all, so the oldest 12 are dropped
    for (int i = 0; i < k_workers; ++i) {
        const auto id = table->add_task("verify", "job" + std::to_string(i), "");
        ASSERT_EQ(id, static_cast<std::uint64_t>(i + 1));
        console::start_task_worker(table, id, [i]() {
            return console::TaskOutcome{i % 2 == 0, "worker " + std::to_string(i)};
        });
    }
    std::set<std::uint64_t> seen_done;
    const auto look = [&] {
        const auto tasks = table->newest_first();
        EXPECT_LE(tasks.size(), console::k_max_tasks);
        for (std::size_t k = 1; k < tasks.size(); ++k) {
            EXPECT_EQ(tasks[k].id + 1, tasks[k - 1].id);
        }
        for (const auto& t : tasks) {
            if (t.done) {
                seen_done.insert(t.id);
            } else {
                EXPECT_FALSE(seen_done.contains(t.id)) << "task " << t.id << " was finished before";
            }
        }
        return tasks;
    };
    for (int i = 0; i < k_more; ++i) {
        EXPECT_EQ(table->add_task("run", "other", ""), static_cast<std::uint64_t>(k_workers + i + 1));
        (void)table->job_has_unfinished_task("job" + std::to_string(i));
        (void)look();
    }
    std::vector<console::Task> tasks;
    for (int attempt = 0; attempt < 6000; ++attempt) {
        tasks = look();
        if (std::all_of(tasks.begin(), tasks.end(), [](const console::Task& t) { return t.done || t.job == "other"; })) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(tasks.size(), console::k_max_tasks);
    EXPECT_EQ(tasks.front().id, static_cast<std::uint64_t>(k_workers + k_more));
    EXPECT_EQ(tasks.back().id, static_cast<std::uint64_t>(k_workers + k_more) - console::k_max_tasks + 1);
    for (const auto& t : tasks) {
        if (t.job == "other") {
            EXPECT_FALSE(t.done);
            table->finish_task(t.id, true, "");
            continue;
        }
        const int worker = static_cast<int>(t.id) - 1;
        EXPECT_EQ(t.job, "job" + std::to_string(worker));
        EXPECT_TRUE(t.done);
        EXPECT_EQ(t.ok, worker % 2 == 0);
        EXPECT_EQ(t.message, "worker " + std::to_string(worker));
    }
}

TEST_F(ConsoleTaskRuns, AWorkerWhoseBodyFailsFinishesItsTaskFailed) {
    settings();
    const auto id = m_state.tasks->add_task("run", "web", "");
    console::start_task_worker(m_state.tasks, id,
                               []() -> console::TaskOutcome { throw std::runtime_error("disk on fire"); });
    const auto failed = task(id);
    EXPECT_TRUE(failed.done);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "disk on fire");
    EXPECT_EQ(call_json("job_run", R"({"name":"web"})"), R"("local")");  // not refused
}

TEST_F(ConsoleTaskRuns, VerifyProblemsShowTheCountAndTheFirstTwenty) {
    archive::VerifyReport report;
    for (int i = 1; i <= 25; ++i) {
        report.problems.push_back("p" + std::to_string(i));
    }
    const auto bad = console::verify_bad_message(report, "cli.verify_ok");
    EXPECT_FALSE(bad.ok);
    std::string expected = "DAMAGED: 25 problems.";
    for (int i = 1; i <= 20; ++i) {
        expected += "\np" + std::to_string(i);
    }
    EXPECT_EQ(bad.message, expected);
    const auto good = console::verify_bad_message({{}, 3, 2048}, "cli.verify_ok");
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.message, "Intact: 3 files, 2.0 KiB.");
}

TEST_F(ConsoleTaskRuns, TheLocalServiceTakesTheRunWhenItAnswers202) {
    api::RunQueue queue;
    api::ApiContext context;
    context.queue = queue.sender();
    context.config_path = m_state.config_path;
    context.state_dir = m_state.state_dir;
    context.token = std::string(k_token);
    const auto bound = api::start_api_server("127.0.0.1:0", std::move(context), std::nullopt);
    ASSERT_TRUE(bound.has_value()) << bound.error();
    settings("127.0.0.1:" + std::to_string(bound->port));
    write_file(m_state.state_dir / "api.token", std::string(k_token) + "\n");
    EXPECT_EQ(call_json("job_run", R"({"name":"web"})"), R"("service")");
    EXPECT_EQ(call_json("tasks"), "[]");

    // A wrong token (401) is no error either: the console runs the job itself.
    write_file(m_state.state_dir / "api.token", "wrong\n");
    EXPECT_EQ(call_json("job_run", R"({"name":"web"})"), R"("local")");
    EXPECT_TRUE(task(1).ok);
}

}  // namespace
}  // namespace vardok::test
