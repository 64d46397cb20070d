// lang: shows the interface language, or stores a new choice in the settings file in place.

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/config/config.hpp"
#include "core/config/settings_edit.hpp"
#include "core/config/toml_document.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"

namespace vardok::cli {

namespace {

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// The codes and names come from two tables read with the same index. "auto" is printed by hand
// because it is a choice that can be stored, not an entry of those tables.
CommandResult show_language() {
    const auto current = i18n::current_language();
    print_line(tf("cli.lang_current", {{"lang", i18n::language_name(current)}}));
    for (std::size_t i = 0; i < i18n::k_language_count; ++i) {
        print_line(fmt::format("  {:<4} {}", i18n::LANGUAGE_CODES[i], i18n::LANGUAGE_NAMES[i]));
    }
    print_line("  auto");
    return 0;
}

}  // namespace

// All reading, parsing and editing happens in memory and the file is written last, so a failure in
// any earlier step leaves it as it was.
Status set_language_setting(const std::filesystem::path& path, std::string_view stored) {
    auto text = config::read_config_text(path);
    if (!text) {
        return fail(fmt::format("{}\n{}", text.error(), t("cli.hint_init")));
    }
    std::string_view body = *text;
    if (body.starts_with(k_byte_order_mark)) {
        body.remove_prefix(k_byte_order_mark.size());
    }
    // A file with a syntax error is refused here, before any editing is tried.
    if (const auto parsed = config::parse_toml(body); !parsed) {
        return fail(config::format_toml_error(body, parsed.error()));
    }

    // The editor gets the text without carriage returns, and the byte order mark is already gone,
    // so the text it starts from has neither.
    std::string plain;
    plain.reserve(body.size());
    std::ranges::copy_if(body, std::back_inserter(plain), [](char c) { return c != '\r'; });

    auto document = config::SettingsDocument::parse(plain);
    if (!document) {
        return fail(std::move(document).error());
    }
    // The Turkish table is chosen only when it stands alone; with both tables or neither,
    // "general" is used. The key is looked up in the chosen table: [genel] with dil gives
    // genel.dil, and a file with neither table gives general.language.
    const std::string_view table =
        document->has_top_level("genel") && !document->has_top_level("general") ? "genel" : "general";
    const std::string_view key = document->table_has(table, "dil") ? "dil" : "language";
    if (auto set = document->set_string(table, key, stored); !set) {
        return fail(std::move(set).error());
    }

    if (auto written = write_text_file(path, document->text()); !written) {
        return fail(path_error(path, written.error()));
    }
    return ok();
}

CommandResult lang(const std::filesystem::path& config_path, const std::optional<std::string>& code) {
    if (!code) {
        return show_language();
    }
    const auto chosen = i18n::parse_language(*code);
    if (chosen == i18n::Language::unrecognised) {
        return fail(tf("config.bad_language", {{"value", *code}}));
    }
    // Stores the code of the recognised language rather than the word typed.
    const std::string_view stored =
        chosen == i18n::Language::automatic ? "auto" : i18n::language_code(chosen);
    if (auto set = set_language_setting(config_path, stored); !set) {
        return fail(std::move(set).error());
    }
    // Switched only after the file was written, so a failed write keeps the old language. The
    // confirmation below then names the language now in use, also after "auto".
    i18n::store_language(i18n::detect_language(*code));
    print_line(tf("cli.lang_set", {{"lang", i18n::language_name(i18n::current_language())}}));
    return 0;
}

}  // namespace vardok::cli
