#pragma once
// Unicode text helpers on UTF-8 strings, backed by ICU so that no hand-made tables are needed.
// All functions are pure and thread-safe. Invalid UTF-8 is never a crash: the helpers that decode
// treat each bad byte as U+FFFD unless documented otherwise.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vardok::util {

// True when `text` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Decodes one code point at `pos` (advancing it); a malformed sequence yields U+FFFD and skips one byte.
[[nodiscard]] char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c` to `out`.
void append_utf8(std::string& out, char32_t c);

// `bytes` as well-formed UTF-8: each byte that does not start a valid sequence becomes U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// Number of code points of `text` (malformed bytes count one each).
[[nodiscard]] std::size_t code_point_count(std::string_view text);

// Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// Alphabetic property / general categories Nd, Nl, No / either of them.
[[nodiscard]] bool is_alphabetic(char32_t c);
[[nodiscard]] bool is_numeric(char32_t c);
[[nodiscard]] bool is_alphanumeric(char32_t c);

// True unless `c` is a control, format, surrogate, private-use or unassigned code point, or a
// line, paragraph or space separator other than U+0020: the characters that debugging views of a
// text show as an escape instead.
[[nodiscard]] bool is_printable(char32_t c);

// Grapheme_Extend property (combining marks and the like, which attach to the character before).
[[nodiscard]] bool is_grapheme_extend(char32_t c);

// Strips leading and trailing White_Space characters. The view points into `text`.
[[nodiscard]] std::string_view trim(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);

// Simple (one-to-one) case folding of one code point and of a whole text.
[[nodiscard]] char32_t fold_case(char32_t c);
[[nodiscard]] std::string fold_case(std::string_view text);

// An inclusive range of code points.
struct CodePointRange {
    char32_t first = 0;
    char32_t last = 0;
};

// The ranges together with every code point that is case-equivalent to one of them (ICU case closure),
// sorted and merged. Lets a character class ignore letter case without enumerating its members.
[[nodiscard]] std::vector<CodePointRange> case_closure(std::span<const CodePointRange> ranges);

// Full Unicode lower-casing in the root locale (final sigma included).
[[nodiscard]] std::string to_lower(std::string_view text);

// Lower-cases ASCII letters only; every other byte is kept.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Compares two texts with ASCII letters folded.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace vardok::util
