// service_state, service_install, service_uninstall.

#include <utility>
#include <vector>

#include "console/client.hpp"
#include "console/commands.hpp"
#include "console/service.hpp"
#include "console/settings.hpp"
#include "console/settings_document.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/program.hpp"

namespace vardok::console {

namespace {

// Paths are arbitrary bytes on Linux, so the text is made valid UTF-8 before it goes into a JSON
// string.
util::JsonValue path_text(const std::filesystem::path& path) {
    return util::JsonValue::string(util::to_valid_utf8(path.string()));
}

bool has_entry(const std::filesystem::path& path) {
    return platform::file_info(path, false).has_value();
}

}  // namespace

std::filesystem::path cli_exe_path() {
    const auto own = platform::executable_path();
    if (!own) {
        return "vardok";
    }
    // The program is looked for in the console's own folder: /opt/tools/console leads to
    // /opt/tools/vardok, wherever the working directory is.
    return own->parent_path() / "vardok";
}

// Builds the reply from a fresh read of the settings and a live probe, so two calls can differ
// without any command between them. The default settings serve here only to give the probe an
// interface to ask.
util::JsonValue service_state(const AppState& state, const std::filesystem::path& cli_path) {
    // Settings that do not parse still let the page see whether the default interface answers.
    const config::Config config = load_console_config(state.config_path).value_or(config::Config{});
    auto reply = util::JsonValue::object();
    reply.set("running", util::JsonValue::boolean(probe_service(state.state_dir, config)));
    reply.set("cli_found", util::JsonValue::boolean(has_entry(cli_path)));
    reply.set("cli_path", path_text(cli_path));
    reply.set("config_path", path_text(state.config_path));
    reply.set("state_path", path_text(state.state_dir));
    return reply;
}

Result<std::string> install_console_service(const AppState& state, const std::filesystem::path& cli_path,
                                            service::ServiceSetup setup) {
    if (!has_entry(cli_path)) {
        return fail(tf("ui.service_cli_missing", {{"path", cli_path.string()}}));
    }
    // Where file_info gives nothing, read_settings_document decides what that means: the default
    // text when no entry exists at all, otherwise a read error that ends the installation here,
    // before the save could replace the file.
    if (!platform::file_info(state.config_path, true)) {
        config::SettingsDocument document;
        VARDOK_TRY_ASSIGN(document, read_settings_document(state.config_path));
        VARDOK_TRY(save_settings_document(state.config_path, document));
    }
    std::vector<std::string> said;
    setup.executable = cli_path;
    // The callback replaces one the caller may have set and gathers the installation's lines in
    // order. It holds `said` by reference, so `said` has to outlive the install_service call.
    setup.say = [&said](std::string_view line) { said.emplace_back(line); };
    VARDOK_TRY(service::install_service({state.config_path, state.state_dir}, setup));
    // Taking back() of an empty vector is undefined, so an installation that said nothing is
    // turned into an error first.
    if (said.empty()) {
        return fail(tf("cli.service_failed", {{"error", ""}}));
    }
    // The last line said is the closing message; the earlier lines are dropped.
    return std::move(said.back());
}

Result<std::string> uninstall_console_service(service::ServiceSetup setup) {
    // No progress lines are gathered for a removal, since the answer is one fixed message.
    setup.say = nullptr;
    VARDOK_TRY(service::uninstall_service(setup));
    return std::string(t("cli.service_removed"));
}

namespace {

// A program path set in the AppState wins over the one worked out from the console's own location.
std::filesystem::path cli_program(const AppState& state) {
    return state.cli_program ? *state.cli_program : cli_exe_path();
}

// Fills in the unit folder alone; install_console_service adds the executable and the callback to
// its own copy of the setup.
service::ServiceSetup unit_setup(const AppState& state) {
    service::ServiceSetup setup;
    setup.unit_folder = state.unit_folder;
    return setup;
}

}  // namespace

Reply service_state_command(const CommandContext& context, const CommandArgs&) {
    return service_state(context.state, cli_program(context.state));
}

Reply service_install_command(const CommandContext& context, const CommandArgs&) {
    std::string message;
    VARDOK_TRY_ASSIGN(message, install_console_service(context.state, cli_program(context.state),
                                                       unit_setup(context.state)));
    return util::JsonValue::string(message);
}

Reply service_uninstall_command(const CommandContext& context, const CommandArgs&) {
    std::string message;
    VARDOK_TRY_ASSIGN(message, uninstall_console_service(unit_setup(context.state)));
    return util::JsonValue::string(message);
}

}  // namespace vardok::console
