/*
 * Converts between calendar fields and text, by pattern or in RFC 3339 form. Both parsers move one
 * cursor through the text with read_digits and read_char, which advance it only on success, and
 * both check the finished fields with is_valid_civil. The RFC 3339 writer leaves date and time to
 * format_time and adds the fraction and offset itself. A parser gives up at the first mismatch and
 * returns no partial result.
 */
#include "core/util/time_format.hpp"

#include "core/util/ascii.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

namespace vardok::util {

namespace {

// Exactly `width` ASCII digits at `pos`, advancing it.
std::optional<std::int32_t> read_digits(std::string_view text, std::size_t& pos, std::size_t width) {
    // The cursor never passes the end of the text, so this subtraction cannot wrap. Widths here
    // are 2 or 4, so the value stays at 9999 or below.
    if (text.size() - pos < width) {
        return std::nullopt;
    }
    std::int32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const char c = text[pos + i];
        if (!is_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    pos += width;
    return value;
}

// A mismatch leaves the cursor in place, so callers can try alternatives in turn, such as 'T' and
// then 't'.
bool read_char(std::string_view text, std::size_t& pos, char expected) {
    if (pos < text.size() && text[pos] == expected) {
        ++pos;
        return true;
    }
    return false;
}

// Padding is limited to 0..9999 because a width of 4 would count the minus sign: -5 would become
// "-005" instead of "-5".
void append_year(std::string& out, std::int32_t year) {
    if (year >= 0 && year <= 9999) {
        fmt::format_to(std::back_inserter(out), "{:04}", year);
    } else {
        fmt::format_to(std::back_inserter(out), "{}", year);
    }
}

}  // namespace

std::string format_time(const CivilTime& time, std::string_view pattern) {
    std::string out;
    // Within 0..9999 the year is the one conversion longer than its two pattern characters:
    // "%Y-%m-%dT%H:%M:%S" has 17 characters and yields 19.
    out.reserve(pattern.size() + 8);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A lone percent sign at the end of the pattern has no conversion after it and is written
        // as is.
        if (c != '%' || i + 1 == pattern.size()) {
            out.push_back(c);
            continue;
        }
        const char conversion = pattern[++i];
        switch (conversion) {
            case 'Y':
                append_year(out, time.year);
                break;
            case 'm':
                fmt::format_to(std::back_inserter(out), "{:02}", time.month);
                break;
            case 'd':
                fmt::format_to(std::back_inserter(out), "{:02}", time.day);
                break;
            case 'H':
                fmt::format_to(std::back_inserter(out), "{:02}", time.hour);
                break;
            case 'M':
                fmt::format_to(std::back_inserter(out), "{:02}", time.minute);
                break;
            case 'S':
                fmt::format_to(std::back_inserter(out), "{:02}", time.second);
                break;
            case '%':
                out.push_back('%');
                break;
            // An unknown conversion is copied unchanged, so "%q" gives "%q"; parse_time refuses it
            // instead.
            default:
                out.push_back('%');
                out.push_back(conversion);
                break;
        }
    }
    return out;
}

std::optional<CivilTime> parse_time(std::string_view text, std::string_view pattern) {
    CivilTime out;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 == pattern.size()) {
            if (!read_char(text, pos, c)) {
                return std::nullopt;
            }
            continue;
        }
        const char conversion = pattern[++i];
        // The switch only picks the target and the width; the digits are read in one place after
        // it. If a conversion occurs twice, the later value wins.
        std::int32_t* field = nullptr;
        std::size_t width = 2;
        switch (conversion) {
            case 'Y':
                field = &out.year;
                width = 4;
                break;
            case 'm':
                field = &out.month;
                break;
            case 'd':
                field = &out.day;
                break;
            case 'H':
                field = &out.hour;
                break;
            case 'M':
                field = &out.minute;
                break;
            case 'S':
                field = &out.second;
                break;
            case '%':
                if (!read_char(text, pos, '%')) {
                    return std::nullopt;
                }
                // Skips the digit reading below, for which `field` would be null.
                continue;
            default:
                return std::nullopt;
        }
        // Fixed widths make separators unnecessary: "20240229" with "%Y%m%d" gives 2024, 2 and 29.
        const auto value = read_digits(text, pos, width);
        if (!value) {
            return std::nullopt;
        }
        *field = *value;
    }
    // Validity waits until all fields are read, since a day depends on month and year and the
    // pattern may name it first.
    if (pos != text.size() || !is_valid_civil(out)) {
        return std::nullopt;
    }
    return out;
}

