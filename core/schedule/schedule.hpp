#pragma once
// Schedule expressions of jobs and the search for their next run.
//
//   schedule := shortcut | field ws+ field ws+ field ws+ field ws+ field   ; trimmed first
//   shortcut := "@hourly" | "@saatlik"                     -> "0 * * * *"
//             | "@daily" | "@gunluk" | "@midnight"         -> "0 0 * * *"
//             | "@weekly" | "@haftalik"                    -> "0 0 * * 0"
//             | "@monthly" | "@aylik"                      -> "0 0 1 * *"
//                                     ; compared after full Unicode lower-casing
//   field    := item ("," item)*       ; minute 0-59, hour 0-23, day 1-31, month 1-12,
//                                      ; day of week 0-7 (0 and 7 are Sunday)
//   item     := base ["/" number]      ; a step; "5/15" runs from 5 to the field's end
//   base     := "*" | number | number "-" number        ; ranges never wrap around
//   number   := ["+"] digit+           ; ASCII digits, at most 4294967295
//   ws       := Unicode white space
//
// When both the day of month and the day of week are restricted (neither field is exactly
// "*"), a day matches when either does.
//
// Errors are catalogue texts in the current language (schedule.*), the first one found in field
// order. All functions are pure apart from reading the local zone and are thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/date_time.hpp"
#include "core/util/result.hpp"

namespace vardok::schedule {

struct Schedule {
    std::string text;                 // trimmed, letter case kept; a shortcut as written
    std::uint64_t minutes = 0;        // bit m: minute m, 0..59
    std::uint32_t hours = 0;          // bit h: hour h, 0..23
    std::uint32_t days = 0;           // bit d: day of month d, 1..31
    std::uint16_t months = 0;         // bit m: month m, 1..12
    bool day_restricted = false;      // the day-of-month field is not exactly "*"
    bool weekday_restricted = false;  // the day-of-week field is not exactly "*"
    std::uint8_t weekdays = 0;        // bit w: weekday w, 0 = Sunday .. 6 = Saturday

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

[[nodiscard]] Result<Schedule> parse_schedule(std::string_view text);

struct ScheduleField {
    std::uint64_t values = 0;  // bit v: value v matches
    bool is_star = false;      // the field's text is exactly "*"
};

// One field; `name_key` is the catalogue key of the field's name, used in its errors.
[[nodiscard]] Result<ScheduleField> parse_schedule_field(std::string_view text, std::uint32_t smallest,
                                                         std::uint32_t largest, std::string_view name_key);

// The first local wall-clock minute after `after` (any offset; it is shown in local time) that the schedule
// matches and that, in the local zone, is an instant strictly later than `after`. A minute that
// occurs twice when the clocks go back counts as its earlier instant; one skipped when they go
// forward is passed over. The result has zero seconds and the local offset in force then. None
// when the schedule never matches within the search's bounds (see the definition) or only past
// year 9999.
[[nodiscard]] std::optional<util::DateTime> next_run_after(const Schedule& schedule,
                                                           const util::DateTime& after);

}  // namespace vardok::schedule
