#pragma once
// The language state that the page asks for at start and after every change of language: the
// current language, the stored choice, the writing direction, the ten languages, every catalogue
// text of the current language (English where it has none), the version and whether this
// platform has shadow copies.
//
// clang-format off
//   {"lang": code, "choice": text, "rtl": bool,
//    "languages": [{"code": code, "name": native name}...],   ten, in Language order
//    "texts": {key: text...},                                  ascending byte order of the keys
//    "version": "0.1.0", "windows": bool}
// clang-format on

#include <filesystem>
#include <map>
#include <string>

#include "core/archive/manifest.hpp"
#include "core/i18n/language.hpp"
#include "core/util/json_value.hpp"

namespace vardok::console {

inline constexpr std::string_view k_console_version = archive::k_app_version;

struct I18nState {
    i18n::Language lang = i18n::Language::en;
    std::string choice;  // [general] language exactly as stored, else "auto"
    std::map<std::string, std::string> texts;
    bool windows = false;  // this platform has shadow copies
};

// Chooses the language from the settings file again (apply_config_language) and builds the state
// for it, reading the settings a second time for the choice. Never fails.
[[nodiscard]] I18nState build_i18n_state(const std::filesystem::path& config_path);

// The state's JSON object, members as above.
[[nodiscard]] util::JsonValue i18n_state_json(const I18nState& state);

}  // namespace vardok::console
