// The real console window under a virtual display (xvfb-run) with its own session bus
// (dbus-run-session) and a temporary data home. The scenario build serves the page of
// tests/console_window/page, which drives the real bridge and the shell's test operations and
// reports what it saw.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "tests/support/background.hpp"

#if defined(VARDOK_CONSOLE_SCENARIO_EXE)

namespace vardok {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// A data home, a home folder and an output folder of one test, removed afterwards.
class WindowTest : public ::testing::Test {
  protected:
    WindowTest() {
        std::random_device random;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = fs::temp_directory_path() /
                 ("vardok-window-" + std::string(info->name()) + "-" + std::to_string(random()));
        for (const char* sub : {"home", "config", "data-share", "cache", "run", "data", "out"}) {
            fs::create_directories(m_root / sub);
        }
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~WindowTest() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    [[nodiscard]] fs::path out() const { return m_root / "out"; }

    // Runs `command` (a shell command line, $0 the first of `args`) inside a virtual display, and
    // with `session_bus` inside its own session bus. Everything it prints goes to files of the
    // output folder, so that nothing left behind can hold our pipes. Returns the exit code.
    int run_in_display(const std::string& command, const std::vector<std::string>& args, bool session_bus,
                       bool quit_after_report) {
        std::string line =
            "exec >\"$OUT/display.log\" 2>&1; exec timeout -k 10 240 xvfb-run -a -s "
            "'-screen 0 1600x1000x24 -nolisten tcp' ";
        if (session_bus) {
            line += "dbus-run-session -- ";
        }
        line += "/bin/sh -c '" + command + "'";
        for (const auto& arg : args) {
            line += " '" + arg + "'";
        }
        platform::ProcessRequest request = platform::shell_request(line);
        // GTK, fontconfig and JavaScriptCore keep their one-time allocations to the end of the
        // process; the window's run is checked for memory errors, not for those.
        std::string asan = platform::get_env("ASAN_OPTIONS").value_or("");
        asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
        request.environment = {
            {"OUT", out().string()},
            {"HOME", (m_root / "home").string()},
            {"XDG_CONFIG_HOME", (m_root / "config").string()},
            {"XDG_DATA_HOME", (m_root / "data-share").string()},
            {"XDG_CACHE_HOME", (m_root / "cache").string()},
            {"XDG_RUNTIME_DIR", (m_root / "run").string()},
            {"VARDOK_HOME", (m_root / "data").string()},
            {"VARDOK_LANG", m_language},
            {"VARDOK_SCENARIO_OUT", out().string()},
            {"VARDOK_SCENARIO_SCRIPT", m_script},
            {"VARDOK_SCENARIO_QUIT", quit_after_report ? "1" : "0"},
            {"APPDATA", std::nullopt},
            {"ProgramData", std::nullopt},
            {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt},
            {"LANG", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
            {"ASAN_OPTIONS", asan},
            {"DBUS_SESSION_BUS_ADDRESS",
             session_bus ? std::nullopt
                         : std::optional<std::string>("unix:path=" + (m_root / "no-bus").string())},
        };
        request.working_folder = m_root;
        // Two displays chosen at the same moment by parallel tests can collide: xvfb-run then
        // reports that its server failed, and the run is repeated.
        for (int attempt = 0; attempt < 4; ++attempt) {
            const auto result = platform::run_captured(request);
            if (!result) {
                ADD_FAILURE() << "cannot start the display: " << result.error();
                return -1;
            }
            const std::string log = read_text(out() / "display.log");
            if (log.find("Xvfb failed to start") == std::string::npos &&
                log.find("Server is already active") == std::string::npos) {
                return result->exit_code.value_or(-1);
            }
        }
        ADD_FAILURE() << "no virtual display could be started";
        return -1;
    }

    // The report of the page's scenario in `log`: the JSON value after "SCENARIO ".
    static util::JsonValue scenario_report(const std::string& log) {
        const std::size_t at = log.find("SCENARIO ");
        if (at == std::string::npos) {
            ADD_FAILURE() << "the page did not report; output:\n" << log;
            return {};
        }
        const std::size_t end = log.find('\n', at);
        auto report = util::parse_json(log.substr(at + 9, end == std::string::npos ? end : end - at - 9));
        if (!report) {
            ADD_FAILURE() << report.error();
            return {};
        }
        return *report;
    }

    fs::path m_root;
    std::string m_language = "fr";
    std::optional<std::string> m_script;  // VARDOK_SCENARIO_SCRIPT of the walk build
};

std::string member_json(const util::JsonValue& value, std::string_view key) {
    const util::JsonValue* member = value.find(key);
    return member == nullptr ? "<missing>" : util::to_json(*member);
}

// The scenario's record of a call that resolved with `text`.
std::string settled_text(const std::string& text) {
    util::JsonValue value = util::JsonValue::object();
    value.set("ok", util::JsonValue::boolean(true));
    value.set("value", util::JsonValue::string(text));
    return util::to_json(value);
}

// Width and height from a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return v;
    };
    return {be32(16), be32(20)};
}

TEST_F(WindowTest, ScenarioThroughTheRealBridgeUnderThePolicy) {
    const int code = run_in_display("exec \"$0\" >\"$OUT/first.log\" 2>\"$OUT/first.err\"",
                                    {VARDOK_CONSOLE_SCENARIO_EXE}, true, true);
    const std::string log = read_text(out() / "first.log");
    const std::string diagnostics = read_text(out() / "display.log") + read_text(out() / "first.err");
    ASSERT_EQ(code, 0) << diagnostics;
    const util::JsonValue report = scenario_report(log);
    ASSERT_EQ(report.find("failed"), nullptr) << member_json(report, "failed") << diagnostics;
    EXPECT_EQ(diagnostics.find("-CRITICAL **"), std::string::npos) << diagnostics;

    // The shell's interface exists before the first page script, with its three parts.
    EXPECT_EQ(member_json(report, "shell_before_page"), R"("object")");
    EXPECT_EQ(member_json(report, "shell_keys"), R"(["dialog","invoke","opener"])");

    // Commands through the real dispatcher: synchronous, asynchronous, and the two refusals.
    const struct {
        std::string_view key;
        std::string_view expected;
    } k_cases[] = {
        {"i18n_ok", "true"},
        {"i18n_lang", R"("fr")"},
        {"i18n_app_name", R"("Vardok Backup")"},
        {"tasks", R"({"ok":true,"value":[]})"},
        {"overview_ok", "true"},
        {"overview_has_jobs", "true"},
        {"unknown", R"({"ok":false,"error":"Command Tasks not found"})"},
        {"bad_args",
         R"({"ok":false,"error":"invalid args `name` for command `job_get`: missing field `name`"})"},
        {"unknown_op", R"({"ok":false,"error":"Shell operation frobnicate not found"})"},
        {"opener", R"({"ok":false,"error":"Shell operation open is not allowed"})"},
        // The policy: the page's own hashed inline script runs; an inserted script, eval and an
        // inline style attribute are blocked.
        {"static_inline_ran", "true"},
        {"logo_width", "256"},
        {"injected_ran", "false"},
        {"eval_ran", "false"},
        {"styled_width", R"("40px")"},
        // Dialogs: alert returns at once; confirm's promise is answered by the native box.
        {"alert_result", R"("undefined")"},
        {"confirm_is_promise", "true"},
        {"confirm_ok", "true"},
        {"confirm_cancel", "false"},
        // Links for a new window go to the opener, which refuses them.
        {"opened",
         R"(["https://example.invalid/","https://example.invalid/blank","mailto:someone@example.invalid"])"},
        // Navigation stays on the console's origin; no new window opens.
        {"window_open", "true"},
        {"refused", R"(["https://example.invalid/elsewhere","vardok://elsewhere/index.html"])"},
        {"location", R"("vardok://localhost/index.html")"},
        {"inner", "[1180,780]"},
    };
    for (const auto& c : k_cases) {
        EXPECT_EQ(member_json(report, c.key), c.expected) << c.key;
    }
    // The back end's file dialogs are native choosers, answered here in the output folder.
    EXPECT_EQ(member_json(report, "save_chooser"), "true");
    EXPECT_EQ(member_json(report, "save_file"), settled_text((out() / "vardok.key").string()));
    EXPECT_EQ(member_json(report, "folder_chooser"), "true");
    EXPECT_EQ(member_json(report, "pick_folder"), settled_text(out().string()));
    EXPECT_EQ(member_json(report, "file_chooser"), "true");
    EXPECT_EQ(member_json(report, "pick_file"), R"({"ok":true,"value":null})");

    const util::JsonValue* violations = report.find("violations");
    ASSERT_NE(violations, nullptr);
    EXPECT_GE(violations->as_number().as_f64(), 2);

    // The window: its size, centred on the 1600 x 1000 screen, its title and icon; it does not
    // shrink below its minimum.
    EXPECT_EQ(member_json(report, "window"),
              R"({"title":"Vardok Backup","width":1180,"height":780,"x":210,"y":110,)"
              R"("screen_width":1600,"screen_height":1000,"has_icon":true})");
    EXPECT_EQ(member_json(report, "shrunk"),
              R"({"title":"Vardok Backup","width":980,"height":640,"x":210,"y":110,)"
              R"("screen_width":1600,"screen_height":1000,"has_icon":true})");

    // Without a settings file the console starts and creates none.
    EXPECT_FALSE(fs::exists(m_root / "data" / "vardok.toml"));

    // The screenshot of the window's page.
    const std::string png = read_text(out() / "window.png");
    EXPECT_EQ(png_size(png), std::make_pair(1180u, 780u));
    const fs::path keep = fs::path(VARDOK_BINARY_DIR) / "console-window.png";
    std::error_code ignored;
    fs::copy_file(out() / "window.png", keep, fs::copy_options::overwrite_existing, ignored);
}

// The console's own page in the real window, walked through its six screens over a data home with
// a real backup and its history, and the service of that data home running: the overview, the
// activity, the jobs, the backups, the servers (the same service listed as a server) and the
// settings screen, each photographed.
TEST_F(WindowTest, WalkThroughEveryScreenOfTheRealPage) {
    const fs::path data = m_root / "data";
    const auto settings = [&](const std::string& listen) {
        return "[general]\nlanguage = \"en\"\nlow_priority = false\n\n[general.api]\nlisten = \"" + listen +
               "\"\n\n[[job]]\nname = \"web\"\nsources = [\"" + (m_root / "src").string() +
               "\"]\ndestination = \"" + (m_root / "dest").string() +
               "\"\nschedule = \"0 2 * * *\"\nkeep = 5\n\n[[job]]\nname = \"db\"\nsources = [\"" +
               (m_root / "src").string() + "\"]\ndestination = \"" + (m_root / "dest").string() +
               "\"\nmode = \"dedup\"\n";
    };
    const auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    write(m_root / "src" / "a.txt", "hello");
    write(data / "vardok.toml", settings("127.0.0.1:0"));

    // A real backup of "web", with its history line and log.
    platform::ProcessRequest run;
    run.program = VARDOK_EXE;
    run.args = {"run", "web"};
    run.environment = {{"VARDOK_HOME", data.string()}, {"VARDOK_LANG", "en"}};
    const auto ran = platform::run_captured(run);
    ASSERT_TRUE(ran.has_value()) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->out << ran->err;

    // The service of this data home, its interface bound on loopback; the settings then name the
    // bound address, as the console needs to reach it.
    test::Background service(data, {"service-run"}, m_root / "service.out");
    const auto port = test::wait_for_api_port(data / "state" / "vardok.log", "127.0.0.1");
    ASSERT_TRUE(port.has_value());
    const std::string address = "127.0.0.1:" + *port;
    write(data / "vardok.toml.next", settings(address));
    fs::rename(data / "vardok.toml.next", data / "vardok.toml");
    const std::string token = trimmed(read_text(data / "state" / "api.token"));
    util::JsonValue server = util::JsonValue::object();
    server.set("name", util::JsonValue::string("this computer"));
    server.set("address", util::JsonValue::string(address));
    server.set("token", util::JsonValue::string(token));
    server.set("fingerprint", util::JsonValue::null());
    util::JsonValue servers = util::JsonValue::array();
    servers.push(server);
    write(m_root / "config" / "vardok" / "console.json", util::to_json(servers));

    m_language = "en";
    m_script = VARDOK_SOURCE_DIR "/tests/console_window/walk/walk.js";
    const int code = run_in_display("exec \"$0\" >\"$OUT/first.log\" 2>\"$OUT/first.err\"",
                                    {VARDOK_CONSOLE_WALK_EXE}, true, true);
    const std::string diagnostics = read_text(out() / "display.log") + read_text(out() / "first.err");
    ASSERT_EQ(code, 0) << diagnostics;
    const util::JsonValue report = scenario_report(read_text(out() / "first.log"));
    ASSERT_EQ(report.find("failed"), nullptr) << util::to_json(report) << diagnostics;

    EXPECT_EQ(member_json(report, "screens"),
              R"(["overview","activity","jobs","backups","servers","settings"])");
    EXPECT_EQ(member_json(report, "errors"), "[]");
    EXPECT_EQ(member_json(report, "violations"), "0");
    const struct {
        std::string_view screen;
        std::string_view key;
        std::string_view expected;
    } k_seen[] = {
        {"overview", "cards", R"(["web","db"])"},
        {"overview", "service", R"("Service running")"},
        {"overview", "banner", "true"},
        {"activity", "rows", R"([["web","pill ok"]])"},
        {"jobs", "name", R"("web")"},
        {"jobs", "title", R"("Edit job: web")"},
        {"backups", "job", R"("web")"},
        {"backups", "rows", "1"},
        {"servers", "cards", R"([["this computer","tasks"]])"},
        {"servers", "jobs", R"([["web","pill ok"],["db","pill"]])"},
        {"settings", "service", R"("Service running")"},
    };
    for (const auto& c : k_seen) {
        const util::JsonValue* screen = report.find(c.screen);
        ASSERT_NE(screen, nullptr) << c.screen;
        EXPECT_EQ(member_json(*screen, "shot"), "[1180,780]") << c.screen;
        EXPECT_EQ(member_json(*screen, c.key), c.expected) << c.screen << " " << c.key;
    }
    const util::JsonValue* totals =
        report.find("overview") != nullptr ? report.find("overview")->find("totals") : nullptr;
    ASSERT_NE(totals, nullptr);
    ASSERT_EQ(totals->elements().size(), 4U);
    EXPECT_EQ(util::to_json(totals->elements()[0]), R"("2")");
    EXPECT_EQ(util::to_json(totals->elements()[1]), R"("1")");
    EXPECT_EQ(util::to_json(totals->elements()[3]), R"("0")");
    const util::JsonValue* about = report.find("settings")->find("about");
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->as_string().starts_with("Vardok Backup 0.1.0 \u2014 ")) << about->as_string();

    // Every screen's picture, kept with the build's artefacts.
    const fs::path keep = fs::path(VARDOK_BINARY_DIR) / "artefacts" / "console_window";
    fs::create_directories(keep);
    for (const char* page : {"overview", "activity", "jobs", "backups", "servers", "settings"}) {
        const fs::path png = out() / ("walk-" + std::string(page) + ".png");
        EXPECT_EQ(png_size(read_text(png)), std::make_pair(1180u, 780u)) << page;
        std::error_code ignored;
        fs::copy_file(png, keep / png.filename(), fs::copy_options::overwrite_existing, ignored);
    }
    EXPECT_EQ(service.terminate(), 0);
}

TEST_F(WindowTest, SecondStartHandsOverAndEnds) {
    // The first start is the scenario build; the second is the program itself, which must find
    // the first through the session bus, bring its window forward and end without a window.
    const int code = run_in_display("exec \"$0\" \"$1\" \"$2\" \"$OUT\"",
                                    {VARDOK_SOURCE_DIR "/tests/console_window/second_start.sh",
                                     VARDOK_CONSOLE_SCENARIO_EXE, VARDOK_CONSOLE_EXE},
                                    true, false);
    const std::string diagnostics =
        read_text(out() / "display.log") + read_text(out() / "first.err") + read_text(out() / "second.err");
    ASSERT_EQ(code, 0) << diagnostics;
    const std::string log = read_text(out() / "first.log");
    EXPECT_NE(log.find("SCENARIO "), std::string::npos) << diagnostics;
    EXPECT_NE(log.find("\nSECOND START\n"), std::string::npos) << log << diagnostics;
    EXPECT_EQ(trimmed(read_text(out() / "second.status")), "0") << diagnostics;
    EXPECT_EQ(read_text(out() / "second.log"), "");
    EXPECT_EQ(trimmed(read_text(out() / "first.alive")), "yes") << diagnostics;
    // The first console ends cleanly when it is asked to.
    EXPECT_EQ(trimmed(read_text(out() / "first.status")), "0") << diagnostics;
}

TEST_F(WindowTest, WithoutASessionBusEveryStartRunsAlone) {
    const int code = run_in_display("exec \"$0\" >\"$OUT/first.log\" 2>\"$OUT/first.err\"",
                                    {VARDOK_CONSOLE_SCENARIO_EXE}, false, true);
    const std::string diagnostics = read_text(out() / "display.log") + read_text(out() / "first.err");
    ASSERT_EQ(code, 0) << diagnostics;
    const util::JsonValue report = scenario_report(read_text(out() / "first.log"));
    EXPECT_EQ(member_json(report, "i18n_lang"), R"("fr")") << diagnostics;
    EXPECT_EQ(member_json(report, "inner"), "[1180,780]");
}

TEST_F(WindowTest, WithoutADisplayTheConsoleCannotStart) {
    platform::ProcessRequest request;
    request.program = VARDOK_CONSOLE_EXE;
    request.environment = {{"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"VARDOK_HOME", (m_root / "data").string()},
                           {"HOME", (m_root / "home").string()},
                           {"XDG_CONFIG_HOME", (m_root / "config").string()},
                           {"APPDATA", std::nullopt}};
    const auto result = platform::run_captured(request);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->exit_code, 101);
    EXPECT_EQ(result->out, "");
    EXPECT_EQ(result->err, "Vardok Backup console could not start: no display\n");
    // Nothing was created in the data home.
    EXPECT_TRUE(fs::is_empty(m_root / "data"));
}

}  // namespace
}  // namespace vardok

#endif
