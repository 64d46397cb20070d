#pragma once
// Texts of dates and times: strftime-style patterns and RFC 3339.
//
// Patterns know these conversions, each of fixed width; every other character stands for itself:
//
//   %Y  year, four digits (a year outside 0..9999 is written with as many digits as it needs,
//       and a minus sign when negative; the parser takes exactly four digits)
//   %m  month 01..12        %d  day 01..31
//   %H  hour 00..23         %M  minute 00..59        %S  second 00..59
//   %%  a percent sign
//
// RFC 3339 text, as written and read here:
//
//   date-time := YYYY "-" MM "-" DD ("T" | "t") hh ":" mm ":" ss [fraction] offset
//   fraction  := "." digit+           ; written only when not zero: 3, 6 or 9 digits, the fewest
//                                     ; that hold the nanoseconds; read with any count (digits
//                                     ; past the ninth are dropped)
//   offset    := "Z" | "z" | ("+" | "-") hh ":" mm
//                                     ; a zero offset is written "Z" or "+00:00" (caller's choice);
//                                     ; an offset with seconds is written rounded to the minute

#include <optional>
#include <string>
#include <string_view>

#include "core/util/date_time.hpp"

namespace vardok::util {

// `time` written with `pattern`, for example format_time(now.wall(), "%Y-%m-%d %H:%M:%S").
[[nodiscard]] std::string format_time(const CivilTime& time, std::string_view pattern);

// `text` read with `pattern`: every conversion takes exactly its width of ASCII digits, every
// other character must match itself, and the whole text must be used. Fields the pattern lacks
// are taken from 1970-01-01 00:00:00. None when the text does not match or names no valid time
// (a 30 February, an hour 24, a second 60).
[[nodiscard]] std::optional<CivilTime> parse_time(std::string_view text, std::string_view pattern);

enum class ZeroOffset {
    z,        // "Z"
    numeric,  // "+00:00"
};

// `time` in its own offset as RFC 3339 text.
[[nodiscard]] std::string format_rfc3339(const DateTime& time, ZeroOffset zero_offset);

// RFC 3339 text as a DateTime that keeps the text's offset (apply to_local for local time).
// None when the text does not follow the grammar above or names no valid time; a leap second
// (second 60) is not accepted.
[[nodiscard]] std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace vardok::util
