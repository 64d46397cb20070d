#pragma once
// The ten languages of the system and the choice of the current one.
//
// CURRENT_LANGUAGE is one process-wide byte: 255 until decided, afterwards one of 0..9. Text
// lookups (catalogue.hpp) read it; front ends decide it with detect_language + store_language.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardok::i18n {

enum class Language : std::uint8_t {
    tr = 0,
    en = 1,
    de = 2,
    fr = 3,
    ru = 4,
    ar = 5,
    zh = 6,
    az = 7,
    it = 8,
    es = 9,
    unrecognised = 254,  // only ever a result of parse_language
    automatic = 255,     // a setting's "let the program choose"; in CURRENT_LANGUAGE: not decided
};

inline constexpr std::size_t k_language_count = 10;

inline constexpr std::array<std::string_view, k_language_count> LANGUAGE_CODES = {
    "tr", "en", "de", "fr", "ru", "ar", "zh", "az", "it", "es"};

inline constexpr std::array<std::string_view, k_language_count> LANGUAGE_NAMES = {
    "Türkçe",  "English",  "Deutsch",      "Français", "Русский",
    "العربية", "简体中文", "Azərbaycanca", "Italiano", "Español"};

// 255 at start; afterwards always 0..9.
extern std::atomic<std::uint8_t> CURRENT_LANGUAGE;

[[nodiscard]] constexpr bool is_language(Language lang) {
    return static_cast<std::uint8_t>(lang) < k_language_count;
}
[[nodiscard]] constexpr std::size_t language_index(Language lang) {
    return static_cast<std::size_t>(lang);
}
[[nodiscard]] constexpr std::string_view language_code(Language lang) {
    return LANGUAGE_CODES[language_index(lang)];
}
[[nodiscard]] constexpr std::string_view language_name(Language lang) {
    return LANGUAGE_NAMES[language_index(lang)];
}
// Arabic is the only right-to-left language.
[[nodiscard]] constexpr bool is_right_to_left(Language lang) {
    return lang == Language::ar;
}

// A language (0..9), automatic (255) for a blank text or "auto" in any ASCII case, or
// unrecognised (254). Codes compare with ASCII letters folded; nothing else is folded.
[[nodiscard]] Language parse_language(std::string_view text);

// Chooses the language: VARDOK_LANG, then `configured` (the [general] language setting), then the
// user's interface languages, then English. Never returns automatic or unrecognised.
[[nodiscard]] Language detect_language(std::optional<std::string_view> configured);

// The same choice from explicit inputs (for tests and callers that already hold them).
// `env_value` is VARDOK_LANG (absent when unset or not valid UTF-8).
[[nodiscard]] Language detect_language_from(std::optional<std::string_view> env_value,
                                            std::optional<std::string_view> configured,
                                            const std::vector<std::string>& ui_languages);

// The language a preferred interface language name ("pt-BR", "az_Latn") stands for, if any.
[[nodiscard]] std::optional<Language> language_of_ui_name(std::string_view name);

// Stores a language 0..9 into CURRENT_LANGUAGE; later lookups use it at once.
void store_language(Language lang);

// The current language, deciding it (detect_language with no setting) when still undecided.
[[nodiscard]] Language current_language();

}  // namespace vardok::i18n
