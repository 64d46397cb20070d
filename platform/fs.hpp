#pragma once
// File-system metadata, folder listings and links, as the backup walk needs them.
//
// Error texts are the system's own text followed by " (os error N)" (os_error_text), without the
// path; callers that name the path in a message add it themselves.
//
// Linux: a path splits only at "/" ("\" is an ordinary name character); the read-only attribute is
// a mode without any write permission bit; links are symbolic links (there are no junctions).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/result.hpp"

namespace vardok::platform {

enum class FileKind : std::uint8_t {
    file,     // a regular file
    folder,   // a directory
    symlink,  // a symbolic link (Windows: any reparse point that is a name surrogate)
    special,  // a FIFO, socket or device file: nothing an archive can hold
};

struct FileInfo {
    FileKind kind = FileKind::file;
    std::uint64_t size = 0;  // bytes; meaningful for files only
    std::int64_t mtime = 0;  // last write, whole seconds since 1970-01-01 UTC (may be negative)
    bool read_only = false;  // the read-only attribute
};

// Metadata of `path`; of the link itself when `follow_links` is false and the path is a link.
[[nodiscard]] Result<FileInfo> file_info(const std::filesystem::path& path, bool follow_links);

// The target of the symbolic link at `path`, as the system stores it (bytes, not checked for UTF-8).
[[nodiscard]] Result<std::string> read_link(const std::filesystem::path& path);

// One name of a folder listing, with its kind when the listing tells it without a further query
// (none: ask file_info without following links).
struct FolderEntry {
    std::string name;
    std::optional<FileKind> kind;
};

// The names of the folder at `path` in the order in which the system lists them (never sorted),
// without "." and "..". The folder is read at once and closed again, so a deep walk holds no open
// folder per level.
[[nodiscard]] Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path);

// Creates the folder at `path` with its missing parents and lets only its owner enter, list and
// change it (Linux: mode 0700; the parents get the usual rights). A folder already there is given
// those rights too. Failure: the system's text, without the path.
[[nodiscard]] Status ensure_owner_only_folder(const std::filesystem::path& path);

}  // namespace vardok::platform
