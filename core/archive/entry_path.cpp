/*
 * Splits entry names into the components that count and joins them again as the common text form.
 * Both public functions share one splitting loop, so unpacking and name comparison agree on what a
 * component is.
 */
#include "core/archive/entry_path.hpp"

#include "core/util/unicode.hpp"

namespace vardok::archive {

namespace fs = std::filesystem;

namespace {

constexpr bool k_backslash_separates = fs::path::preferred_separator == '\\';

bool is_separator(char c) {
    return c == '/' || (k_backslash_separates && c == '\\');
}

void append_text(std::string& out, std::string_view bytes) {
    if (util::is_valid_utf8(bytes)) {
        out.append(bytes);
        return;
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // decode_utf8 moves `pos` forward itself; the loop relies on that to end.
        util::append_utf8(out, util::decode_utf8(bytes, pos));
    }
}

// A drive prefix ("C:") as the first component of a name written on Windows.
bool is_drive(std::string_view part) {
    return k_backslash_separates && part.size() == 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

}  // namespace

EntryComponents entry_components(std::string_view name) {
    EntryComponents out;
    std::size_t pos = 0;
    bool first = true;
    // Runs once more at `pos == name.size()`, which yields an empty last part for "" or "a/" that
    // is dropped below.
    while (pos <= name.size()) {
        std::size_t end = pos;
        while (end < name.size() && !is_separator(name[end])) {
            ++end;
        }
        const std::string_view part = name.substr(pos, end - pos);
        if (part == "..") {
            // Recorded, not resolved: "a/../b" gives the parts a and b with the flag set.
            out.has_parent_ref = true;
        } else if (!part.empty() && part != "." && !(first && is_drive(part))) {
            out.parts.push_back(part);
        }
        first = false;
        pos = end + 1;
    }
    return out;
}

std::string entry_name_text(std::string_view name) {
    std::string text;
    // The parent flag is dropped here; code that must refuse ".." needs entry_components.
    for (const std::string_view part : entry_components(name).parts) {
        if (!text.empty()) {
            text.push_back('/');
        }
        append_text(text, part);
    }
    return text;
}

}  // namespace vardok::archive
