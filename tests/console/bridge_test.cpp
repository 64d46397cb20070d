// The dispatcher: names, argument errors, and asynchronous bodies that do not wait for each other.

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>

#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

using ConsoleBridge = ConsoleTest;

TEST_F(ConsoleBridge, NamesMatchExactly) {
    EXPECT_EQ(call_error("Tasks"), "Command Tasks not found");
    // The name is not trimmed: the trailing blank makes it unknown and shows up in the message as
    // the first of two spaces.
    EXPECT_EQ(call_error("job_run "), "Command job_run  not found");
    EXPECT_EQ(call_json("tasks"), "[]");
    // For an unknown name the handler returns false and never calls the reply function, so a
    // caller waiting for a reply must look at the return value first.
    EXPECT_FALSE(
        backend().invoke_handler("nothing", util::JsonValue::object(), [](console::Reply) { FAIL(); }));
}

TEST_F(ConsoleBridge, EveryCommandOfTheTableIsHandled) {
    std::set<std::string_view> names;
    for (const auto& command : console::command_table()) {
        // insert reports false in second when the name is already in the set, which catches a
        // command listed twice; comparing the sets below would not show it.
        EXPECT_TRUE(names.insert(command.name).second) << command.name;
    }
    const std::set<std::string_view> expected = {
        "overview",      "snapshots",       "pick_folder",      "pick_file",     "save_file",
        "tasks",         "keygen",          "job_get",          "next_runs",     "history",
        "log_tail",      "i18n_state",      "servers_list",     "job_new",       "job_save",
        "job_delete",    "set_language",    "notify_get",       "notify_save",   "notify_test",
        "job_run",       "snapshot_action", "servers_save",     "server_status", "server_run",
        "service_state", "service_install", "service_uninstall"};
    // Equal sets mean nothing is missing and nothing is extra, so a new command has to be added
    // here as well, and to the list below if it is asynchronous.
    EXPECT_EQ(names, expected);
    // Exactly twelve run on the asynchronous runtime.
    std::set<std::string_view> async;
    for (const auto& command : console::command_table()) {
        if (command.run == console::CommandRun::async) {
            async.insert(command.name);
        }
    }
    EXPECT_EQ(async, (std::set<std::string_view>{"overview", "job_run", "snapshots", "pick_folder",
                                                 "pick_file", "save_file", "service_state", "service_install",
                                                 "service_uninstall", "notify_test", "server_status",
                                                 "server_run"}));
}

TEST_F(ConsoleBridge, ArgumentErrorsNameTheArgumentAndTheCommand) {
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view error;
    };
    // A missing argument and one that is null give different messages. For wrong types, the
    // message quotes the value of a number or boolean, but names a list or an object only by its
    // kind.
    const Case cases[] = {
        {"job_get", "{}", "invalid args `name` for command `job_get`: missing field `name`"},
        {"job_get", R"({"name":null})",
         "invalid args `name` for command `job_get`: invalid type: null, expected a string"},
        {"job_get", R"({"name":5})",
         "invalid args `name` for command `job_get`: invalid type: integer `5`, expected a string"},
        {"keygen", R"({"path":["a"]})",
         "invalid args `path` for command `keygen`: invalid type: sequence, expected a string"},
        {"next_runs", R"({"expr":true})",
         "invalid args `expr` for command `next_runs`: invalid type: boolean `true`, expected a string"},
        {"history", R"({"job":1.5})",
         "invalid args `job` for command `history`: invalid type: floating point `1.5`, expected a string"},
        {"snapshots", "{}", "invalid args `job` for command `snapshots`: missing field `job`"},
        {"save_file", R"({"name":{}})",
         "invalid args `name` for command `save_file`: invalid type: map, expected a string"},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(call_error(each.command, each.args), each.error) << each.command << " " << each.args;
    }
    // No settings file was read or made on the way.
    EXPECT_FALSE(std::filesystem::exists(m_state.config_path));
}

