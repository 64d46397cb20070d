#include "cli/entry.hpp"

#include <optional>
#include <string>

#include "cli/dispatch.hpp"
#include "core/config/config.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"

namespace vardok::cli {

namespace {

// The settings are read here only for their language; any failure leaves the choice to the
// environment and the system, and the command reports the settings problem if it needs them.
void choose_language(const std::filesystem::path& config_path) {
    std::optional<std::string> configured;
    if (auto loaded = config::load_config(config_path)) {
        configured = std::move(loaded->general.language);
    }
    i18n::store_language(i18n::detect_language(configured));
}

}  // namespace

void take_global_options(Args& args, DataPaths& paths) {
    std::size_t at = 0;
    while (at + 1 < args.size()) {
        const std::string& option = args[at];
        if (option == "--config" || option == "--ayar") {
            paths.config = args[at + 1];
        } else if (option == "--state" || option == "--durum") {
            paths.state = args[at + 1];
        } else {
            break;
        }
        at += 2;
    }
    args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(at));
}

int run_program(Args args) {
    DataPaths paths = job::default_paths();
    take_global_options(args, paths);
    choose_language(paths.config);
    const CommandResult result = dispatch(paths, std::move(args));
    int code = 1;
    if (result) {
        code = *result;
    } else {
        print_error_line(tf("cli.error", {{"error", result.error()}}));
    }
    // What was printed is part of the result: output that went missing is a failure.
    if (const auto lost = output_failure()) {
        print_error_line(tf("cli.error", {{"error", tf("cli.output_failed", {{"error", *lost}})}}));
        return 1;
    }
    return code;
}

}  // namespace vardok::cli
