// Settings read for a console command.

#include "console/settings.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

using ConsoleSettings = ConsoleTest;

TEST_F(ConsoleSettings, AFileThatCannotBeReadStandsInAsTheDefaultSettings) {
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"missing", [] {}},
        {"a folder", [this] { std::filesystem::create_directories(m_state.config_path); }},
        {"not UTF-8", [this] { write_settings("[general]\nlanguage = \"\xff\"\n[[job]]\n"); }},
    };
    for (const auto& [what, make] : cases) {
        std::error_code ignored;
        std::filesystem::remove_all(m_state.config_path, ignored);
        make();
        const auto config = console::load_console_config(m_state.config_path);
        ASSERT_TRUE(config.has_value()) << what << ": " << config.error();
        EXPECT_TRUE(config->job.empty()) << what;
        EXPECT_EQ(config->general.language, std::optional<std::string>("auto")) << what;
        EXPECT_EQ(config->general.api.listen, "127.0.0.1:7631") << what;
        EXPECT_FALSE(std::filesystem::is_regular_file(m_state.config_path) && what == "missing");
    }
}

TEST_F(ConsoleSettings, ParseErrorsAndTheByteOrderMark) {
    const std::string job = "[[job]]\nname = \"web\"\nsources = [\"/s\"]\ndestination = \"/d\"\n";
    write_settings("\xEF\xBB\xBF" + job);
    const auto with_mark = console::load_console_config(m_state.config_path);
    ASSERT_TRUE(with_mark.has_value()) << with_mark.error();
    ASSERT_EQ(with_mark->job.size(), 1U);
    EXPECT_EQ(with_mark->job[0].name, "web");

    write_settings(job + "keep = 3\nsakla = 4\n");
    const auto duplicate = console::load_console_config(m_state.config_path);
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_TRUE(duplicate.error().starts_with("the settings file could not be read: ")) << duplicate.error();
    EXPECT_NE(duplicate.error().find("duplicate field `keep`"), std::string::npos) << duplicate.error();

    write_settings("[general\n");
    const auto syntax = console::load_console_config(m_state.config_path);
    ASSERT_FALSE(syntax.has_value());
    EXPECT_TRUE(syntax.error().starts_with("the settings file could not be read: ")) << syntax.error();

    // Read afresh every time.
    write_settings(job);
    EXPECT_TRUE(console::load_console_config(m_state.config_path).has_value());
}

}  // namespace
}  // namespace vardok::test
