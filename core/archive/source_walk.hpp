#pragma once
// The sources of a backup as the archive writer and the deduplicating backup see them: naming a
// source's top folder, the text form of paths inside a snapshot, the folder walk, and the rule that
// keeps a job's own folder out of its backups.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.hpp"

namespace vardok::archive {

// One source of a run.
struct BackupSource {
    // The source exactly as the job names it: it names the source in messages, skipped records and
    // the manifest.
    std::string path;
    // Where its content is read: `path` itself, or the same place inside a snapshot of the run.
    std::filesystem::path read_path;
};

// The path's normal components (no root, no ".", no "..", no empty ones) joined with "/", each
// byte that is not part of valid UTF-8 replaced by U+FFFD. On Linux only "/" separates components.
[[nodiscard]] std::string entry_path_text(const std::filesystem::path& path);

// The whole path as text for messages and records, invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// The top folder of source `index` inside a snapshot: the index, "-", and the last normal component
// of `source_path` with every character that is neither a Unicode letter or digit nor one of "._-"
// replaced by "_" ("root" when there is no such component). "/srv/Web Sites/" as source 0 gives
// "0-Web_Sites"; "/" as source 2 gives "2-root".
[[nodiscard]] std::string source_folder_name(std::size_t index, std::string_view source_path);

// The job's own folder relative to a source folder, when it lies at or below the source (both
// canonical: absolute, links resolved); none otherwise. Equal folders give the empty path.
[[nodiscard]] std::optional<std::filesystem::path> job_folder_below(
    const std::optional<std::filesystem::path>& canonical_job_folder, const std::filesystem::path& source);

// One item of a walk.
struct WalkItem {
    std::filesystem::path path;      // the root joined with `relative`
    std::filesystem::path relative;  // below the root; empty for the root itself
    // The root: what it is after following a link. Every other item: as listed, links not followed.
    platform::FileKind kind = platform::FileKind::file;

    [[nodiscard]] bool is_root() const { return relative.empty(); }
};

// An item that the walk could not read (a folder that cannot be listed, a name whose metadata
// cannot be read).
struct WalkError {
    std::filesystem::path path;  // the path concerned; empty when none
    std::string text;            // "IO error for operation on <path>: <system text>"
};

using WalkStep = std::expected<WalkItem, WalkError>;

// A depth-first walk of a folder that does not sort: each folder is yielded before its contents,
// the names of one folder in the order in which the system lists them. A link at the root is
// followed; links below it are yielded as links and never entered, so the walk cannot loop.
// It streams: one folder's names are held per level of depth, never a whole tree.
// Not synchronised: one thread at a time.
class DirectoryWalker {
  public:
    explicit DirectoryWalker(std::filesystem::path root) : m_root(std::move(root)) {}

    // The next item or error; none when the walk is complete. A folder returned here is entered on
    // the next call unless skip_folder() comes first.
    [[nodiscard]] std::optional<WalkStep> next();

    // Leaves out the contents of the folder that the last call of next() returned.
    void skip_folder() { m_enter.reset(); }

  private:
    struct Level {
        std::filesystem::path path;
        std::filesystem::path relative;
        std::vector<platform::FolderEntry> entries;
        std::size_t next = 0;
    };

    std::filesystem::path m_root;
    bool m_started = false;
    std::optional<WalkItem> m_enter;  // the folder to enter on the next call
    std::vector<Level> m_levels;
};

}  // namespace vardok::archive
