/*
 * Reads the process environment and the machine's name. get_env is the checked reader: a value
 * that is not valid UTF-8 counts as unset, and both ui_languages and host_name read their
 * variables through it. get_env_bytes hands over the raw bytes instead. Nothing is cached, so a
 * call sees the environment as it stands at that moment.
 */
#include "platform/env.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string_view>

#include "core/util/unicode.hpp"

extern char** environ;

namespace vardok::platform {

std::vector<std::string> environment_names() {
    std::vector<std::string> names;
    // `environ` itself can be null, for example after clearenv(), hence the first test; the second
    // finds the null pointer that ends the list.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Cuts at the first "=", so "A=b=c" gives "A"; an entry without "=" is kept whole, because
        // substr accepts npos as a length.
        names.emplace_back(text.substr(0, text.find('=')));
    }
    return names;
}

std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    if (!util::is_valid_utf8(text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> get_env_bytes(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"
std::string strip_locale(std::string name) {
    if (const auto at = name.find('@'); at != std::string::npos) {
        name.erase(at);
    }
    if (const auto dot = name.find('.'); dot != std::string::npos) {
        name.erase(dot);
    }
    return name;
}

// Expects a name already stripped, so that "C.UTF-8" arrives here as "C".
bool names_no_language(const std::string& name) {
    return name.empty() || name == "C" || name == "POSIX";
}

}  // namespace

std::vector<std::string> ui_languages() {
    std::vector<std::string> out;
    if (const auto list = get_env("LANGUAGE")) {
        std::size_t start = 0;
        // For "de:en" (size 5) pieces start at 0 and 3, then start becomes 6 and the loop ends. A
        // trailing ":" gives an empty piece, which is dropped.
        while (start <= list->size()) {
            auto end = list->find(':', start);
            if (end == std::string::npos) {
                end = list->size();
            }
            auto name = strip_locale(list->substr(start, end - start));
            if (!names_no_language(name)) {
                out.push_back(std::move(name));
            }
            start = end + 1;
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = get_env(var);
        if (!value || value->empty()) {
            continue;
        }
        auto name = strip_locale(*value);
        if (!names_no_language(name)) {
            out.push_back(std::move(name));
        }
        // The first non-empty variable decides even when it names no language: LC_ALL=C hides
        // LANG=de_DE.
        break;
    }
    return out;
}

std::string host_name() {
    for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
        if (const auto value = get_env(var)) {
            const auto trimmed = util::trim(*value);
            if (!trimmed.empty()) {
                return std::string(trimmed);
            }
        }
    }
    if (auto name = dns_host_name()) {
        if (util::is_valid_utf8(*name)) {
            const auto trimmed = util::trim(*name);
            if (!trimmed.empty()) {
                return std::string(trimmed);
            }
        }
    }
    return "unknown";
}

std::optional<std::string> dns_host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    // The last byte is withheld from the call and stays zero, so the text is terminated even if
    // the name was cut.
    if (gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
        return std::nullopt;
    }
    return std::string(buffer);
}

}  // namespace vardok::platform
