#pragma once
// Creating files, folders and links below a folder without ever following a link: the file-system
// side of restoring a backup, where names come from an archive that may have been crafted.
//
// Everything below the folder given to FolderHandle::open is reached one name at a time from an
// open folder handle, so a link met on the way (planted by an earlier entry, or by anyone) is never
// gone through: entering it reports `is_link`, creating over it replaces the link itself.
//
// Names are single components: not empty, no "/" (nor "\" on Windows), no NUL, not "." or "..";
// others fail with the system's "invalid argument" text. Error texts are os_error_text.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/util/result.hpp"
#include "platform/file.hpp"

namespace vardok::platform {

struct FolderChild;

// One open folder. Move-only; closed when destroyed. Not synchronised.
class FolderHandle {
  public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens an existing folder. Links in `path` are followed: it is the caller's chosen place.
    [[nodiscard]] static Result<FolderHandle> open(const std::filesystem::path& path);

    // Opens the folder `name` inside this one. When nothing has that name: with `create` a folder
    // is created (mode 0777 less the umask) and opened, else the system's "not found" error.
    // Something else than a folder or a link: the system's error ("not a directory").
    [[nodiscard]] Result<FolderChild> enter(std::string_view name, bool create) const;

    // Creates the regular file `name` (mode 0666 less the umask) for writing. Never opens what is
    // there: an existing file or link of that name is deleted first; a folder stays and is an error.
    [[nodiscard]] Result<File> create_file(std::string_view name) const;

    // Opens `name` for reading when it is a regular file; a link is not followed (an error), and
    // anything else (a folder, a pipe, a device) is refused without waiting on it.
    [[nodiscard]] Result<File> open_file(std::string_view name) const;

    // Creates the symbolic link `name` with the text `target`, replacing a file or link of that name.
    [[nodiscard]] Status create_symlink(std::string_view name, std::string_view target) const;

    // Creates `name` as a hard link to `source_name` in `source_folder`, replacing a file or link of
    // that name. A source that is a link gets linked itself, not its target.
    [[nodiscard]] Status create_hard_link(std::string_view name, const FolderHandle& source_folder,
                                          std::string_view source_name) const;

    // Makes this folder read-only: no write permission for anyone (Windows: the read-only attribute).
    [[nodiscard]] Status clear_write_permission() const;

  private:
    explicit FolderHandle(int handle) : m_handle(handle) {}
    void close() noexcept;

    int m_handle = -1;
};

// What FolderHandle::enter found.
struct FolderChild {
    std::optional<FolderHandle> folder;  // set when the name is a folder (or was created as one)
    bool is_link = false;                // the name is a symbolic link (never followed)
};

// Creates `path` and all missing parents; an existing folder is fine.
[[nodiscard]] Status create_folders(const std::filesystem::path& path);

// Removes `path` with everything in it, links removed and never followed. Folders without write
// permission (a restored read-only folder) get it back first, so that their contents can go.
// Goes on past failures and returns the first one; a missing `path` is the "not found" error.
[[nodiscard]] Status remove_tree(const std::filesystem::path& path);

}  // namespace vardok::platform
