#pragma once
// The message catalogue: every user-visible text of the system, by key, in ten languages.
//
// Catalogue text format (one language per file, core/i18n/lang/<code>.toml, embedded at build time):
//
//   text    := line (LF line)*            ; a CR right before LF is dropped; lines count from 1
//   line    := blank | comment | header | entry
//                                          ; each line is trimmed of Unicode white space, then every
//                                          ; leading U+FEFF is removed (the rest is not trimmed again)
//   comment := "#" any*
//   header  := "[" name "]"               ; name trimmed; may be empty (clears the section)
//   entry   := key "=" value               ; split at the first "="; key and value trimmed
//   key     := [A-Za-z0-9_]+
//   value   := '"' (char | '\"' | '\\' | '\n')* '"'
//
// A full key is "section.key", or the key alone when no section (or an empty one) is current.
// A later entry with the same full key replaces the earlier one. The first malformed line stops
// the parse with "line N: <message>".
//
// Lookups (t, tf) take no lock: each language's map is built once, on first use, and is
// read-only afterwards. Texts handed out by t live until the process ends.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/i18n/language.hpp"
#include "core/util/result.hpp"

namespace vardok::i18n {

using CatalogueEntries = std::vector<std::pair<std::string, std::string>>;

// Parses one catalogue text into its (full key, text) pairs in file order.
[[nodiscard]] Result<CatalogueEntries> parse_catalogue(std::string_view text);

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct Catalogue {
    Language language = Language::en;
    std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> texts;
};

// Builds a catalogue from a text; a malformed text gives an empty map (the error is dropped).
[[nodiscard]] Catalogue build_catalogue(Language language, std::string_view text);

// The text of `key` in `catalogue`, if present. Exact, case-sensitive.
[[nodiscard]] std::optional<std::string_view> catalogue_get(const Catalogue& catalogue, std::string_view key);

// The built catalogue of a language (0..9), parsing its embedded text on first use.
[[nodiscard]] const Catalogue& catalogue_of(Language language);

// The text of `key` in the current language, else in English, else the key itself.
// The view points into a catalogue (valid for the process) or is `key`.
[[nodiscard]] std::string_view t(std::string_view key);

struct TfArg {
    std::string_view name;
    std::string_view value;
};

// t(key) with each "{name}" replaced by its value, argument by argument in the given order.
// A placeholder without an argument stays as it is; there is no escaping of braces.
[[nodiscard]] std::string tf(std::string_view key, std::initializer_list<TfArg> args);
[[nodiscard]] std::string tf(std::string_view key, const std::vector<TfArg>& args);

// The substitution step of tf on an arbitrary text.
[[nodiscard]] std::string substitute(std::string text, const TfArg* args, std::size_t count);

}  // namespace vardok::i18n

namespace vardok {
using i18n::t;
using i18n::tf;
}  // namespace vardok
