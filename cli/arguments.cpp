/*
 * Checks a command's arguments against a table before its handler runs. check_arguments finds the
 * command's row, removes the row's flags from a copy of the arguments, and then walks what is
 * left, looking for unknown options and surplus words. The caller's arguments stay untouched, so
 * the handler still parses the full list itself. The rows therefore have to agree with what the
 * handlers take, in both spellings and kind.
 */
#include "cli/arguments.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cli/helpers.hpp"
#include "core/i18n/catalogue.hpp"

namespace vardok::cli {

namespace {

enum class FlagKind : std::uint8_t {
    switch_flag,  // removed alone
    value_flag,   // removed with the argument after it
    word,         // a spelling that stands for a positional word and counts as one (run --all)
};

struct FlagRule {
    Flag flag;
    FlagKind kind = FlagKind::switch_flag;
};

// The remote row fills all three flag places, so a command with a fourth flag needs a larger
// array.
struct ArgumentRule {
    std::string_view command;
    std::array<FlagRule, 3> flags;              // unused places have an empty English spelling
    std::optional<std::size_t> max_positional;  // none: the handler counts them
};

constexpr std::optional<std::size_t> k_unlimited = std::nullopt;

constexpr FlagRule switch_flag(std::string_view english, std::string_view turkish = {}) {
    return {{english, turkish}, FlagKind::switch_flag};
}

constexpr FlagRule value_flag(std::string_view english, std::string_view turkish) {
    return {{english, turkish}, FlagKind::value_flag};
}

constexpr FlagRule word_flag(std::string_view english, std::string_view turkish) {
    return {{english, turkish}, FlagKind::word};
}

// clang-format off
constexpr ArgumentRule k_rules[] = {
    {"init",         {switch_flag("--force", "--uzerine-yaz")},  0},
    {"check",        {},                                         0},
    {"setup",        {value_flag("--lang", "--dil")},            0},
    {"lang",         {},                                         1},
    {"jobs",         {},                                         0},
    {"status",       {switch_flag("--json")},                    0},
    {"next",         {value_flag("--count", "--adet")},          k_unlimited},
    {"history",      {value_flag("--last", "--son")},            1},
    {"snapshots",    {},                                         1},
    // JOB or --all: one word, whichever it is.
    {"run",          {word_flag("--all", "--hepsi")},            1},
    {"verify",       {},                                         2},
    {"test-restore", {},                                         2},
    // JOB BACKUP FOLDER exactly: the handler's own usage text reports any other count.
    {"restore",      {switch_flag("--overwrite", "--uzerine-yaz"), value_flag("--only", "--yalniz")},
                                                                 k_unlimited},
    {"keygen",       {},                                         1},
    {"api-info",     {},                                         0},
    {"remote",       {value_flag("--token-file", "--belirtec-dosyasi"), value_flag("--fingerprint", "--parmak-izi"),
                      switch_flag("--json")},                    3},
    {"service",      {},                                         1},
    {"service-run",  {},                                         0},
};
// clang-format on

bool is_spelling_of(std::string_view word, const ArgumentRule& rule) {
    // Empty spellings are passed over, so neither an unused place nor an absent Turkish spelling
    // can match a word.
    return std::ranges::any_of(rule.flags, [&](const FlagRule& known) {
        return !known.flag.english.empty() &&
               (word == known.flag.english || (!known.flag.turkish.empty() && word == known.flag.turkish));
    });
}

}  // namespace

Status check_arguments(std::string_view command, std::string_view typed, const Args& args) {
    const auto* rule = std::ranges::find(k_rules, command, &ArgumentRule::command);
    // A word without a row passes; a command that does not exist is reported later by the
    // dispatcher.
    if (rule == std::end(k_rules)) {
        return ok();
    }
    Args rest = args;
    for (const FlagRule& known : rule->flags) {
        // Stops at the first unused place, so a row's flags must be filled from the front without
        // gaps.
        if (known.flag.english.empty()) {
            break;
        }
        // A flag of kind word matches neither branch and stays in rest to be counted. With "run
        // --all job", --all is the first positional word and job the second, which exceeds the
        // limit of 1 and is reported.
        if (known.kind == FlagKind::switch_flag) {
            (void)take_flag(rest, known.flag);
        } else if (known.kind == FlagKind::value_flag && !take_flag_value(rest, known.flag)) {
            // Ends the whole check, so unknown options and surplus words go unreported in this
            // case.
            return ok();
        }
    }
    std::size_t positional = 0;
    for (const std::string& word : rest) {
        // A known spelling still here is a repeat or a word flag, and it counts as positional. In
        // "status --json --json" the first is removed, and the second exceeds the limit of 0, so
        // it is reported as an extra argument.
        if (word.starts_with("--") && !is_spelling_of(word, *rule)) {
            return fail(tf("cli.unknown_flag", {{"command", typed}, {"flag", word}}));
        }
        ++positional;
        // Tested word by word, so the error names the first surplus word: with a limit of 3, the
        // fourth.
        if (rule->max_positional && positional > *rule->max_positional) {
            return fail(tf("cli.extra_argument", {{"command", typed}, {"argument", word}}));
        }
    }
    return ok();
}

}  // namespace vardok::cli
