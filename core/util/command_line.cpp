/*
 * Cuts a command line into arguments with one index that moves forward through two stages: the
 * program name, where backslashes are plain, then the rest, where backslashes before a double
 * quote are halved. Text gathers in one buffer that is pushed out at each blank outside quotes,
 * and at the end if an argument is still pending.
 */
#include "core/util/command_line.hpp"

namespace vardok::util {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> out;
    if (line.empty()) {
        return out;
    }
    const std::size_t n = line.size();
    std::size_t i = 0;

    std::string current;
    bool quoted = false;
    for (; i < n; ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && is_blank(c)) {
            break;
        }
        current += c;
    }
    // Pushed even when empty, so a line that starts with a blank has "" as its program name.
    out.push_back(std::move(current));
    current.clear();
    while (i < n && is_blank(line[i])) {
        ++i;
    }

    quoted = false;
    // Becomes true when the line's last character closes a stretch, which keeps a final ""
    // although the buffer is empty.
    bool closed_at_end = false;
    while (i < n) {
        const char c = line[i];
        if (!quoted && is_blank(c)) {
            out.push_back(std::move(current));
            current.clear();
            while (i < n && is_blank(line[i])) {
                ++i;
            }
            continue;
        }
        if (c == '\\') {
            std::size_t end = i;
            while (end < n && line[end] == '\\') {
                ++end;
            }
            const std::size_t count = end - i;
            if (end < n && line[end] == '"') {
                current.append(count / 2, '\\');
                if (count % 2 == 1) {
                    current += '"';
                    // With an odd count the quote is used up here; with an even one the index
                    // stops on it, and the next round opens or closes the stretch.
                    i = end + 1;
                } else {
                    i = end;
                }
            } else {
                current.append(count, '\\');
                i = end;
            }
            continue;
        }
        if (c == '"') {
            if (!quoted) {
                quoted = true;
                ++i;
            } else if (i + 1 < n && line[i + 1] == '"') {
                current += '"';
                i += 2;
            } else {
                quoted = false;
                ++i;
                closed_at_end = i == n;
            }
            continue;
        }
        current += c;
        ++i;
    }
    if (!current.empty() || quoted || closed_at_end) {
        out.push_back(std::move(current));
    }
    return out;
}

}  // namespace vardok::util
