#pragma once
// Reaching folders below a restore target by entry components, one name at a time from an open
// folder and never through a link (platform/fs_restore.hpp), with the last folder reached kept
// open: entries of one folder follow each other in archives, so most lookups cost nothing.
//
// A folder stays what it was once it has been opened: restore never deletes a folder, and only
// files and links are replaced, so the kept handle cannot be swapped for something else by later
// entries.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"
#include "platform/fs_restore.hpp"

namespace vardok::archive {

class FolderWalker {
  public:
    explicit FolderWalker(platform::FolderHandle root) : m_root(std::move(root)) {}

    // The folder at `parts` below the root (the root itself for no parts), missing folders created
    // when `create`. A link on the way fails with k_unpack_outside; other failures give the
    // system's text. The folder stays valid until the next call of folder().
    [[nodiscard]] Result<const platform::FolderHandle*> folder(std::span<const std::string_view> parts,
                                                               bool create);

    // The same as an owned handle, leaving the kept one alone (none for the root itself).
    [[nodiscard]] Result<std::optional<platform::FolderHandle>> open_folder(
        std::span<const std::string_view> parts, bool create) const;

    [[nodiscard]] const platform::FolderHandle& root() const { return m_root; }

    // Makes `folder` (a child of the folder at `parts`, just opened or created) the kept one.
    void keep(std::span<const std::string_view> parts, std::string_view child, platform::FolderHandle folder);

  private:
    platform::FolderHandle m_root;
    std::vector<std::string> m_kept_parts;
    std::optional<platform::FolderHandle> m_kept;
};

}  // namespace vardok::archive
