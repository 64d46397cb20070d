/*
 * Prepares what the window shell needs before the page loads and answers its per-request questions
 * afterwards. The context gathers the page's icon and three JavaScript texts, the first of which
 * creates window.vardokShell; the other two extend that object and stop at once when it is
 * missing. For a request, the URI is first reduced to a path on the console's own origin, and the
 * policy for that path is then built from the fixed base text plus hashes from the asset table.
 * Nothing is cached between calls.
 */
#include "console/ui/app_context.hpp"

namespace vardok::console::ui {
namespace {

// The shell's core interface. Every operation is one message to the handler: a JSON text
// {"op": ..., ...}; the reply is a JSON text {"ok": true, "value": ...} or {"ok": false,
// "error": "..."}, so that a rejection reaches the page as the plain error text.
constexpr std::string_view k_core_script = R"JS((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vardok;
  if (!handler || window.vardokShell) { return; }
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const op = (name, fields) => post(stringify(Object.assign({}, fields, { op: name }))).then((text) => {
    const reply = parse(text);
    if (reply.ok) { return reply.value; }
    throw reply.error;
  });
  const shell = {};
  Object.defineProperty(shell, 'op', { value: op });
  Object.defineProperty(shell, 'invoke', {
    value: (command, args) => op('invoke', { command: String(command), args: args === undefined ? {} : args }),
    enumerable: true,
  });
  Object.defineProperty(window, 'vardokShell', { value: shell, enumerable: true });
})();
)JS";

// Native message boxes in place of alert and confirm; confirm answers through a promise.
constexpr std::string_view k_dialog_script = R"JS((() => {
  'use strict';
  const shell = window.vardokShell;
  if (!shell || shell.dialog) { return; }
  const dialog = Object.freeze({
    message: (text) => { shell.op('message', { text: String(text === undefined ? '' : text) }).catch(() => {}); },
    ask: (text) => shell.op('ask', { text: String(text === undefined ? '' : text) }).then((answer) => answer === true, () => false),
  });
  Object.defineProperty(shell, 'dialog', { value: dialog, enumerable: true });
  window.alert = (text) => { dialog.message(text); };
  window.confirm = (text) => dialog.ask(text);
})();
)JS";

// The link opener: a primary click on a web, e-mail or telephone link that would open a new
// window (target _blank, or Ctrl or Shift held) goes to the opener instead of the web view.
constexpr std::string_view k_opener_script = R"JS((() => {
  'use strict';
  const shell = window.vardokShell;
  if (!shell || shell.opener) { return; }
  const opener = Object.freeze({ open: (url) => shell.op('open', { url: String(url) }) });
  Object.defineProperty(shell, 'opener', { value: opener, enumerable: true });
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) { return; }
    const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!link) { return; }
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) { return; }
    const base = document.querySelector('base[target]');
    const target = link.target || (base ? base.target : '');
    if (target === '_blank' || event.ctrlKey || event.shiftKey) {
      event.preventDefault();
      opener.open(url.href).catch(() => {});
    }
  }, true);
})();
)JS";

// The reason for a failed unpacking is dropped here: a missing logo and an unreadable one look the
// same to the caller.
std::optional<std::string> read_icon(const AssetTable& assets) {
    const Asset* logo = find_asset(assets, "/logo.png");
    if (logo == nullptr) {
        return std::nullopt;
    }
    auto bytes = asset_bytes(*logo);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(*bytes);
}

// Appends the hashes of one kind to an existing directive of the policy. With the source
// 'sha256-A' the part "script-src 'self'; connect-src" becomes "script-src 'self' 'sha256-A';
// connect-src". A directive that the policy lacks is not added.
void add_sources(std::string& policy, std::string_view directive, HashKind kind,
                 std::span<const ScriptHash> hashes) {
    std::string extra;
    for (const auto& hash : hashes) {
        if (hash.kind == kind) {
            extra += ' ';
            extra += hash.source;
        }
    }
    if (extra.empty()) {
        return;
    }
    // The trailing space makes the whole directive name match, so a longer name that merely begins
    // the same way is not taken for it.
    const std::string name = std::string(directive) + " ";
    const std::size_t at = policy.find(name);
    if (at == std::string::npos) {
        return;
    }
    // The last directive has no closing semicolon, so its sources end with the policy text.
    std::size_t end = policy.find(';', at);
    if (end == std::string::npos) {
        end = policy.size();
    }
    policy.insert(end, extra);
}

}  // namespace

// The context keeps only a pointer to `assets`, so the table must outlive it. The icon is a copy
// of its own.
AppContext app_context(const AssetTable& assets) {
    AppContext context;
    context.assets = &assets;
    context.icon_png = read_icon(assets);
    context.page_scripts = {k_core_script, k_dialog_script, k_opener_script};
    return context;
}

std::string content_security_policy(const AssetTable& assets, std::string_view path) {
    std::string policy(k_base_policy);
    // Both script calls extend the same directive: the second finds the semicolon again and adds
    // its hashes behind those of the first.
    add_sources(policy, "script-src", HashKind::script, assets.script_hashes);
    add_sources(policy, "script-src", HashKind::script, page_hashes(assets, path));
    add_sources(policy, "style-src", HashKind::style, page_hashes(assets, path));
    return policy;
}

std::optional<std::string> own_origin_path(std::string_view uri) {
    if (!uri.starts_with(k_origin)) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(k_origin.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
        return std::nullopt;
    }
    const std::size_t end = rest.find_first_of("?#");
    std::string path(rest.substr(0, end));
    if (path.empty() || path == "/") {
        path = k_start_path;
    }
    return path;
}

}  // namespace vardok::console::ui
