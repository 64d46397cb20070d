/*
 * Takes flags out of a command's arguments, loads and checks the settings, finds a job and one of
 * its backups, and builds texts that several commands share. The flag functions shrink the
 * caller's list in place, so the words left over can be read by position. require_job builds on
 * load_checked_config, and the job it copies out is what select_snapshot expects. Failures go back
 * to the caller as text in the Result; nothing is printed here.
 */
#include "cli/helpers.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/config/validate.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/time_format.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace vardok::cli {

namespace {

// The test for an empty Turkish spelling matters: without it an empty argument ("") would count as
// a flag that has one spelling only.
bool is_spelling(std::string_view arg, Flag flag) {
    return arg == flag.english || (!flag.turkish.empty() && arg == flag.turkish);
}

// One leading "+" is dropped before the digits are read, so "+5" gives 5, while "+" alone and
// "++5" give none.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    constexpr auto k_max = std::numeric_limits<std::uint64_t>::max();
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap unnoticed. With value
        // 1844674407370955161 the digit 5 passes (the limit is that same number) and gives the
        // maximum; the digit 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (k_max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool take_flag(Args& args, Flag flag) {
    const auto it =
        std::ranges::find_if(args, [&](const std::string& arg) { return is_spelling(arg, flag); });
    if (it == args.end()) {
        return false;
    }
    args.erase(it);
    return true;
}

Result<std::optional<std::string>> take_flag_value(Args& args, Flag flag) {
    const auto it =
        std::ranges::find_if(args, [&](const std::string& arg) { return is_spelling(arg, flag); });
    if (it == args.end()) {
        return std::optional<std::string>{};
    }
    if (it + 1 == args.end()) {
        return fail(tf("cli.flag_needs_value", {{"flag", *it}}));
    }
    // The value is moved out before the erase, which shifts the later arguments and makes the
    // iterator invalid. The check above guarantees that it + 2 does not pass the end.
    std::string value = std::move(*(it + 1));
    args.erase(it, it + 2);
    return std::optional<std::string>{std::move(value)};
}

Result<std::uint64_t> take_flag_number(Args& args, Flag flag, std::uint64_t fallback) {
    auto value = take_flag_value(args, flag);
    if (!value) {
        return fail(std::move(value).error());
    }
    // Two layers: the Result tells whether the flag was well formed, the optional inside it
    // whether the flag was there at all. Only an absent flag gives the fallback; an empty value
    // goes on to parse_u64 and is refused.
    if (!value->has_value()) {
        return fallback;
    }
    const auto number = parse_u64(**value);
    if (!number) {
        return fail(tf("cli.flag_needs_number", {{"flag", flag.english}}));
    }
    return *number;
}

Result<config::Config> load_checked_config(const std::filesystem::path& config_path) {
    auto loaded = config::load_config(config_path);
    if (!loaded) {
        std::error_code error;
        // The error_code form of status reports a missing path without throwing. A file that
        // exists but does not load gets the loader's text alone, as the hint would not help there.
        if (!std::filesystem::exists(std::filesystem::status(config_path, error))) {
            return fail(fmt::format("{}\n{}", loaded.error(), t("cli.hint_init")));
        }
        return fail(std::move(loaded).error());
    }
    const auto problems = config::validate_config(*loaded);
    if (!problems.empty()) {
        std::string text(t("cli.config_has_problems"));
        for (const auto& problem : problems) {
            text += "\n  ";
            text += problem;
        }
        return fail(std::move(text));
    }
    return std::move(*loaded);
}

Result<JobChoice> require_job(const std::filesystem::path& config_path, std::string_view name) {
    auto settings = load_checked_config(config_path);
    if (!settings) {
        return fail(std::move(settings).error());
    }
    for (const auto& job : settings->job) {
        if (job.name == name) {
            // Copied while the reference into settings still holds; the next line moves settings
            // away, and the job with it.
            config::Job chosen = job;
            return JobChoice{std::move(*settings), std::move(chosen)};
        }
    }
    std::string names;
    for (const auto& job : settings->job) {
        if (!names.empty()) {
            names += ", ";
        }
        names += job.name;
    }
    return fail(tf("cli.no_such_job", {{"job", name}, {"jobs", names.empty() ? std::string("-") : names}}));
}

Result<SnapshotChoice> select_snapshot(const config::Job& job, const std::optional<std::string>& name) {
    auto listed = archive::list_snapshots(archive::job_folder(job), job.name);
    if (!listed) {
        return fail(std::move(listed).error());
    }
    // Index 0 is only a start value and points at nothing when the list is empty, hence the empty
    // test before size() - 1, which would wrap. A given name on an empty list ends in
    // cli.snapshot_not_found instead.
    SnapshotChoice choice{std::move(*listed), 0};
    if (!name || *name == "latest" || *name == "en-son") {
        if (choice.snapshots.empty()) {
            return fail(tf("cli.no_snapshots", {{"job", job.name}}));
        }
        choice.index = choice.snapshots.size() - 1;
        return choice;
    }
    for (std::size_t i = 0; i < choice.snapshots.size(); ++i) {
        const auto& file = choice.snapshots[i].name;
        if (file == *name || archive::snapshot_stem(file) == *name) {
            choice.index = i;
            return choice;
        }
    }
    return fail(tf("cli.snapshot_not_found", {{"name", *name}, {"job", job.name}}));
}

std::string usage_text() {
    return tf("cli.usage", {{"app", t("app.name")}, {"version", k_version}});
}

std::string err_job_required() {
    return std::string(t("cli.job_required"));
}

std::string err_path_required() {
    return std::string(t("cli.path_required"));
}

// Counts code points, not bytes, so that Turkish letters keep columns straight: "aylık" has 6
// bytes but 5 code points and gets one blank at width 6. The comparison also keeps the unsigned
// subtraction from wrapping.
std::string pad_right(std::string text, std::size_t width) {
    const auto count = util::code_point_count(text);
    if (count < width) {
        text.append(width - count, ' ');
    }
    return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
    const auto count = util::code_point_count(text);
    return count < width ? std::string(width - count, ' ') + text : text;
}

std::string format_local_time(const util::DateTime& time) {
    return util::format_time(time.wall(), "%Y-%m-%d %H:%M");
}

// Only the system and generic categories go to os_error_text by number; a number from another
// category has its own meaning, so that category supplies the message.
std::string os_message(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return platform::os_error_text(error.value());
    }
    return error.message();
}

Status write_text_file(const std::filesystem::path& path, std::string_view text) {
    auto file = platform::File::create(path);
    if (!file) {
        return fail(std::move(file).error());
    }
    // The size travels with the pointer because a string_view need not end in a zero byte.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return file->write_all(std::span<const std::uint8_t>(bytes, text.size()));
}

std::string path_error(const std::filesystem::path& path, std::string_view message) {
    std::string text = path.string();
    text += ": ";
    text += message;
    return text;
}

}  // namespace vardok::cli
