// vardok_console: the desktop management console. Start-up finds the data home and the console's
// own folder, chooses the interface language, builds the back end and the window's context, and
// hands the main thread to the window's event loop until the window is closed.
//
// Built three times: the program itself, and (with VARDOK_CONSOLE_SCENARIO) two test builds that
// offer the shell's test operations, one serving a scenario page and one the console's own page;
// VARDOK_SCENARIO_OUT names the folder for their screenshots, VARDOK_SCENARIO_QUIT=1 ends them once
// the scenario has reported, and VARDOK_SCENARIO_SCRIPT names a script placed on the page after it
// has loaded (the walk through the real page's screens).

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "console/app_state.hpp"
#include "console/bridge.hpp"
#include "console/dialogs.hpp"
#include "console/ui/app_context.hpp"
#include "console/ui/assets.hpp"
#include "console/ui/shell.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/env.hpp"
#include "platform/read_file.hpp"
#include "platform/thread.hpp"

namespace {

using namespace vardok;

constexpr std::size_t k_context_stack = 8 * 1024 * 1024;

// The back end's file dialogs, shown as native choosers by the window's event loop.
class WindowDialogs final : public console::FileDialogs {
  public:
    [[nodiscard]] std::optional<std::string> pick_folder() override { return m_native.pick_folder(); }
    [[nodiscard]] std::optional<std::string> pick_file() override { return m_native.pick_file(); }
    [[nodiscard]] std::optional<std::string> save_file(std::string_view name) override {
        return m_native.save_file(name);
    }
    void close() { m_native.close(); }

  private:
    console::ui::NativeDialogs m_native;
};

void setup_hook(console::ui::ShellWindow* main) {
    if (main == nullptr) {
        return;
    }
    (void)main->set_title(i18n::t("app.name"));
}

void focus_main_window(console::ui::ShellWindow* main) {
    if (main == nullptr) {
        return;
    }
    (void)main->unminimize();
    (void)main->focus();
}

}  // namespace

int main() {
    console::AppState state = console::make_app_state();
    console::apply_config_language(state.config_path);

    auto dialogs = std::make_shared<WindowDialogs>();
    console::Backend backend(std::move(state), dialogs);

    std::optional<console::ui::AppContext> context;
    const auto built = platform::run_on_thread_with_stack(
        k_context_stack, [&] { context = console::ui::app_context(console::ui::embedded_assets()); });
    if (!built) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().c_str());
        return 101;
    }

    console::ui::ShellOptions options;
    options.dispatch = [&backend](std::string command, util::JsonValue args, console::ui::ShellReply reply) {
        if (!backend.invoke_handler(command, std::move(args), reply)) {
            reply(fail(console::command_not_found(command)));
        }
    };
    options.setup_hook = setup_hook;
    options.second_start = focus_main_window;
#ifdef VARDOK_CONSOLE_SCENARIO
    options.test_operations = true;
    options.test_output = platform::get_env("VARDOK_SCENARIO_OUT").value_or(".");
    options.quit_after_report = platform::get_env("VARDOK_SCENARIO_QUIT").value_or("") == "1";
    if (const auto script = platform::get_env("VARDOK_SCENARIO_SCRIPT")) {
        auto source = platform::read_file_start(*script, 1024 * 1024);
        if (!source) {
            std::fprintf(stderr, "cannot read the scenario script %s: %s\n", script->c_str(),
                         source.error().c_str());
            return 101;
        }
        options.test_script = std::move(*source);
    }
    options.second_start = [](console::ui::ShellWindow* main) {
        focus_main_window(main);
        std::printf("SECOND START\n");
        std::fflush(stdout);
    };
#endif

    const int status = console::ui::run_shell(*context, std::move(options));
    dialogs->close();
    return status;
}
