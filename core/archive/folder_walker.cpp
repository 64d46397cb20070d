/*
 * Walks from the root handle to a folder one component at a time and remembers the last one
 * reached. folder() answers from that kept handle when it can and otherwise goes through
 * open_folder(); keep() lets a caller store a folder it has opened itself.
 */
#include "core/archive/folder_walker.hpp"

#include <algorithm>

#include "core/archive/restore.hpp"

namespace vardok::archive {

Result<std::optional<platform::FolderHandle>> FolderWalker::open_folder(
    std::span<const std::string_view> parts, bool create) const {
    if (parts.empty()) {
        return std::optional<platform::FolderHandle>();
    }
    std::optional<platform::FolderHandle> current;
    for (const std::string_view part : parts) {
        // `from` may refer to `current`, so `current` is replaced after enter() has finished with
        // it.
        const platform::FolderHandle& from = current ? *current : m_root;
        auto child = from.enter(part, create);
        if (!child) {
            return fail(std::move(child).error());
        }
        if (child->is_link) {
            return fail(std::string(k_unpack_outside));
        }
        current = std::move(child->folder);
    }
    return current;
}

Result<const platform::FolderHandle*> FolderWalker::folder(std::span<const std::string_view> parts,
                                                           bool create) {
    if (parts.empty()) {
        return &m_root;
    }
    // The lengths are compared too, so a kept a/b does not answer for a.
    if (m_kept && std::equal(parts.begin(), parts.end(), m_kept_parts.begin(), m_kept_parts.end())) {
        return &*m_kept;
    }
    auto opened = open_folder(parts, create);
    if (!opened) {
        return fail(std::move(opened).error());
    }
    // Replaced after success, so a failed lookup leaves the earlier folder kept. The names are
    // copied because `parts` holds views.
    m_kept = std::move(*opened);
    m_kept_parts.assign(parts.begin(), parts.end());
    return &*m_kept;
}

void FolderWalker::keep(std::span<const std::string_view> parts, std::string_view child,
                        platform::FolderHandle folder) {
    m_kept_parts.assign(parts.begin(), parts.end());
    m_kept_parts.emplace_back(child);
    m_kept = std::move(folder);
}

}  // namespace vardok::archive
