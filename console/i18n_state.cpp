/*
 * Builds the language state and turns it into the page's JSON. The command runs both halves in one
 * go: the settings file selects the language, the catalogues fill the texts, and the result is
 * encoded without being kept. Selecting comes first, because the state takes its language from the
 * current one.
 */
#include "console/i18n_state.hpp"

#include "console/app_state.hpp"
#include "console/commands.hpp"
#include "console/settings.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/host.hpp"

namespace vardok::console {

I18nState build_i18n_state(const std::filesystem::path& config_path) {
    apply_config_language(config_path);
    I18nState state;
    state.lang = i18n::current_language();

    // English goes in first as the base. The loop below replaces the text of a key that is already
    // there, so a key the other catalogue lacks keeps its English text.
    for (const auto& [key, text] : i18n::catalogue_of(i18n::Language::en).texts) {
        state.texts.emplace(key, text);
    }
    if (state.lang != i18n::Language::en) {
        for (const auto& [key, text] : i18n::catalogue_of(state.lang).texts) {
            state.texts.insert_or_assign(key, text);
        }
    }

    const auto config = load_console_config(config_path);
    // Settings that cannot be loaded count as no stored choice. With none stored, choice is "auto"
    // while lang still names the language in use.
    state.choice = config && config->general.language ? *config->general.language : std::string("auto");
    state.windows = platform::shadow_copies_supported();
    return state;
}

util::JsonValue i18n_state_json(const I18nState& state) {
    auto object = util::JsonValue::object();
    object.set("lang", util::JsonValue::string(std::string(i18n::language_code(state.lang))));
    object.set("choice", util::JsonValue::string(state.choice));
    object.set("rtl", util::JsonValue::boolean(i18n::is_right_to_left(state.lang)));
    auto languages = util::JsonValue::array();
    for (std::size_t i = 0; i < i18n::k_language_count; ++i) {
        auto entry = util::JsonValue::object();
        entry.set("code", util::JsonValue::string(std::string(i18n::LANGUAGE_CODES[i])));
        entry.set("name", util::JsonValue::string(std::string(i18n::LANGUAGE_NAMES[i])));
        languages.push(std::move(entry));
    }
    object.set("languages", std::move(languages));
    auto texts = util::JsonValue::object();
    // Appended directly: the map's keys are unique and already in ascending byte order.
    auto& members = texts.members();
    members.reserve(state.texts.size());
    for (const auto& [key, text] : state.texts) {
        members.push_back({key, util::JsonValue::string(text)});
    }
    object.set("texts", std::move(texts));
    object.set("version", util::JsonValue::string(std::string(k_console_version)));
    object.set("windows", util::JsonValue::boolean(state.windows));
    return object;
}

Reply i18n_state_command(const CommandContext& context, const CommandArgs&) {
    return i18n_state_json(build_i18n_state(context.state.config_path));
}

}  // namespace vardok::console
