// The backups and settings screens in headless Chromium against the real back end: real backups
// verified, test-restored and restored into a chosen folder, the restore dialog's refusals, the
// notification settings saved and tested against a webhook receiver and an SMTP server on
// loopback, the service's state, installation and removal against a recording systemctl, and the
// change of the interface language. Each test runs one scenario of page_driver.js; screenshots go
// to <build>/artefacts/console_page/.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/settings.hpp"
#include "core/api/server.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "core/job/run_job.hpp"
#include "core/util/json_writer.hpp"
#include "tests/console/console_support.hpp"
#include "tests/console/data_home.hpp"
#include "tests/console_page/page_server.hpp"
#include "tests/peers/http_peer.hpp"
#include "tests/peers/smtp_peer.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// A JSON string of `text` for the driver's options.
std::string quoted(const std::string& text) {
    return util::to_json(util::JsonValue::string(text));
}

// Every file below `root` by its path relative to `root`, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
        }
    }
    return files;
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

class BackupsSettingsPage : public ConsoleTest {
  protected:
    // Runs `scenario` of page_driver.js against this test's back end; `options` is a JSON object.
    void run_scenario(const std::string& scenario, const std::string& options = "{}") {
        run_page_scenario(backend(), m_root / "browser", scenario, options);
    }

    // Runs the job of that name of the settings file once, as the service would.
    void run_job_now(const std::string& name) {
        const auto config = console::load_console_config(m_state.config_path);
        ASSERT_TRUE(config.has_value()) << config.error();
        const auto* job = api::find_job(config->job, name);
        ASSERT_NE(job, nullptr);
        const auto report = job::run_job(*job, config->general.notify, m_state.state_dir);
        ASSERT_NE(report.status, job::RunStatus::failed) << report.error.value_or("");
    }
};

TEST_F(BackupsSettingsPage, BackupsOfTheFixtureJobsWithTheirFiguresAndARefusedVerify) {
    write_settings(fixture_settings(m_dest));
    write_fixture_backups(m_dest);
    // A backup whose side manifest is gone: no figures but its size.
    write_backup(m_dest / "web", "web-20250305-020000.tar.zst.enc", 10, -1, 0, 0);
    // The web job's key file does not exist: the back end refuses to start the verify.
    const std::string refused = call_error(
        "snapshot_action", R"({"job":"web","name":"web-20250305-020000.tar.zst.enc","action":"verify",)"
                           R"("dest":null,"only":null,"overwrite":false})");
    ASSERT_FALSE(refused.empty());
    run_scenario("backups-list", R"({"refused":)" + quoted(refused) + "}");
}

TEST_F(BackupsSettingsPage, NoJobsGiveTheEmptyHintAndAnEmptySelect) {
    write_settings("");
    run_scenario("backups-none");
}