std::string format_rfc3339(const DateTime& time, ZeroOffset zero_offset) {
    std::string out = format_time(time.wall(), "%Y-%m-%dT%H:%M:%S");
    const std::uint32_t ns = time.nanoseconds;
    if (ns != 0) {
        // The coarsest unit that divides evenly decides the digits: 120,000,000 ns gives ".120",
        // 1,500,000 gives ".001500" and 1,500 gives ".000001500".
        if (ns % 1'000'000 == 0) {
            fmt::format_to(std::back_inserter(out), ".{:03}", ns / 1'000'000);
        } else if (ns % 1'000 == 0) {
            fmt::format_to(std::back_inserter(out), ".{:06}", ns / 1'000);
        } else {
            fmt::format_to(std::back_inserter(out), ".{:09}", ns);
        }
    }
    if (time.utc_offset == 0 && zero_offset == ZeroOffset::z) {
        out.push_back('Z');
        return out;
    }
    // Taking the absolute value first rounds both directions alike and keeps a minus sign out of
    // the quotient and remainder. An offset of -12,630 s becomes 211 minutes, written "-03:31".
    const std::int32_t minutes = (std::abs(time.utc_offset) + 30) / 60;
    fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", time.utc_offset < 0 ? '-' : '+', minutes / 60,
                   minutes % 60);
    return out;
}

std::optional<DateTime> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    CivilTime wall;
    const auto year = read_digits(text, pos, 4);
    if (!year || !read_char(text, pos, '-')) {
        return std::nullopt;
    }
    const auto month = read_digits(text, pos, 2);
    if (!month || !read_char(text, pos, '-')) {
        return std::nullopt;
    }
    const auto day = read_digits(text, pos, 2);
    if (!day || !(read_char(text, pos, 'T') || read_char(text, pos, 't'))) {
        return std::nullopt;
    }
    const auto hour = read_digits(text, pos, 2);
    if (!hour || !read_char(text, pos, ':')) {
        return std::nullopt;
    }
    const auto minute = read_digits(text, pos, 2);
    if (!minute || !read_char(text, pos, ':')) {
        return std::nullopt;
    }
    const auto second = read_digits(text, pos, 2);
    if (!second) {
        return std::nullopt;
    }
    wall = CivilTime{*year, *month, *day, *hour, *minute, *second};
    // Checked before the conversion to seconds at the end, which therefore gets only valid fields.
    if (!is_valid_civil(wall)) {
        return std::nullopt;
    }

    std::uint32_t nanoseconds = 0;
    if (read_char(text, pos, '.')) {
        std::size_t digits = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            // Nine digits fit in 32 bits, and more could overflow. Later digits still move the
            // cursor, so they are cut off, not rounded.
            if (digits < 9) {
                nanoseconds = nanoseconds * 10 + static_cast<std::uint32_t>(text[pos] - '0');
            }
            ++digits;
            ++pos;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight
        // times, giving 500,000,000.
        for (; digits < 9; ++digits) {
            nanoseconds *= 10;
        }
    }

    std::int32_t offset = 0;
    if (read_char(text, pos, 'Z') || read_char(text, pos, 'z')) {
        offset = 0;
    } else {
        // The sign is noted before read_char consumes it.
        const bool negative = pos < text.size() && text[pos] == '-';
        if (!(read_char(text, pos, '+') || read_char(text, pos, '-'))) {
            return std::nullopt;
        }
        const auto offset_hours = read_digits(text, pos, 2);
        if (!offset_hours || !read_char(text, pos, ':')) {
            return std::nullopt;
        }
        const auto offset_minutes = read_digits(text, pos, 2);
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
            return std::nullopt;
        }
        // The sign covers hours and minutes together: "-03:30" gives -(180 + 30) * 60 = -12,600 s.
        offset = (*offset_hours * 60 + *offset_minutes) * 60 * (negative ? -1 : 1);
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    // The text holds local time, so the offset is subtracted to reach UTC: 12:00 at +02:00 is
    // 10:00 UTC.
    return DateTime{seconds_from_civil(wall) - offset, nanoseconds, offset};
}

}  // namespace vardok::util
