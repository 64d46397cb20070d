// The console's service commands over the shared installation code, against a recording
// systemctl placed first on PATH and a unit folder in the test's own folder.

#include <cstdlib>

#include "console/service.hpp"
#include "core/config/sample.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

class ConsoleService : public ConsoleTest {
  protected:
    ConsoleService() {
        fs::create_directories(m_root / "bin");
        fs::create_directories(m_root / "units");
        write_file(
            m_root / "bin" / "systemctl",
            "#!/bin/sh\necho \"$*\" >> \"" + (m_root / "calls.txt").string() +
                "\"\nif [ \"$1\" = \"$VARDOK_TEST_FAIL_ON\" ]; then echo \"no such unit\" >&2; exit 1; fi\n");
        fs::permissions(m_root / "bin" / "systemctl", fs::perms::owner_all);
        if (const char* path = std::getenv("PATH")) {
            m_old_path = path;
        }
        ::setenv("PATH", ((m_root / "bin").string() + ":" + m_old_path).c_str(), 1);
        ::unsetenv("VARDOK_TEST_FAIL_ON");
        m_setup.unit_folder = m_root / "units";
        write_file(m_root / "app" / "vardok", "");
    }
    ~ConsoleService() override {
        ::setenv("PATH", m_old_path.c_str(), 1);
        ::unsetenv("VARDOK_TEST_FAIL_ON");
    }
    std::string calls() const {
        return fs::exists(m_root / "calls.txt") ? read_file(m_root / "calls.txt") : "";
    }

    std::string m_old_path = "/usr/bin:/bin";
    service::ServiceSetup m_setup;
};

TEST_F(ConsoleService, InstallWritesTheDefaultSettingsThenTheUnit) {
    const auto installed = console::install_console_service(m_state, m_root / "app" / "vardok", m_setup);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, "systemd service vardok.service installed and started (" +
                              (m_root / "units" / "vardok.service").string() + ").");
    EXPECT_EQ(read_file(m_state.config_path), config::DEFAULT_CONFIG_TEXT);
    EXPECT_EQ(calls(), "daemon-reload\nenable --now vardok.service\n");
    const std::string unit = read_file(m_root / "units" / "vardok.service");
    EXPECT_NE(unit.find("ExecStart=\"" + (m_root / "app" / "vardok").string() + "\" \"--config\" \"" +
                        m_state.config_path.string() + "\""),
              std::string::npos)
        << unit;

    // An existing settings file, even one that does not parse, stays as it is.
    write_settings("not = [toml");
    ASSERT_TRUE(console::install_console_service(m_state, m_root / "app" / "vardok", m_setup).has_value());
    EXPECT_EQ(read_file(m_state.config_path), "not = [toml");
}

TEST_F(ConsoleService, InstallWithoutTheProgramTouchesNothing) {
    const fs::path missing = m_root / "elsewhere" / "vardok";
    EXPECT_EQ(
        console::install_console_service(m_state, missing, m_setup).error(),
        "vardok.exe was not found next to the console (" + missing.string() + "). Reinstall the program.");
    EXPECT_FALSE(fs::exists(m_state.config_path));
    EXPECT_EQ(calls(), "");
}

TEST_F(ConsoleService, UninstallStopsDisablesAndRemoves) {
    write_file(m_root / "units" / "vardok.service", "x");
    const auto removed = console::uninstall_console_service(m_setup);
    ASSERT_TRUE(removed.has_value()) << removed.error();
    EXPECT_EQ(*removed, "The service was removed. The settings file and the backups are kept.");
    EXPECT_EQ(calls(), "stop vardok.service\ndisable vardok.service\ndaemon-reload\n");
    EXPECT_FALSE(fs::exists(m_root / "units" / "vardok.service"));

    ::setenv("VARDOK_TEST_FAIL_ON", "disable", 1);
    EXPECT_EQ(console::uninstall_console_service(m_setup).error(),
              "the service could not be set up (administrator / root rights are needed): no such unit");
}

TEST_F(ConsoleService, StateNamesTheProgramAndThePaths) {
    write_settings("not = [toml");
    const auto state = console::service_state(m_state, m_root / "app" / "vardok");
    EXPECT_EQ(compact(state), "{\"running\":false,\"cli_found\":true,\"cli_path\":\"" +
                                  (m_root / "app" / "vardok").string() + "\",\"config_path\":\"" +
                                  m_state.config_path.string() + "\",\"state_path\":\"" +
                                  m_state.state_dir.string() + "\"}");
    const auto reply = json(call_json("service_state"));
    EXPECT_EQ(reply.find("cli_path")->as_string(), (console::cli_exe_path()).string());
    EXPECT_EQ(console::cli_exe_path().filename(), "vardok");
}

}  // namespace
}  // namespace vardok::test
