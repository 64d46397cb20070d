// next: lists for people, one line feed after every line.

#include <string>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/schedule/schedule.hpp"
#include "core/util/date_time.hpp"

namespace vardok::cli {

namespace {

// weekday.d0 (Monday) .. weekday.d6 (Sunday) for the date that `time` shows.
std::string_view weekday_name(const util::DateTime& time) {
    static constexpr std::string_view k_keys[] = {"weekday.d0", "weekday.d1", "weekday.d2", "weekday.d3",
                                                  "weekday.d4", "weekday.d5", "weekday.d6"};
    const auto wall = time.wall();
    const auto from_sunday = util::weekday_of(wall.year, wall.month, wall.day);
    return t(k_keys[(from_sunday + 6) % 7]);
}

}  // namespace

CommandResult next(Args args) {
    const auto count = take_flag_number(args, {"--count", "--adet"}, 5);
    if (!count) {
        return fail(count.error());
    }
    std::string expression;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            expression += ' ';
        }
        expression += args[i];
    }
    const auto parsed = schedule::parse_schedule(expression);
    if (!parsed) {
        return fail(parsed.error());
    }
    util::DateTime time = util::local_now();
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto found = schedule::next_run_after(*parsed, time);
        if (!found) {
            break;
        }
        time = *found;
        print_line(fmt::format("{} ({})", format_local_time(time), weekday_name(time)));
    }
    return 0;
}

}  // namespace vardok::cli
