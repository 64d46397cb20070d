/*
 * Maps the first argument to an English command word and hands the remaining ones to that
 * command's handler. The word passes through the alias table, then the arguments are checked, and
 * then a chain of comparisons picks the handler, whose result is returned as it is. A new command
 * needs a branch here, and an alias pair if it has other spellings. Comparisons use the English
 * word, while error texts quote the word as typed.
 */
#include "cli/dispatch.hpp"

#include <optional>
#include <string>
#include <utility>

#include "cli/api_commands.hpp"
#include "cli/arguments.hpp"
#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "cli/service_commands.hpp"
#include "cli/status_commands.hpp"
#include "core/i18n/catalogue.hpp"

namespace vardok::cli {

namespace {

// Other words of each command word: Turkish words and short forms.
constexpr std::pair<std::string_view, std::string_view> k_other_words[] = {
    {"-h", "help"},
    {"--help", "help"},
    {"yardim", "help"},
    {"-V", "version"},
    {"--version", "version"},
    {"surum", "version"},
    {"ornek-ayar", "init"},
    {"denetle", "check"},
    {"kurulum", "setup"},
    {"dil", "lang"},
    {"isler", "jobs"},
    {"durum", "status"},
    {"sonraki", "next"},
    {"gecmis", "history"},
    {"yedekler", "snapshots"},
    {"calistir", "run"},
    {"dogrula", "verify"},
    {"dene", "test-restore"},
    {"geri-yukle", "restore"},
    {"anahtar-uret", "keygen"},
    {"api-bilgi", "api-info"},
    {"uzak", "remote"},
    {"servis", "service"},
    {"servis-calistir", "service-run"},
};

// A word that is no alias comes back unchanged, whether it is an English command or unknown. The
// result then views the caller's string, so that string must outlive it.
std::string_view command_word(std::string_view first) {
    for (const auto& [word, command] : k_other_words) {
        if (word == first) {
            return command;
        }
    }
    return first;
}

CommandResult print_usage() {
    print_line(usage_text());
    return 0;
}

}  // namespace

CommandResult dispatch(const DataPaths& paths, Args args) {
    // Running without arguments counts as asking for help: usage text and exit code 0.
    if (args.empty()) {
        return print_usage();
    }
    // A named copy, because command may point into it and the error texts below use it too.
    const std::string first = args.front();
    const std::string_view command = command_word(first);
    Args rest(args.begin() + 1, args.end());
    // Has to come before the branches, since they move rest away and some handlers write files.
    // For "durum x" the row of status is used, but the error names durum.
    if (auto checked = check_arguments(command, first, rest); !checked) {
        return fail(std::move(checked).error());
    }

    if (command == "help") {
        return print_usage();
    }
    if (command == "version") {
        std::string text(t("app.name"));
        text += ' ';
        text += k_version;
        print_line(text);
        return 0;
    }
    if (command == "init") {
        return init(paths.config, std::move(rest));
    }
    if (command == "check") {
        return check(paths.config);
    }
    if (command == "snapshots") {
        // The argument table sets only upper limits, so a missing job has to be caught here before
        // front() is read.
        if (rest.empty()) {
            return fail(err_job_required());
        }
        return snapshots(paths.config, rest.front());
    }
    if (command == "run") {
        return cli::run(paths, std::move(rest));
    }
    if (command == "verify") {
        return verify(paths.config, std::move(rest));
    }
    if (command == "restore") {
        return restore(paths.config, std::move(rest));
    }
    if (command == "test-restore") {
        return test_restore_command(paths, std::move(rest));
    }
    if (command == "setup") {
        return setup(paths, std::move(rest));
    }
    if (command == "lang") {
        // No word left becomes an empty optional, which asks the handler to show languages instead
        // of storing one.
        return lang(paths.config, rest.empty() ? std::nullopt : std::optional<std::string>(rest.front()));
    }
    if (command == "api-info") {
        return api_info(paths);
    }
    if (command == "remote") {
        return remote(paths.state, std::move(rest));
    }
    if (command == "status") {
        return cli::status(paths, std::move(rest));
    }
    if (command == "jobs") {
        return jobs(paths);
    }
    if (command == "history") {
        return history(paths.state, std::move(rest));
    }
    if (command == "next") {
        // Args is a std::vector, so an unqualified call would also search namespace std, which has
        // its own next.
        return cli::next(std::move(rest));
    }
    if (command == "service") {
        return service(paths, rest.empty() ? std::nullopt : std::optional<std::string>(rest.front()));
    }
    if (command == "service-run") {
        return service_run(paths);
    }
    if (command == "keygen") {
        // As with snapshots, front() needs at least one word.
        if (rest.empty()) {
            return fail(err_path_required());
        }
        return keygen(rest.front());
    }

    // Reached when no branch matched. Unlike help, the usage text becomes part of the error text
    // here, after a blank line, so the outcome is a failure rather than exit code 0.
    std::string text = tf("cli.unknown_command", {{"command", first}});
    text += "\n\n";
    text += usage_text();
    return fail(std::move(text));
}

}  // namespace vardok::cli
