/*
 * Wraps ICU's property and case functions for UTF-8 strings. Counting, repairing, trimming and
 * folding walk a text through decode_utf8, which moves a byte position forward, and append_utf8
 * turns code points back into bytes. Only full lower-casing goes through UTF-16, with ascii_lower
 * as its fallback when ICU reports an error. No state is kept between calls.
 */
#include "core/util/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace vardok::util {

// U8_NEXT makes c negative for an ill-formed sequence; an empty text is valid.
bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

// pos must be below text.size(), because U8_NEXT reads its first byte unchecked.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(pos);
    const auto n = static_cast<int32_t>(text.size());
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
        // i may already have passed several bytes of a truncated sequence, so pos moves on from
        // its old value instead. E2 82 41 thus gives U+FFFD, U+FFFD, 'A'.
        pos += 1;
        return U'\uFFFD';
    }
    pos = static_cast<std::size_t>(i);
    return static_cast<char32_t>(c);
}

// The caller must pass a code point that UTF-8 can encode, as nothing is checked here. U+20AC
// takes the three-byte branch: 0xE0|0x02, 0x80|0x02, 0x80|0x2C, giving E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    // A replaced byte grows from one byte to three, so the extra 16 make room for eight bad ones.
    out.reserve(bytes.size() + 16);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        append_utf8(out, decode_utf8(bytes, pos));
    }
    return out;
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        (void)decode_utf8(text, pos);
        ++count;
    }
    return count;
}

bool is_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) {
    return is_alphabetic(c) || is_numeric(c);
}

bool is_printable(char32_t c) {
    // U+0020 is itself a space separator, so it must pass before the switch refuses that category;
    // U+00A0 is refused.
    if (c == U' ') {
        return true;
    }
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

bool is_grapheme_extend(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = decode_utf8(text, next);
        if (c == U'\uFFFD' || !is_white_space(c)) {
            break;
        }
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    auto end = text.size();
    while (end > 0) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
            --start;
        }
        std::size_t pos = start;
        const char32_t c = decode_utf8(text, pos);
        // The decoded sequence must end exactly at end. For 20 80 the step back reaches the space,
        // but decoding stops one byte short, so the stray 80 and the space before it stay.
        if (pos != end || c == U'\uFFFD' || !is_white_space(c)) {
            break;
        }
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

char32_t fold_case(char32_t c) {
    return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto start = pos;
        const char32_t c = decode_utf8(text, pos);
        // A genuine U+FFFD in the text is three bytes long (EF BF BD), so an advance of one byte
        // tells a malformed byte from it.
        if (c == U'\uFFFD' && pos == start + 1 && static_cast<unsigned char>(text[start]) >= 0x80) {
            out.push_back(text[start]);  // keep a malformed byte as it is
            continue;
        }
        append_utf8(out, fold_case(c));
    }
    return out;
}

// For a-z the result is A-Z, a-z, U+017F and U+212A, as long s and the Kelvin sign fold to s and
// k.
std::vector<CodePointRange> case_closure(std::span<const CodePointRange> ranges) {
    icu::UnicodeSet set;
    for (const auto& range : ranges) {
        set.add(static_cast<UChar32>(range.first), static_cast<UChar32>(range.last));
    }
    set.closeOver(USET_CASE_INSENSITIVE);
    // Closure also adds strings, such as ss for ß, which a CodePointRange cannot hold.
    set.removeAllStrings();
    std::vector<CodePointRange> out;
    out.reserve(static_cast<std::size_t>(set.getRangeCount()));
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
        out.push_back(
            {static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i))});
    }
    return out;
}

std::string to_lower(std::string_view text) {
    // UTF-8 -> UTF-16 -> u_strToLower (root locale) -> UTF-8.
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    // The sizing call without a buffer leaves a buffer-overflow status, and ICU functions do
    // nothing when handed a failed status, so it is cleared before the real call.
    status = U_ZERO_ERROR;
    std::vector<UChar> src(static_cast<std::size_t>(len16) + 1);
    u_strFromUTF8WithSub(src.data(), len16 + 1, nullptr, text.data(), static_cast<int32_t>(text.size()),
                         0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return ascii_lower(text);
    }
    status = U_ZERO_ERROR;
    // Measured anew because lower-casing can change the length: U+0130 becomes i plus U+0307, two
    // units from one.
    const int32_t lower_len = u_strToLower(nullptr, 0, src.data(), len16, "", &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> lower(static_cast<std::size_t>(lower_len) + 1);
    u_strToLower(lower.data(), lower_len + 1, src.data(), len16, "", &status);
    if (U_FAILURE(status)) {
        return ascii_lower(text);
    }
    status = U_ZERO_ERROR;
    int32_t len8 = 0;
    u_strToUTF8(nullptr, 0, &len8, lower.data(), lower_len, &status);
    status = U_ZERO_ERROR;
    // There is no room for a terminator; ICU then sets a warning, which U_FAILURE does not count
    // as an error.
    std::string out(static_cast<std::size_t>(len8), '\0');
    u_strToUTF8(out.data(), len8, nullptr, lower.data(), lower_len, &status);
    if (U_FAILURE(status)) {
        return ascii_lower(text);
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& ch : out) {
        // Bytes of multi-byte sequences fall outside A-Z whether char is signed or not, so they
        // stay intact.
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // ASCII folding maps one byte to one byte, so texts of different size cannot match.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace vardok::util
