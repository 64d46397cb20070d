#pragma once
// The desktop shell of the console: one native window hosting a web view that shows the embedded
// page (app_context.hpp), the page's bridge to the back end, native message boxes and file
// dialogs, and single-instance handling. On Linux: GTK 3 and WebKitGTK; a second start of the
// program hands over to the running one through the session bus and ends, and without a session
// bus every start runs on its own.
//
// Threading: run_shell runs the event loop on the calling thread (the main thread). Calls from the
// page arrive on that thread; `dispatch` may reply on any thread, and the reply is carried back to
// the event loop before it reaches the page. NativeDialogs are called from other threads only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/ui/app_context.hpp"
#include "core/util/json_value.hpp"
#include "core/util/result.hpp"

namespace vardok::console::ui {

// Called exactly once per call, from any thread.
using ShellReply = std::function<void(Result<util::JsonValue>)>;
// One call of the page: a command name and the argument object as the page sent it.
using Dispatch = std::function<void(std::string command, util::JsonValue args, ShellReply reply)>;

// A window of the shell, as the set-up hook and the single-instance callback use it. Valid only
// during the callback; event-loop thread only. Failures are reported and may be ignored.
class ShellWindow {
  public:
    virtual ~ShellWindow() = default;
    [[nodiscard]] virtual Status set_title(std::string_view title) = 0;
    [[nodiscard]] virtual Status unminimize() = 0;
    [[nodiscard]] virtual Status focus() = 0;
};

struct ShellOptions {
    Dispatch dispatch;
    // Once the window `main` exists and before the page can call; the window, or null.
    std::function<void(ShellWindow* main)> setup_hook;
    // In the running console, when the program is started again.
    std::function<void(ShellWindow* main)> second_start;
    // Test builds only: shell operations that report the window to the page's scenario
    // (test_window, test_shrink, test_answer_dialogs, test_answer_chooser, test_refused,
    // test_opened, test_screenshot, test_report) and writing the page's console messages to
    // standard output. Screenshots go into `test_output`; a file chooser is answered there.
    bool test_operations = false;
    std::string test_output;
    // Test builds only: a script placed on the page after the page scripts, once the document
    // has loaded (a walk through the real page's screens). Empty: none.
    std::string test_script;
    // Test builds only: end the event loop when the scenario has reported.
    bool quit_after_report = false;
};

// Builds the application from `context` and `options` and runs its event loop until the window is
// closed. Returns the process's exit code: 0 after the window was closed or when another running
// console took over this start; 101 when the shell cannot start (the message is on standard
// error, after "Vardok Backup console could not start").
[[nodiscard]] int run_shell(const AppContext& context, ShellOptions options);

// Native file choosers for the back end's pick_folder, pick_file and save_file. Each call hands
// its dialog to the event loop, waits until the user closes it, and gives the chosen path or none.
// After close() every waiting and later call gives none at once (the event loop has ended).
class NativeDialogs {
  public:
    NativeDialogs();
    ~NativeDialogs();
    NativeDialogs(const NativeDialogs&) = delete;
    NativeDialogs& operator=(const NativeDialogs&) = delete;

    [[nodiscard]] std::optional<std::string> pick_folder();
    [[nodiscard]] std::optional<std::string> pick_file();
    [[nodiscard]] std::optional<std::string> save_file(std::string_view name);

    void close();

    struct Shared;

  private:
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vardok::console::ui