TEST_F(BackupsSettingsPage, VerifyRestoreTestAndRestoreOfARealBackup) {
    const fs::path source = m_root / "src";
    write_file(source / "index.html", "<h1>site</h1>\n");
    write_file(source / "sub" / "a.txt", std::string(5000, 'a'));
    write_file(source / "sub" / "deeper" / "b.bin", std::string("\0\1\2\3", 4));
    write_file(source / "empty.txt", "");
    const fs::path key = m_root / "keys" / "site.key";
    ASSERT_EQ(call_json("keygen", R"({"path":)" + quoted(key.string()) + "}"), "null");
    write_settings("[general]\nlanguage = \"en\"\n\n[[job]]\nname = \"site\"\nsources = [" +
                   quoted(source.string()) + "]\ndestination = " + quoted(m_dest.string()) +
                   "\nencryption_key_file = " + quoted(key.string()) + "\n");
    run_job_now("site");

    // A folder that already holds a file, and the folder that the folder dialog answers.
    const fs::path busy = m_root / "busy";
    write_file(busy / "kept.txt", "mine");
    const fs::path restored = m_root / "restored";
    m_dialogs->folder = restored.string();

    // The file count as the page must show it (an encrypted archive's side manifest may leave
    // out its file list).
    const auto rows = json(call_json("snapshots", R"({"job":"site"})"));
    ASSERT_EQ(rows.elements().size(), 1U);
    const auto* files = rows.elements()[0].find("files");
    const std::string shown = files->type() == util::JsonType::null ? "\u2014" : compact(*files);

    run_scenario("backups-tasks", R"({"busy":)" + quoted(busy.string()) + R"(,"picked":)" +
                                      quoted(restored.string()) + R"(,"files":)" + quoted(shown) + "}");

    // The whole backup in the chosen folder, byte for byte.
    ASSERT_TRUE(fs::is_directory(restored / "0-src"));
    EXPECT_EQ(tree(restored / "0-src"), tree(source));
    // Only the chosen path, over the folder that was not empty, whose own file stays.
    auto expected = tree(source / "sub");
    std::map<std::string, std::string> busy_expected{{"kept.txt", "mine"}};
    for (const auto& [name, bytes] : expected) {
        busy_expected["0-src/sub/" + name] = bytes;
    }
    EXPECT_EQ(tree(busy), busy_expected);
}

TEST_F(BackupsSettingsPage, NotificationsSavedAndTestedAgainstLoopbackPeers) {
    write_settings("[general]\nlanguage = \"en\"\n");
    HttpPeer webhook;
    webhook.script({http_reply(500, "no")});  // the first message is refused, later ones taken
    SmtpPeer smtp(m_root / "smtp", {});
    const std::string url = webhook.base_url() + "/hook";
    run_scenario("settings-notify",
                 R"({"webhook":)" + quoted(url) + R"(,"smtpPort":)" + std::to_string(smtp.port()) + "}");

    // Two tests sent two webhook messages (the first refused) and two e-mails.
    const auto requests = webhook.requests();
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/hook");
        EXPECT_NE(request.body.find("This is a test notification from the backup console."),
                  std::string::npos)
            << request.body;
    }
    const auto mails = smtp.received();
    ASSERT_EQ(mails.size(), 2U);
    for (const auto& mail : mails) {
        EXPECT_EQ(mail.from, "backup@example.com");
        EXPECT_EQ(mail.to,
                  (std::vector<std::string>{"ops@example.com", "dev@example.com", "third@example.com"}));
        EXPECT_NE(mail.data.find("This is a test notification from the backup console."), std::string::npos);
    }
    // What the form saved, as the settings file now holds it.
    EXPECT_EQ(
        call_json("notify_get"),
        R"({"on":"all","webhook":)" + quoted(url) +
            R"(,"telegram_token_file":null,"telegram_chat":null,"email":{"server":"127.0.0.1","port":)" +
            std::to_string(smtp.port()) +
            R"(,"security":"none","user":null,"password_file":null,"from":"backup@example.com",)"
            R"("to":["ops@example.com","dev@example.com","third@example.com"]}})");
}

// A recording systemctl first on PATH: every call is a line of calls.txt; "enable" starts the
// service and "stop" stops it, which the console sees through the management interface's token
// file (without it there is no interface to ask).
class ServicePage : public BackupsSettingsPage {
  protected:
    ServicePage() {
        fs::create_directories(m_root / "bin");
        write_file(m_root / "bin" / "systemctl",
                   "#!/bin/sh\necho \"$*\" >> \"" + (m_root / "calls.txt").string() + "\"\n" +
                       "case \"$1\" in\n  enable) echo page-test-token > \"" +
                       (m_state.state_dir / "api.token").string() + "\" ;;\n  stop) rm -f \"" +
                       (m_state.state_dir / "api.token").string() + "\" ;;\nesac\n");
        fs::permissions(m_root / "bin" / "systemctl", fs::perms::owner_all);
        m_old_path = env_or("PATH", "/usr/bin:/bin");
        ::setenv("PATH", ((m_root / "bin").string() + ":" + m_old_path).c_str(), 1);
        m_state.unit_folder = m_root / "units";
        m_state.cli_program = m_root / "app" / "vardok";
        // The service's management interface: every request answered 200.
        write_settings("[general]\nlanguage = \"en\"\n\n[general.api]\nlisten = \"127.0.0.1:" +
                       std::to_string(m_interface.port()) + "\"\n");
    }
    ~ServicePage() override { ::setenv("PATH", m_old_path.c_str(), 1); }

