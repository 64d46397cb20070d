/*
 * Runs the service loop in this process until a termination request sets the stop flag, or
 * installs or removes the service, passing on its progress lines.
 */
#include "cli/service_commands.hpp"

#include <atomic>

#include "core/i18n/catalogue.hpp"
#include "core/service/install.hpp"
#include "core/service/service_loop.hpp"
#include "platform/program.hpp"

namespace vardok::cli {

CommandResult service_run(const DataPaths& paths) {
    // Lives until the process ends: the termination handler may set it at any time.
    static std::atomic<bool> stop{false};
    // Registered before the loop starts, so that a request arriving early is not missed.
    platform::stop_on_termination_request(stop);
    service::run_service_loop(paths.config, paths.state, stop);
    return 0;
}

CommandResult service(const DataPaths& paths, const std::optional<std::string>& word) {
    service::ServiceSetup setup;
    setup.say = [](std::string_view line) { print_line(line); };
    // An absent word equals none of these strings, so it ends at the usage text like an unknown
    // one.
    if (word == "install" || word == "kur") {
        if (auto installed = service::install_service(paths, setup); !installed) {
            return fail(installed.error());
        }
        return 0;
    }
    if (word == "uninstall" || word == "kaldir") {
        if (auto removed = service::uninstall_service(setup); !removed) {
            return fail(removed.error());
        }
        return 0;
    }
    return fail(std::string(t("cli.service_usage")));
}

}  // namespace vardok::cli
