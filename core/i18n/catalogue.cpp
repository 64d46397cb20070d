/*
 * Parses catalogue texts into key-to-text maps and answers message lookups from them. A lookup
 * takes the current language, has that language's map built from its embedded text on the first
 * request, and tries the English map before giving back the key itself. Formatting copies the
 * found text and then fills in its placeholders. The maps sit in one static slot per language and
 * do not change once built, so concurrent lookups can share them.
 */
#include "core/i18n/catalogue.hpp"

#include <array>
#include <mutex>

#include <fmt/format.h>

#include "core/i18n/embedded.hpp"
#include "core/util/unicode.hpp"

namespace vardok::i18n {

namespace {

constexpr std::string_view k_bom = "\xEF\xBB\xBF";

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Decodes the text between the outer quotes in one pass, taking two characters for each backslash
// escape. For example, the four characters a\nb come out as three, with a line feed in the middle.
Result<std::string> unescape_value(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '\\') {
            // Reached for a value such as "a\": its last quote was already cut off as the closing
            // one, so the backslash has nothing to escape.
            if (i + 1 >= inner.size()) {
                return fail("unknown escape");
            }
            const char next = inner[++i];
            if (next == '"') {
                out.push_back('"');
            } else if (next == '\\') {
                out.push_back('\\');
            } else if (next == 'n') {
                out.push_back('\n');
            } else {
                return fail("unknown escape");
            }
        } else if (c == '"') {
            return fail("unescaped quote in value");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

Result<CatalogueEntries> parse_catalogue(std::string_view text) {
    CatalogueEntries entries;
    std::string section;
    std::size_t line_no = 0;
    std::size_t start = 0;
    // The bound is inclusive so that an empty text, or one that ends in a line feed, still yields
    // a final empty line. For "a\n" (size 2) the second round starts at 2, finds no line feed and
    // leaves through the last-line break.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        ++line_no;
        start = end + 1;

        line = util::trim(line);
        while (line.starts_with(k_bom)) {
            line.remove_prefix(k_bom.size());
        }
        const auto error = [&](std::string_view message) {
            return fail(fmt::format("line {}: {}", line_no, message));
        };
        if (line.empty() || line.front() == '#') {
            if (last) {
                break;
            }
            continue;
        }
        if (line.front() == '[') {
            if (line.size() < 2 || line.back() != ']') {
                return error("missing ']'");
            }
            section = std::string(util::trim(line.substr(1, line.size() - 2)));
        } else {
            const auto eq = line.find('=');
            if (eq == std::string_view::npos) {
                return error("missing '='");
            }
            const auto key = util::trim(line.substr(0, eq));
            if (key.empty()) {
                return error("invalid key");
            }
            for (const char c : key) {
                if (!is_key_char(c)) {
                    return error("invalid key");
                }
            }
            const auto value = util::trim(line.substr(eq + 1));
            // The size check is needed because a lone quote would pass as both the opening and the
            // closing one.
            if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
                return error("value must be in double quotes");
            }
            auto unescaped = unescape_value(value.substr(1, value.size() - 2));
            if (!unescaped) {
                return error(unescaped.error());
            }
            std::string full = section.empty() ? std::string(key) : fmt::format("{}.{}", section, key);
            entries.emplace_back(std::move(full), std::move(*unescaped));
        }
        if (last) {
            break;
        }
    }
    return entries;
}

Catalogue build_catalogue(Language language, std::string_view text) {
    Catalogue catalogue;
    catalogue.language = language;
    // After a parse error the map stays empty, so lookups in this language miss and t falls back
    // to English or the key.
    if (auto entries = parse_catalogue(text)) {
        catalogue.texts.reserve(entries->size());
        for (auto& [key, value] : *entries) {
            catalogue.texts.insert_or_assign(std::move(key), std::move(value));
        }
    }
    return catalogue;
}

std::optional<std::string_view> catalogue_get(const Catalogue& catalogue, std::string_view key) {
    const auto it = catalogue.texts.find(key);
    if (it == catalogue.texts.end()) {
        return std::nullopt;
    }
    return std::string_view(it->second);
}

namespace {

// A std::once_flag can be neither copied nor moved, so the slots are built in place in a static
// array and handed out by reference.
struct Slot {
    std::once_flag once;
    Catalogue catalogue;
};

std::array<Slot, k_language_count>& slots() {
    static std::array<Slot, k_language_count> all;
    return all;
}

}  // namespace

const Catalogue& catalogue_of(Language language) {
    auto& slot = slots()[language_index(language)];
    // Threads that arrive during the first build wait here until it has finished, then see the
    // complete map. The language must be one of 0..9, as the index is not checked.
    std::call_once(slot.once, [&] {
        slot.catalogue = build_catalogue(language, k_embedded_catalogues[language_index(language)]);
    });
    return slot.catalogue;
}

std::string_view t(std::string_view key) {
    const auto lang = current_language();
    if (const auto text = catalogue_get(catalogue_of(lang), key)) {
        return *text;
    }
    // English was searched just above, so a second lookup would only miss again.
    if (lang == Language::en) {
        return key;
    }
    if (const auto text = catalogue_get(catalogue_of(Language::en), key)) {
        return *text;
    }
    return key;
}

// Each argument makes its own pass over the result of the one before. A value is not rescanned for
// its own name, but later arguments do see it: "{a}" with a = "{b}" and then b = "x" gives "x",
// while the same arguments in reverse order give "{b}".
std::string substitute(std::string text, const TfArg* args, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        std::string pattern;
        pattern.reserve(args[i].name.size() + 2);
        pattern.push_back('{');
        pattern.append(args[i].name);
        pattern.push_back('}');
        std::size_t pos = text.find(pattern);
        if (pos == std::string::npos) {
            continue;
        }
        std::string out;
        out.reserve(text.size());
        std::size_t from = 0;
        while (pos != std::string::npos) {
            out.append(text, from, pos - from);
            out.append(args[i].value);
            from = pos + pattern.size();
            pos = text.find(pattern, from);
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::string tf(std::string_view key, std::initializer_list<TfArg> args) {
    return substitute(std::string(t(key)), args.begin(), args.size());
}

std::string tf(std::string_view key, const std::vector<TfArg>& args) {
    return substitute(std::string(t(key)), args.data(), args.size());
}

}  // namespace vardok::i18n
