#pragma once
// The TOML side of the settings reader: a TOML 1.0 text into the value tree (value.hpp), and the
// layout of the error text E that a settings file's reader shows.
//
// Layout of E, every line ending with LF (G is the number of digits of L; columns count code
// points; the source line is quoted without its line end):
//
//   placed:      "TOML parse error at line " L ", column " C
//                G+1 blanks "|"
//                L " | " source-line
//                G+1 blanks "|" C blanks "^"...        one "^" per code point of the span on that
//                                                      line (to the line's end when the span goes
//                                                      on), at least one
//                message
//   not placed:  message
//                "in `" key.path "`"                   only when the key path is known
//
// The TOML library is used only in the implementation; nothing of it shows here.

#include <string>
#include <string_view>

#include "core/config/value.hpp"

namespace vardok::config {

// Deepest nesting of tables, arrays and dotted keys accepted in a settings text. Far beyond any
// real file; it keeps the parser's and the readers' recursion off the end of a thread's stack.
inline constexpr unsigned k_max_toml_depth = 128;

// Parses `text` (valid UTF-8, without a byte-order mark) into a table value. A syntax error (or a
// text nested deeper than k_max_toml_depth) gives its message placed at the point of the error;
// syntax messages are the TOML library's own. Never throws.
[[nodiscard]] ReadResult<Value> parse_toml(std::string_view text);

// The error text E for `error`, placed in `text` (the same text that was parsed) when its span is
// known.
[[nodiscard]] std::string format_toml_error(std::string_view text, const ReadError& error);

}  // namespace vardok::config
