// init and check: the settings file itself.

#include <filesystem>
#include <string>
#include <system_error>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/config/config.hpp"
#include "core/config/sample.hpp"
#include "core/config/validate.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"

namespace vardok::cli {

namespace {

// Follows links, so a link whose target is gone counts as absent. The error_code overload keeps a
// failed lookup from throwing; a lookup that is denied normally comes out as false too, so false
// does not prove that nothing is there.
bool can_be_examined(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::status(path, error));
}

}  // namespace

CommandResult init(const std::filesystem::path& config_path, Args args) {
    const bool force = take_flag(args, {"--force", "--uzerine-yaz"});
    // Without the switch an existing file ends the command here, before any folder or file is
    // touched.
    if (can_be_examined(config_path) && !force) {
        return fail(tf("cli.config_exists", {{"path", config_path.string()}}));
    }
    // A bare file name has an empty parent, meaning the current folder, so there is nothing to
    // create.
    if (const auto parent = config_path.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) {
            return fail(path_error(parent, os_message(error)));
        }
    }
    if (auto written = write_text_file(config_path, config::sample_config_text()); !written) {
        return fail(path_error(config_path, written.error()));
    }
    print_line(tf("cli.config_written", {{"path", config_path.string()}}));
    return 0;
}

// Settings that cannot be loaded end the command at once. Otherwise validation problems and
// missing paths are all printed in one pass, and only the problems decide the exit code.
CommandResult check(const std::filesystem::path& config_path) {
    auto settings = config::load_config(config_path);
    if (!settings) {
        return fail(std::move(settings).error());
    }
    const auto problems = config::validate_config(*settings);
    for (const auto& problem : problems) {
        print_line(std::string(t("cli.tag_error")) + "  " + problem);
    }
    const std::string warning_tag = std::string(t("cli.tag_warning")) + "  ";
    // Disabled jobs are checked like the others.
    for (const auto& job : settings->job) {
        for (const auto& source : job.sources) {
            if (!can_be_examined(source)) {
                print_line(warning_tag +
                           tf("config.source_missing", {{"job", job.name}, {"path", source.string()}}));
            }
        }
        // A blank destination is already an error above; "does not exist: " would say nothing more.
        if (!util::trim(job.destination.string()).empty() && !can_be_examined(job.destination)) {
            print_line(warning_tag + tf("config.destination_missing",
                                        {{"job", job.name}, {"path", job.destination.string()}}));
        }
        if (job.encryption_key_file && !can_be_examined(*job.encryption_key_file)) {
            print_line(warning_tag + tf("config.key_missing",
                                        {{"job", job.name}, {"path", job.encryption_key_file->string()}}));
        }
    }
    // Tested after the path checks so that one run shows both kinds of finding. Two missing
    // sources and no problems give two warnings, then the success line and code 0.
    if (!problems.empty()) {
        return 1;
    }
    print_line(tf("cli.config_valid",
                  {{"count", std::to_string(settings->job.size())}, {"path", config_path.string()}}));
    return 0;
}

}  // namespace vardok::cli