    [[nodiscard]] std::string calls() const {
        return fs::exists(m_root / "calls.txt") ? read_file(m_root / "calls.txt") : "";
    }

    HttpPeer m_interface;
    std::string m_old_path;
};

TEST_F(ServicePage, StateInstallAndConfirmedRemoval) {
    write_file(m_root / "app" / "vardok", "");
    const std::string settings = read_file(m_state.config_path);
    const fs::path unit = m_root / "units" / "vardok.service";
    run_scenario("settings-service",
                 R"({"paths":)" +
                     quoted("Settings file: " + m_state.config_path.string() +
                            "\nState folder: " + m_state.state_dir.string()) +
                     R"(,"installed":)" +
                     quoted("systemd service vardok.service installed and started (" + unit.string() + ").") +
                     "}");
    EXPECT_EQ(calls(),
              "daemon-reload\nenable --now vardok.service\nstop vardok.service\ndisable vardok.service\n"
              "daemon-reload\n");
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(read_file(m_state.config_path), settings);  // an existing settings file is left alone
    // The interface was asked with the token while it existed.
    bool authorised = false;
    for (const auto& request : m_interface.requests()) {
        authorised = authorised || request.header("Authorization") == "Bearer page-test-token";
    }
    EXPECT_TRUE(authorised);
}

TEST_F(ServicePage, WithoutTheProgramInstallIsOffAndThePathIsNamed) {
    run_scenario("settings-service-missing",
                 R"({"missing":)" +
                     quoted("vardok.exe was not found next to the console (" +
                            (m_root / "app" / "vardok").string() + "). Reinstall the program.") +
                     "}");
    EXPECT_EQ(calls(), "");
}

class LanguagePage : public BackupsSettingsPage {
  protected:
    LanguagePage() {
        m_old_language = env_or("LANGUAGE", "");
        ::unsetenv("VARDOK_LANG");
        ::setenv("LANGUAGE", "fr", 1);  // what "auto" finds on this system
    }
    ~LanguagePage() override {
        ::setenv("VARDOK_LANG", "en", 1);
        if (m_old_language.empty()) {
            ::unsetenv("LANGUAGE");
        } else {
            ::setenv("LANGUAGE", m_old_language.c_str(), 1);
        }
        i18n::store_language(i18n::Language::en);
    }

    static std::string text_in(i18n::Language language, std::string_view key) {
        return std::string(i18n::catalogue_get(i18n::catalogue_of(language), key).value_or(key));
    }

    std::string m_old_language;
};

TEST_F(LanguagePage, LanguageChangedOnTheSettingsScreen) {
    write_settings("[general]\nlanguage = \"en\"\n");
    using i18n::Language;
    const std::string options = R"({"de":)" + quoted(text_in(Language::de, "ui.nav_settings")) +
                                R"(,"deTagline":)" + quoted(text_in(Language::de, "ui.tagline")) +
                                R"(,"ar":)" + quoted(text_in(Language::ar, "ui.nav_settings")) + R"(,"fr":)" +
                                quoted(text_in(Language::fr, "ui.nav_settings")) + R"(,"frAuto":)" +
                                quoted(text_in(Language::fr, "ui.language_auto")) + "}";
    run_scenario("settings-language", options);
    EXPECT_EQ(read_file(m_state.config_path), "[general]\nlanguage = \"auto\"\n");
}

}  // namespace
}  // namespace vardok::test
