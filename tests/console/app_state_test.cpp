// Start-up state: the console folder, the task table and the language from the settings.

#include "console/app_state.hpp"
#include "core/i18n/catalogue.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

TEST(ConsoleFolder, AppDataThenXdgThenHome) {
    using P = std::filesystem::path;
    struct Case {
        std::optional<std::string> appdata, xdg, home;
        std::optional<P> expected;
    };
    // The first variable that is set and not empty wins, in the order of the arguments, so ""
    // counts the same as unset: with appdata "" and xdg "/x" the result is /x/vardok. The folder
    // is spelled "Vardok" under the first and "vardok" under the other two, and only the home
    // folder gets ".config" in between. With nothing usable there is no folder at all, rather than
    // a relative path.
    const Case cases[] = {
        {"/a", "/x", "/h", P("/a/Vardok")},
        {"", "/x", "/h", P("/x/vardok")},
        {std::nullopt, "/x", "/h", P("/x/vardok")},
        {std::nullopt, "", "/h", P("/h/.config/vardok")},
        {std::nullopt, std::nullopt, "/h", P("/h/.config/vardok")},
        {"", "", "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(console::console_folder_from(each.appdata, each.xdg, each.home), each.expected);
    }
}

TEST(ConsoleAppState, PathsComeFromTheDataHomeAndTheConsoleFolder) {
    ::setenv("VARDOK_HOME", "/srv/vardok-home", 1);
    ::setenv("APPDATA", "/users/me/roaming", 1);
    // The environment must be set before this call, since the three paths are already fixed in the
    // state it returns. APPDATA moves only the servers file; the settings and the state folder
    // follow VARDOK_HOME.
    const auto state = console::make_app_state();
    EXPECT_EQ(state.config_path, std::filesystem::path("/srv/vardok-home/vardok.toml"));
    EXPECT_EQ(state.state_dir, std::filesystem::path("/srv/vardok-home/state"));
    EXPECT_EQ(state.servers_path, std::filesystem::path("/users/me/roaming/Vardok/console.json"));
    EXPECT_TRUE(state.tasks->newest_first().empty());
    // Making the state only works out paths; the data home is not created as a side effect.
    EXPECT_FALSE(std::filesystem::exists("/srv/vardok-home"));

    ::unsetenv("APPDATA");
    ::setenv("XDG_CONFIG_HOME", "/users/me/.cfg", 1);
    // With APPDATA gone, a freshly made state falls through to XDG_CONFIG_HOME. The state made
    // above is not consulted again.
    EXPECT_EQ(console::make_app_state().servers_path,
              std::filesystem::path("/users/me/.cfg/vardok/console.json"));
}

TEST(ConsoleTaskTable, KeepsTheNewestFiftyAndNeverReusesIds) {
    console::TaskTable table;
    // Ids start at 1 and go up by one with each task, so the sixty tasks get 1 to 60.
    for (int i = 1; i <= 60; ++i) {
        EXPECT_EQ(table.add_task("run", "job" + std::to_string(i), ""), static_cast<std::uint64_t>(i));
    }
    const auto tasks = table.newest_first();
    ASSERT_EQ(tasks.size(), 50U);
    EXPECT_EQ(tasks.front().id, 60U);
    // Fifty of sixty are kept, so ids 1 to 10 have been dropped and 11 is the oldest left.
    EXPECT_EQ(tasks.back().id, 11U);
    // The next id follows the last one given out, not the size of the table: 61, not 51. A dropped
    // id must not come back, or a late finish_task could mark another job's task.
    EXPECT_EQ(table.add_task("verify", "web", ""), 61U);

    EXPECT_TRUE(table.job_has_unfinished_task("web"));
    // Job names are compared with their case, so "Web" does not match the unfinished "web".
    EXPECT_FALSE(table.job_has_unfinished_task("Web"));
    table.finish_task(61, true, "fine");
    EXPECT_FALSE(table.job_has_unfinished_task("web"));
    table.finish_task(1, true, "dropped");  // no longer in the table: nothing happens
    const auto after = table.newest_first();
    // Adding 61 pushed out 11, so the size stays at fifty, and finishing a task, known or dropped,
    // neither adds nor removes one.
    EXPECT_EQ(after.size(), 50U);
    EXPECT_TRUE(after.front().done);
    EXPECT_EQ(after.front().message, "fine");
}

using ConsoleTasks = ConsoleTest;

TEST_F(ConsoleTasks, NewestFirstWithEveryMemberInOrder) {
    EXPECT_EQ(call_json("tasks"), "[]");
    m_state.tasks->add_task("run", "web", "");
    m_state.tasks->add_task("restore", "db", "/tmp/out");
    // Id 1 is the "web" task, added first; it ends up last in the reply because the newest comes
    // first.
    m_state.tasks->finish_task(1, false, "it failed");
    const auto reply = json(call_json("tasks"));
    ASSERT_EQ(reply.elements().size(), 2U);
    const auto& newest = reply.elements()[0];
    std::vector<std::string> keys;
    for (const auto& member : newest.members()) {
        keys.push_back(member.key);
    }
    // The members are compared as a list, so a change in their order fails as well as a missing or
    // extra one.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "kind", "job", "target", "started", "done", "ok", "message"}));
    EXPECT_EQ(newest.find("id")->as_number().as_f64(), 2.0);
    EXPECT_EQ(newest.find("target")->as_string(), "/tmp/out");
    EXPECT_FALSE(newest.find("done")->as_bool());
    const std::string started = newest.find("started")->as_string();
    EXPECT_TRUE(started.ends_with("+03:00")) << started;
    // The date takes the ten characters 0 to 9, as in 2025-03-02, which puts the T that separates
    // it from the time at index 10.
    EXPECT_EQ(started[10], 'T');
    const auto& oldest = reply.elements()[1];
    EXPECT_EQ(oldest.find("kind")->as_string(), "run");
    EXPECT_TRUE(oldest.find("done")->as_bool());
    EXPECT_FALSE(oldest.find("ok")->as_bool());
    EXPECT_EQ(oldest.find("message")->as_string(), "it failed");
}

TEST_F(ConsoleTasks, LanguageFromTheSettingsUnlessVardokLangNamesOne) {
    struct Case {
        std::optional<std::string> env;
        std::string settings;
        i18n::Language expected;
    };
    // VARDOK_LANG wins when it names a known language. "xx" does not, so the settings decide, and
    // there " TR " is accepted despite its blanks and capitals. In the last case "de" stands
    // before the broken job, yet the whole file is dropped and English remains.
    const Case cases[] = {
        {std::nullopt, "[general]\nlanguage = \"de\"\n", i18n::Language::de},
        {"fr", "[general]\nlanguage = \"de\"\n", i18n::Language::fr},
        {"xx", "[general]\nlanguage = \" TR \"\n", i18n::Language::tr},
        // Settings that do not parse give no configured language.
        {std::nullopt, "[general]\nlanguage = \"de\"\n[[job]]\nname = \n", i18n::Language::en},
    };
    // The cases share one process environment, so each sets or clears VARDOK_LANG itself;
    // otherwise "xx" would leak into the last case. LANGUAGE and LC_ALL are fixed too, which keeps
    // the machine's own locale from choosing the language when the settings give none.
    for (const Case& each : cases) {
        if (each.env) {
            ::setenv("VARDOK_LANG", each.env->c_str(), 1);
        } else {
            ::unsetenv("VARDOK_LANG");
        }
        ::setenv("LANGUAGE", "", 1);
        ::setenv("LC_ALL", "C", 1);
        write_settings(each.settings);
        console::apply_config_language(m_state.config_path);
        EXPECT_EQ(i18n::current_language(), each.expected) << each.settings;
    }
}

}  // namespace
}  // namespace vardok::test
