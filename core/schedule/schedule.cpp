/*
 * Turns a schedule text into one bit set per field and finds the next minute that lies in all of
 * them. Parsing replaces a shortcut by its five-field form, splits it and hands each part to
 * parse_schedule_field, whose bits end up in a Schedule. The search works on plain wall-clock
 * fields, moving forward by the largest unit that does not match. Only then is the minute
 * converted to an instant of the local zone, and the search goes on if that instant does not exist
 * or is not later than the start.
 */
#include "core/schedule/schedule.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"

namespace vardok::schedule {

namespace {

struct Shortcut {
    std::string_view word;
    std::string_view expansion;
};

// The words must be in lower case, because parse_schedule lower-cases the input before comparing.
// The expansions go through the same field parser as written schedules, so they need five fields.
constexpr std::array<Shortcut, 9> k_shortcuts = {{
    {"@hourly", "0 * * * *"},
    {"@saatlik", "0 * * * *"},
    {"@daily", "0 0 * * *"},
    {"@gunluk", "0 0 * * *"},
    {"@midnight", "0 0 * * *"},
    {"@weekly", "0 0 * * 0"},
    {"@haftalik", "0 0 * * 0"},
    {"@monthly", "0 0 1 * *"},
    {"@aylik", "0 0 1 * *"},
}};

struct FieldSpec {
    std::uint32_t smallest;
    std::uint32_t largest;
    std::string_view name_key;
};

// The order is that of the fields in the text, and parse_schedule fills Schedule by these indexes.
// Day of week goes up to 7 so that ranges such as "5-7" can end on Sunday.
constexpr std::array<FieldSpec, 5> k_fields = {{
    {0, 59, "schedule.minute"},
    {0, 23, "schedule.hour"},
    {1, 31, "schedule.day"},
    {1, 12, "schedule.month"},
    {0, 7, "schedule.weekday"},
}};

// The parts of `text` between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < text.size()) {
        // decode_utf8 advances `pos` past the character, so its start is kept here to end the part
        // just before the white space.
        const std::size_t at = pos;
        const char32_t c = util::decode_utf8(text, pos);
        if (util::is_white_space(c)) {
            if (start != std::string_view::npos) {
                parts.push_back(text.substr(start, at - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) {
        parts.push_back(text.substr(start));
    }
    return parts;
}

// ["+"] ASCII digit+, within 32 bits.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    // The limit is checked after every digit, so the 64-bit value never exceeds ten times the
    // 32-bit maximum plus 9 and cannot wrap, however long the text is.
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFULL) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

// ---- next-run search ------------------------------------------------------------------------

constexpr std::int64_t k_last_year = 9999;  // the four-digit years of every time text
// These bounds make a schedule that never matches end. "0 0 30 2 *" takes about 39 moves a year
// (28 days of February, 11 other months), so one try gives up after roughly 5,100 years or at the
// last year, whichever comes first.
constexpr int k_moves_per_try = 200'000;
constexpr int k_tries = 1'000;

// A wall-clock minute without zone or offset; it may name a time that the local clock skips or
// shows twice.
struct Minute {
    std::int64_t year;
    std::int32_t month;
    std::int32_t day;
    std::int32_t hour;
    std::int32_t minute;
};

// Each step returns false when it would pass the last representable minute.
bool to_next_month(Minute& m) {
    // The smaller fields go back to their start, here and in the steps below, so that no matching
    // minute early in the new month is jumped over.
    m.day = 1;
    m.hour = 0;
    m.minute = 0;
    if (++m.month > 12) {
        m.month = 1;
        ++m.year;
    }
    return m.year <= k_last_year;
}

bool to_next_day(Minute& m) {
    m.hour = 0;
    m.minute = 0;
    // The carry runs upward through the larger steps: one minute after 31 December 23:59 passes
    // through hour, day and month to 1 January 00:00 of the next year.
    if (++m.day > util::days_in_month(m.year, m.month)) {
        return to_next_month(m);
    }
    return true;
}

bool to_next_hour(Minute& m) {
    m.minute = 0;
    if (++m.hour > 23) {
        return to_next_day(m);
    }
    return true;
}

bool to_next_minute(Minute& m) {
    if (++m.minute > 59) {
        return to_next_hour(m);
    }
    return true;
}

bool has_bit(std::uint64_t set, std::int64_t bit) {
    return ((set >> bit) & 1U) != 0;
}

// With "0 0 13 * 5" both fields are restricted, so the 13th matches and so does every Friday. If
// just one is restricted it decides alone, and with neither every day matches.
bool day_matches(const Schedule& s, const Minute& m) {
    const bool by_day = has_bit(s.days, m.day);
    const bool by_weekday = has_bit(s.weekdays, util::weekday_of(m.year, m.month, m.day));
    if (s.day_restricted && s.weekday_restricted) {
        return by_day || by_weekday;
    }
    if (s.day_restricted) {
        return by_day;
    }
    if (s.weekday_restricted) {
        return by_weekday;
    }
    return true;
}

enum class Search { found, exhausted };

// Moves `m` forward in wall-clock time to the first minute the schedule matches.
Search search_match(const Schedule& s, Minute& m) {
    // Fields are tested from the largest to the smallest and the test restarts after each move,
    // since a carry can change a larger field that already matched. For "30 2 * * *" from 03:10,
    // hours 3 to 23 are stepped over, the day turns, and minutes then count up to 02:30.
    for (int move = 0; move < k_moves_per_try; ++move) {
        bool moved = false;
        if (!has_bit(s.months, m.month)) {
            moved = to_next_month(m);
        } else if (!day_matches(s, m)) {
            moved = to_next_day(m);
        } else if (!has_bit(s.hours, m.hour)) {
            moved = to_next_hour(m);
        } else if (!has_bit(s.minutes, m.minute)) {
            moved = to_next_minute(m);
        } else {
            return Search::found;
        }
        if (!moved) {
            return Search::exhausted;
        }
    }
    return Search::exhausted;
}

}  // namespace

// Every comma-separated item adds its values to one set, so overlapping items and duplicates do no
// harm. An empty item, as in "1,,2", fails as a bad value because parse_number refuses empty text.
// `largest` must be at most 63, the highest bit of the set.
Result<ScheduleField> parse_schedule_field(std::string_view text, std::uint32_t smallest,
                                           std::uint32_t largest, std::string_view name_key) {
    const std::string_view field = t(name_key);
    std::uint64_t values = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);

