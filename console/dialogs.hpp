#pragma once
// The platform's file dialogs, as the console's commands need them. The window program supplies
// native ones; tests supply a fake. Each call shows its dialog with the platform's defaults (no
// title, no filters, no start folder, no owner), waits until the user closes it, and gives the
// chosen path as the platform spells it, or none when the user cancels.
//
// Threading: called on the back end's worker threads, never on the window's event-loop thread;
// an implementation that must show the dialog on that thread hands it over and waits.

#include <optional>
#include <string>
#include <string_view>

namespace vardok::console {

class FileDialogs {
  public:
    virtual ~FileDialogs() = default;

    // An existing folder.
    [[nodiscard]] virtual std::optional<std::string> pick_folder() = 0;

    // One existing file to open.
    [[nodiscard]] virtual std::optional<std::string> pick_file() = 0;

    // A file to save to, with `name` filled in as the suggested file name. Nothing is written.
    [[nodiscard]] virtual std::optional<std::string> save_file(std::string_view name) = 0;
};

// Dialogs for a back end without a window: every dialog is cancelled at once.
class NoDialogs final : public FileDialogs {
  public:
    [[nodiscard]] std::optional<std::string> pick_folder() override { return std::nullopt; }
    [[nodiscard]] std::optional<std::string> pick_file() override { return std::nullopt; }
    [[nodiscard]] std::optional<std::string> save_file(std::string_view) override { return std::nullopt; }
};

}  // namespace vardok::console