TEST_F(ConsoleBridge, ExtraMembersAndOtherArgumentValuesAreIgnored) {
    EXPECT_EQ(call_json("tasks", R"({"x":1})"), "[]");
    // A null in place of the argument object is accepted when the command can do without
    // arguments.
    EXPECT_EQ(call_json("log_tail", "null"), R"("")");
    const std::string plain = call_json("overview");
    EXPECT_EQ(call_json("overview", R"({"x":[1,2]})"), plain);
    // The job of "history" is optional, so null counts as not given, whereas the required name of
    // "job_get" refuses null. A value of the wrong type, such as 1.5, is refused here too.
    EXPECT_EQ(call_json("history", R"({"job":null,"other":1})"), "[]");
}

TEST_F(ConsoleBridge, SynchronousCommandsReplyBeforeTheHandlerReturns) {
    bool replied = false;
    // The lambda holds a local by reference, which works because "tasks" is not one of the
    // asynchronous commands: its reply is delivered inside this call. An asynchronous command
    // could reply after the local is gone.
    EXPECT_TRUE(backend().invoke_handler("tasks", util::JsonValue::object(), [&](console::Reply reply) {
        EXPECT_TRUE(reply.has_value());
        replied = true;
    }));
    EXPECT_TRUE(replied);
}

// Dialogs that stay open until the test closes them.
class HeldDialogs final : public console::FileDialogs {
  public:
    explicit HeldDialogs(int count) : opened(count) {}
    std::optional<std::string> pick_folder() override {
        // The count must drop before the wait. The other way round, the test would wait for the
        // dialogs to open while the dialogs waited for the test.
        opened.count_down();
        release.wait();
        return "/chosen";
    }
    std::optional<std::string> pick_file() override { return std::nullopt; }
    std::optional<std::string> save_file(std::string_view) override { return std::nullopt; }

    std::latch opened;
    // One count is enough for any number of dialogs: a latch that has reached zero stays open and
    // lets every waiter through.
    std::latch release{1};
};

TEST_F(ConsoleBridge, OpenDialogsHoldNeitherTheCallerNorOtherSlowCommands) {
    constexpr int k_open = 12;
    auto dialogs = std::make_shared<HeldDialogs>(k_open);
    // This backend is separate from the one of the fixture, so that it uses the held dialogs.
    console::Backend held(m_state, dialogs);
    std::vector<std::future<console::Reply>> open;
    for (int i = 0; i < k_open; ++i) {
        // The promise is shared with the reply function, since the reply arrives long after this
        // turn of the loop has ended.
        auto promise = std::make_shared<std::promise<console::Reply>>();
        open.push_back(promise->get_future());
        EXPECT_TRUE(
            held.invoke_handler("pick_folder", util::JsonValue::object(),
                                [promise](console::Reply reply) { promise->set_value(std::move(reply)); }));
    }
    // The latch reaches zero only when all twelve bodies are running together. If the runtime let
    // fewer run at a time, this line would hang rather than fail.
    dialogs->opened.wait();  // all twelve are open at once
    // A slow command still runs while every dialog waits.
    const auto overview = held.invoke("overview", util::JsonValue::object());
    ASSERT_TRUE(overview.has_value());
    EXPECT_EQ(overview->find("jobs")->elements().size(), 0U);
    // This must come after the overview reply; opening the latch earlier would no longer show that
    // a slow command gets through while dialogs are held.
    dialogs->release.count_down();
    for (auto& reply : open) {
        const auto value = reply.get();
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(compact(*value), R"("/chosen")");
    }
}

TEST(ConsoleRuntime, RunsEveryBodyAndJoinsOnDestruction) {
    std::atomic<int> ran{0};
    {
        // The inner block ends the runtime's life before the count is checked. Its destructor has
        // to finish the bodies still queued, not drop them: with 100 bodies and at most three
        // workers, many can still be waiting at that point. The counter is declared outside, so it
        // outlives the workers that add to it.
        console::AsyncRuntime runtime(3);
        for (int i = 0; i < 100; ++i) {
            runtime.spawn([&ran] { ran.fetch_add(1); });
        }
        EXPECT_LE(runtime.worker_count(), 3U);
    }
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace vardok::test
