#pragma once
// What the window shell is given when the console starts: the application's identity, the one
// window `main` and its settings, the content security policy the page runs under, the page
// scripts that carry the shell's interface, and the embedded page.
//
// The page is served from the custom scheme `vardok` at the origin "vardok://localhost", which the
// shell registers as secure. The bridge between page and shell is a script message handler: the
// page's calls leave from its own origin, which is therefore the origin named next to `ipc:` in
// `connect-src`. Navigation stays on that origin and no other window opens, so no other page ever
// sees the bridge.
//
// The shell's interface on the page, placed before any page script:
//
//   window.vardokShell.invoke(command, args) -> Promise   a console command; resolves with its JSON
//                                                         reply, rejects with its error text (a
//                                                         plain string)
//   window.vardokShell.dialog.message(text)               native message box; returns at once
//   window.vardokShell.dialog.ask(text) -> Promise<bool>  native OK/Cancel box; true for OK
//   window.alert(text), window.confirm(text)              the two above (confirm is asynchronous)
//   window.vardokShell.opener.open(url) -> Promise        the link opener; refused (not granted)
//
// Built once, before the event loop starts; constant afterwards and read from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/ui/assets.hpp"

namespace vardok::console::ui {

inline constexpr std::string_view k_product_name = "Vardok Backup";
inline constexpr std::string_view k_version = "0.1.0";
// The single-instance identity on the session bus (reverse-domain form, 16 characters).
inline constexpr std::string_view k_application_id = "io.vardok.backup";

inline constexpr std::string_view k_scheme = "vardok";
inline constexpr std::string_view k_origin = "vardok://localhost";
inline constexpr std::string_view k_start_path = "/index.html";
// The name of the script message handler that carries the bridge.
inline constexpr std::string_view k_message_handler = "vardok";

// The policy before the shell adds the script hash list and the page's inline hashes.
inline constexpr std::string_view k_base_policy =
    "default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self'; connect-src ipc: "
    "vardok://localhost";

struct WindowConfig {
    std::string_view label = "main";
    std::string_view title = k_product_name;
    std::string_view start_path = k_start_path;
    int width = 1180;
    int height = 780;
    int min_width = 980;
    int min_height = 640;
    bool centered = true;
};

struct AppContext {
    std::string_view product_name = k_product_name;
    std::string_view version = k_version;
    std::string_view identifier = k_application_id;
    WindowConfig window;
    const AssetTable* assets = nullptr;
    // The icon, PNG bytes of the page's logo; none when the page has no logo.
    std::optional<std::string> icon_png;
    // Placed on every page in this order: the shell's core interface, the dialog facility, the link
    // opener.
    std::array<std::string_view, 3> page_scripts;
};

// The context for `assets`. Never fails; a logo that cannot be read only leaves the icon out.
[[nodiscard]] AppContext app_context(const AssetTable& assets);

// The policy sent with an asset at `path`: the base policy, with the script hash list added to
// `script-src` and, for an HTML file, its inline script and style hashes to `script-src` and
// `style-src`.
[[nodiscard]] std::string content_security_policy(const AssetTable& assets, std::string_view path);

// The page path a request URI names when it lies on the console's own origin ("/" is the start
// page); none for any other origin or scheme. Query and fragment are not part of the path.
[[nodiscard]] std::optional<std::string> own_origin_path(std::string_view uri);

}  // namespace vardok::console::ui