        std::string_view base = item;
        std::uint32_t step = 1;
        const bool has_step = item.find('/') != std::string_view::npos;
        if (has_step) {
            const std::size_t slash = item.find('/');
            base = item.substr(0, slash);
            const std::string_view step_text = item.substr(slash + 1);
            const auto parsed = parse_number(step_text);
            if (!parsed) {
                return fail(tf("schedule.bad_step", {{"field", field}, {"value", step_text}}));
            }
            if (*parsed == 0) {
                return fail(tf("schedule.step_zero", {{"field", field}}));
            }
            step = *parsed;
        }

        std::uint32_t lower = 0;
        std::uint32_t upper = 0;
        if (base == "*") {
            lower = smallest;
            upper = largest;
        } else if (const std::size_t dash = base.find('-'); dash != std::string_view::npos) {
            const std::string_view lower_text = base.substr(0, dash);
            const std::string_view upper_text = base.substr(dash + 1);
            const auto parsed_lower = parse_number(lower_text);
            if (!parsed_lower) {
                return fail(tf("schedule.bad_value", {{"field", field}, {"value", lower_text}}));
            }
            const auto parsed_upper = parse_number(upper_text);
            if (!parsed_upper) {
                return fail(tf("schedule.bad_value", {{"field", field}, {"value", upper_text}}));
            }
            lower = *parsed_lower;
            upper = *parsed_upper;
        } else {
            const auto parsed = parse_number(base);
            if (!parsed) {
                return fail(tf("schedule.bad_value", {{"field", field}, {"value", base}}));
            }
            lower = *parsed;
            // A single number with a step is open-ended: for minutes, "5/15" gives 5, 20, 35 and
            // 50, while a plain "5" gives just 5.
            upper = has_step ? largest : lower;
        }

