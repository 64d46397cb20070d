/*
 * Builds the text of the sample settings file by putting catalogue texts and example paths into
 * the template SAMPLE_CONFIG. sample_config_text collects the arguments in the order of the
 * insertion points and hands them to fill_template, which copies the template once from left to
 * right. The two path texts are built on first use and kept in static strings, so the views of
 * them in the argument array stay valid after the call.
 */
#include "core/config/sample.hpp"

#include "core/i18n/catalogue.hpp"
#include "platform/examples.hpp"

namespace vardok::config {

std::string fill_template(std::string_view text, std::span<const std::string_view> args) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) {
            break;
        }
        out.append(text, pos, open - pos);
        std::size_t end = open + 1;
        std::size_t index = 0;
        bool fits = true;
        // On "{12}" the index grows from 1 to 12 and `end` stops at the closing brace.
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            // Guard the arithmetic: a number that large names no argument anyway.
            if (index > args.size()) {
                fits = false;
            } else {
                index = index * 10 + static_cast<std::size_t>(text[end] - '0');
            }
            ++end;
        }
        // At least one digit is needed, so "{}" is not taken for {0}.
        if (end > open + 1 && end < text.size() && text[end] == '}' && fits && index < args.size()) {
            out += args[index];
            pos = end + 1;
        } else {
            // Only the brace is copied and the search resumes right behind it: with "x" as the
            // only argument, "{{0}" becomes "{x".
            out += '{';
            pos = open + 1;
        }
    }
    out.append(text, pos);
    return out;
}

std::string_view sample_sources_text() {
    static const std::string text = [] {
        std::string list = "[";
        for (const std::string_view source : platform::example_paths().sources) {
            // A size above 1 means that a source already follows the bracket; without sources the
            // result is "[]".
            if (list.size() > 1) {
                list += ", ";
            }
            list += '\'';
            list += source;
            list += '\'';
        }
        return list + "]";
    }();
    return text;
}

std::string_view sample_destination_text() {
    static const std::string text = "'" + std::string(platform::example_paths().destination) + "'";
    return text;
}

std::array<std::string_view, k_sample_argument_count> sample_config_arguments() {
    // The position here is the number in the template. With an entry left out the array still
    // compiles, but the later texts move down one number and the last view is empty.
    return {
        t("sample.title"),
        t("sample.intro"),
        t("sample.language"),
        t("sample.low_priority"),
        t("sample.notify_on"),
        t("sample.api"),
        sample_sources_text(),
        sample_destination_text(),
        t("sample.schedule"),
        t("sample.keep"),
        t("sample.max_age"),
        t("sample.compression"),
        t("sample.level"),
        t("sample.long_distance"),
        t("sample.mode"),
        t("sample.full_every"),
        t("sample.change_detection"),
        t("sample.encryption"),
        t("sample.vss"),
        t("sample.read_limit"),
        t("sample.restore_test"),
        t("sample.stale"),
        t("sample.prune_before"),
        t("sample.verify"),
        t("sample.catch_up"),
        t("sample.pre"),
        t("sample.post"),
        t("sample.snapshot"),
        t("sample.remote"),
    };
}

std::string sample_config_text() {
    const auto args = sample_config_arguments();
    return fill_template(SAMPLE_CONFIG, args);
}

}  // namespace vardok::config
