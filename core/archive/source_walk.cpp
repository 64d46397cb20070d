/*
 * Turns paths into the text forms used in a snapshot and walks a source folder one item per call.
 * The walk keeps a stack of folder levels instead of recursing: next() returns a folder, remembers
 * it in m_enter and lists it only on the following call, which leaves skip_folder() the time in
 * between to drop it. A failure is returned as a step of its own, and the call after it goes on
 * with whatever is left.
 */
#include "core/archive/source_walk.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/util/unicode.hpp"

namespace vardok::archive {
namespace fs = std::filesystem;

namespace {

// Text that is valid as a whole is appended in one piece; otherwise it is decoded and re-encoded
// one character at a time. The loop ends because decode_utf8 moves pos forward.
void append_lossy(std::string& out, std::string_view bytes) {
    if (util::is_valid_utf8(bytes)) {
        out.append(bytes);
        return;
    }
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        util::append_utf8(out, util::decode_utf8(bytes, pos));
    }
}

// Iterating "/srv/" yields "/", "srv" and an empty component for the trailing separator; only
// "srv" passes.
bool is_normal_component(const fs::path& component) {
    const std::string& text = component.native();
    return !text.empty() && text != "." && text != ".." && !component.has_root_directory() &&
           !component.has_root_name();
}

std::string io_error_text(const fs::path& path, std::string_view system_text) {
    return fmt::format("IO error for operation on {}: {}", path_text(path), system_text);
}

}  // namespace

std::string entry_path_text(const fs::path& path) {
    std::string out;
    if constexpr (fs::path::preferred_separator == '/') {
        // Here "/" is the only separator and there are no root names: split the bytes directly
        // rather than build a path object per component (this runs once per file).
        const std::string_view text = path.native();
        std::size_t pos = 0;
        // "/srv/./web/" splits into "", "srv", ".", "web" and "", which gives "srv/web". The last
        // part ends at text.size(), so pos becomes one more than that and the loop stops.
        while (pos <= text.size()) {
            std::size_t end = text.find('/', pos);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            const std::string_view part = text.substr(pos, end - pos);
            if (!part.empty() && part != "." && part != "..") {
                if (!out.empty()) {
                    out.push_back('/');
                }
                append_lossy(out, part);
            }
            pos = end + 1;
        }
        return out;
    }
    for (const fs::path& component : path) {
        if (!is_normal_component(component)) {
            continue;
        }
        if (!out.empty()) {
            out.push_back('/');
        }
        append_lossy(out, component.native());
    }
    return out;
}

std::string path_text(const fs::path& path) {
    std::string out;
    append_lossy(out, path.native());
    return out;
}

// Each normal component overwrites the one before, so the last one wins even when the path ends in
// a separator. The index keeps sources with equal last names apart: "/a/web" and "/b/web" as 0 and
// 1 become "0-web" and "1-web".
std::string source_folder_name(std::size_t index, std::string_view source_path) {
    std::string last;
    for (const fs::path& component : fs::path(source_path)) {
        if (is_normal_component(component)) {
            last = component.native();
        }
    }
    std::string name = std::to_string(index) + "-";
    if (last.empty()) {
        name += "root";
        return name;
    }
    std::size_t pos = 0;
    while (pos < last.size()) {
        const std::size_t start = pos;
        // A byte that is not valid UTF-8 decodes as U+FFFD, which is no letter: it becomes "_".
        const char32_t c = util::decode_utf8(last, pos);
        if (util::is_alphanumeric(c) || c == U'.' || c == U'_' || c == U'-') {
            // The original bytes from start to pos are copied, so a letter of several bytes stays
            // whole. A refused character gives a single "_" however many bytes it has.
            name.append(last, start, pos - start);
        } else {
            name.push_back('_');
        }
    }
    return name;
}

// Compares whole components, so "/srv/web-2" is not taken to be below "/srv/web". For the job
// folder "/srv/backup/web" and the source "/srv", "/" and "srv" match and "backup/web" is left
// over. A source that cannot be resolved gives none.
std::optional<fs::path> job_folder_below(const std::optional<fs::path>& canonical_job_folder,
                                         const fs::path& source) {
    if (!canonical_job_folder) {
        return std::nullopt;
    }
    std::error_code ec;
    const fs::path canonical_source = fs::canonical(source, ec);
    if (ec) {
        return std::nullopt;
    }
    auto job = canonical_job_folder->begin();
    const auto job_end = canonical_job_folder->end();
    for (const fs::path& component : canonical_source) {
        if (component.empty()) {
            continue;  // a trailing separator
        }
        // The end test comes first because the end iterator must not be dereferenced. Reaching it
        // here means that the source lies deeper than the job folder.
        if (job == job_end || *job != component) {
            return std::nullopt;
        }
        ++job;
    }
    fs::path relative;
    for (; job != job_end; ++job) {
        // Appending an empty component would leave a trailing separator on the result.
        if (!job->empty()) {
            relative /= *job;
        }
    }
    return relative;
}

std::optional<WalkStep> DirectoryWalker::next() {
    if (!m_started) {
        // Set before the root is queried, so a root that cannot be read is reported once and the
        // next call ends the walk.
        m_started = true;
        auto info = platform::file_info(m_root, true);
        if (!info) {
            return WalkStep(std::unexpect, WalkError{m_root, io_error_text(m_root, info.error())});
        }
        WalkItem root{.path = m_root, .relative = {}, .kind = info->kind};
        if (root.kind == platform::FileKind::folder) {
            m_enter = root;
        }
        return root;
    }
    if (m_enter) {
        WalkItem folder = std::move(*m_enter);
        // Cleared before the listing, so a folder that cannot be listed is reported once and the
        // walk goes on with its siblings.
        m_enter.reset();
        auto entries = platform::list_folder(folder.path);
        if (!entries) {
            return WalkStep(std::unexpect,
                            WalkError{folder.path, io_error_text(folder.path, entries.error())});
        }
        m_levels.push_back(Level{.path = std::move(folder.path),
                                 .relative = std::move(folder.relative),
                                 .entries = std::move(*entries),
                                 .next = 0});
    }
    while (!m_levels.empty()) {
        Level& level = m_levels.back();
        // A finished level is dropped and its parent continues; the loop climbs several levels in
        // one call when their folders are all used up.
        if (level.next == level.entries.size()) {
            m_levels.pop_back();
            continue;
        }
        // The position advances before anything can fail, so an unreadable entry is not tried
        // again.
        platform::FolderEntry& entry = level.entries[level.next++];
        WalkItem item{.path = level.path / entry.name, .relative = level.relative / entry.name, .kind = {}};
        if (entry.kind) {
            item.kind = *entry.kind;
        } else {
            // The listing did not tell the kind, so it is queried here without following links, as
            // the rule for items below the root demands.
            auto info = platform::file_info(item.path, false);
            if (!info) {
                return WalkStep(std::unexpect, WalkError{item.path, io_error_text(item.path, info.error())});
            }
            item.kind = info->kind;
        }
        if (item.kind == platform::FileKind::folder) {
            m_enter = item;
        }
        return item;
    }
    return std::nullopt;
}

}  // namespace vardok::archive