        // This must come before the loop below, which shifts by the value: past this check no
        // value exceeds `largest`. A reversed range such as "50-10" is refused here too, and a
        // single 70 is reported as "70-70".
        if (lower < smallest || lower > upper || upper > largest) {
            const std::string value = fmt::format("{}-{}", lower, upper);
            const std::string range = fmt::format("{}-{}", smallest, largest);
            return fail(tf("schedule.out_of_range", {{"field", field}, {"value", value}, {"range", range}}));
        }
        // 64-bit steps: a step near 2^32 added to a value up to 63 cannot wrap.
        for (std::uint64_t v = lower; v <= upper; v += step) {
            values |= std::uint64_t{1} << v;
        }

        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return ScheduleField{values, text == "*"};
}

Result<Schedule> parse_schedule(std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    std::string_view to_split = trimmed;
    const std::string lowered = util::to_lower(trimmed);
    bool is_shortcut = false;
    for (const auto& shortcut : k_shortcuts) {
        if (lowered == shortcut.word) {
            to_split = shortcut.expansion;
            is_shortcut = true;
            break;
        }
    }
    // Checked before splitting, so that a mistyped shortcut is reported as such and not as a wrong
    // number of fields.
    if (!is_shortcut && trimmed.starts_with('@')) {
        return fail(tf("schedule.unknown_shortcut", {{"value", trimmed}}));
    }

    const auto parts = split_white_space(to_split);
    if (parts.size() != k_fields.size()) {
        return fail(tf("schedule.field_count", {{"value", trimmed}}));
    }
    std::array<ScheduleField, 5> fields{};
    for (std::size_t i = 0; i < k_fields.size(); ++i) {
        auto field =
            parse_schedule_field(parts[i], k_fields[i].smallest, k_fields[i].largest, k_fields[i].name_key);
        if (!field) {
            return fail(std::move(field).error());
        }
        fields[i] = *field;
    }

    Schedule out;
    out.text = std::string(trimmed);
    out.minutes = fields[0].values;
    out.hours = static_cast<std::uint32_t>(fields[1].values);
    out.days = static_cast<std::uint32_t>(fields[2].values);
    out.months = static_cast<std::uint16_t>(fields[3].values);
    out.day_restricted = !fields[2].is_star;
    out.weekday_restricted = !fields[4].is_star;
    const std::uint64_t weekdays = fields[4].values;
    // Bit 7 is folded onto bit 0, as both mean Sunday: "5-7" sets bits 5, 6 and 7 (0xE0) and
    // becomes 0x61, that is Friday, Saturday and Sunday.
    out.weekdays = static_cast<std::uint8_t>((weekdays & 0x7F) | ((weekdays >> 7) & 1U));
    return out;
}

std::optional<util::DateTime> next_run_after(const Schedule& schedule, const util::DateTime& after) {
    // The search runs in local wall-clock time, so a moment given in another offset is first
    // shown as the local zone shows it; otherwise its wall time would start the search hours
    // early or late.
    const util::CivilTime wall = util::to_local(after).wall();
    Minute candidate{wall.year, wall.month, wall.day, wall.hour, wall.minute};
    // Starting one minute on keeps the minute of `after` itself out: from 10:00:30 the first
    // candidate is 10:01.
    if (candidate.year > k_last_year || !to_next_minute(candidate)) {
        return std::nullopt;
    }
    // A match can still be refused by the zone. When clocks go back and `after` lies in the second
    // pass of the repeated hour, the remaining minutes of that hour map to their first pass, which
    // is already over, so the search continues with the next match.
    for (int attempt = 0; attempt < k_tries; ++attempt) {
        if (search_match(schedule, candidate) != Search::found) {
            return std::nullopt;
        }
        const util::CivilTime found{static_cast<std::int32_t>(candidate.year),
                                    candidate.month,
                                    candidate.day,
                                    candidate.hour,
                                    candidate.minute,
                                    0};
        // Seconds are zero, so "strictly later" needs a later whole second than `after` has.
        if (const auto moment = util::local_from_civil(found);
            moment && moment->utc_seconds > after.utc_seconds) {
            return moment;
        }
        if (!to_next_minute(candidate)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace vardok::schedule
