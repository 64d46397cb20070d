#pragma once
// Shared by the settings tests: reading a text with English messages, and the expected text of a
// reading error placed in the source.

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/i18n/language.hpp"

namespace vardok::config::testing {

inline constexpr std::string_view k_prefix = "the settings file could not be read: ";

inline Result<Config> parse_en(std::string_view text) {
    i18n::store_language(i18n::Language::en);
    return parse_config(text);
}

// The error text of parse_config, or "<read>" when the text reads.
inline std::string error_of(std::string_view text) {
    auto result = parse_en(text);
    return result ? std::string("<read>") : result.error();
}

// The placed error text for an error at `line`:`column` of `text` with `carets` carets.
inline std::string placed(std::string_view text, unsigned line, unsigned column, unsigned carets,
                          std::string_view message) {
    std::string_view rest = text;
    for (unsigned l = 1; l < line; ++l) {
        rest.remove_prefix(rest.find('\n') + 1);
    }
    std::string_view source = rest.substr(0, rest.find('\n'));
    if (!source.empty() && source.back() == '\r') {
        source.remove_suffix(1);
    }
    const std::string number = std::to_string(line);
    const std::string gutter(number.size() + 1, ' ');
    return std::string(k_prefix) + "TOML parse error at line " + number + ", column " +
           std::to_string(column) + "\n" + gutter + "|\n" + number + " | " + std::string(source) + "\n" +
           gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n" + std::string(message) +
           "\n";
}

// A job table with its three required keys, to which a case appends lines.
inline constexpr std::string_view k_job =
    "[[job]]\nname = \"web\"\nsources = [\"/srv\"]\ndestination = \"/b\"\n";

}  // namespace vardok::config::testing
