#pragma once

// Locale-free ASCII classification for the hand-written readers (JSON, TOML, hex names);
// <cctype> would follow the process locale and takes int, not char.

namespace vardok::util {

[[nodiscard]] constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The value of one hexadecimal digit of either case, or -1 for any other character.
[[nodiscard]] constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace vardok::util
