/*
 * Decides which language the program speaks and keeps the choice in one atomic byte. The
 * environment, a setting and the user's interface languages are tried in that order, with English
 * as the last resort. Reading the current language while the byte is undecided runs this detection
 * without a setting, so a configured language counts only for lookups made after a front end has
 * stored it.
 */
#include "core/i18n/language.hpp"

#include "core/util/unicode.hpp"
#include "platform/env.hpp"

namespace vardok::i18n {

std::atomic<std::uint8_t> CURRENT_LANGUAGE{255};

Language parse_language(std::string_view text) {
    const auto trimmed = util::trim(text);
    if (trimmed.empty() || util::ascii_iequals(trimmed, "auto")) {
        return Language::automatic;
    }
    if (trimmed.size() == 2) {
        for (std::size_t i = 0; i < k_language_count; ++i) {
            if (util::ascii_iequals(trimmed, LANGUAGE_CODES[i])) {
                return static_cast<Language>(i);
            }
        }
    }
    return Language::unrecognised;
}

// Only the part before the first hyphen or underscore counts: "az_Latn" gives "az", while "pt-BR"
// gives "pt", which is not in the table.
std::optional<Language> language_of_ui_name(std::string_view name) {
    const auto cut = name.find_first_of("-_");
    const auto head = util::ascii_lower(name.substr(0, cut));
    if (head.size() != 2) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < k_language_count; ++i) {
        if (head == LANGUAGE_CODES[i]) {
            return static_cast<Language>(i);
        }
    }
    return std::nullopt;
}

Language detect_language_from(std::optional<std::string_view> env_value,
                              std::optional<std::string_view> configured,
                              const std::vector<std::string>& ui_languages) {
    if (env_value) {
        // A blank, "auto" or unknown value is not a language 0..9, so the search moves on to the
        // next source.
        if (const auto lang = parse_language(*env_value); is_language(lang)) {
            return lang;
        }
    }
    if (configured) {
        if (const auto lang = parse_language(*configured); is_language(lang)) {
            return lang;
        }
    }
    for (const auto& name : ui_languages) {
        if (name.empty()) {
            continue;
        }
        if (const auto lang = language_of_ui_name(name)) {
            return *lang;
        }
    }
    return Language::en;
}

Language detect_language(std::optional<std::string_view> configured) {
    const auto env = platform::get_env("VARDOK_LANG");
    std::optional<std::string_view> env_view;
    if (env) {
        // Borrows from env, which has to stay alive until the choice is made.
        env_view = *env;
    }
    return detect_language_from(env_view, configured, platform::ui_languages());
}

void store_language(Language lang) {
    if (is_language(lang)) {
        CURRENT_LANGUAGE.store(static_cast<std::uint8_t>(lang));
    }
}

Language current_language() {
    // Relaxed order is enough because the byte stands alone: no other data is published through
    // it.
    const auto stored = CURRENT_LANGUAGE.load(std::memory_order_relaxed);
    if (stored < k_language_count) {
        return static_cast<Language>(stored);
    }
    const auto detected = detect_language(std::nullopt);
    CURRENT_LANGUAGE.exchange(static_cast<std::uint8_t>(detected));
    return detected;
}

}  // namespace vardok::i18n
