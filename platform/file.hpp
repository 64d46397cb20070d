#pragma once
// Open files as plain byte streams: the one place where the system's file handles are touched.
//
// Error texts are the system's own text followed by " (os error N)" (os_error_text); callers that
// name the file in a message prefix the path themselves.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "core/util/result.hpp"
#include "platform/fs.hpp"

namespace vardok::platform {

class FolderHandle;

// One open file. Move-only; the handle is closed when the object is destroyed (a close error is
// ignored: data that must be durable is made so with sync() before).
// Not synchronised: one thread at a time.
class File {
  public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading. On Windows the file stays open to other readers, writers
    // and deleters, so a backup never blocks the programs that own the file.
    [[nodiscard]] static Result<File> open_read(const std::filesystem::path& path);

    // Opens a file that is to be backed up: for reading, without waiting (opening a FIFO never
    // blocks), and without following a final symbolic link unless `follow_final_link` (a link then
    // fails with the system's text), so that an item swapped for a link after it was listed is not
    // followed. Then looks at what was opened: a regular file comes back open with its metadata; a
    // FIFO, socket or device holds nothing to back up and gives none (it is closed unread); a folder
    // fails with the system's "is a directory" text.
    [[nodiscard]] static Result<std::optional<std::pair<File, FileInfo>>> open_regular(
        const std::filesystem::path& path, bool follow_final_link);

    // Creates a file for writing, or truncates it when it exists.
    [[nodiscard]] static Result<File> create(const std::filesystem::path& path);

    [[nodiscard]] bool is_open() const { return m_handle >= 0; }

    // Metadata of the open file.
    [[nodiscard]] Result<FileInfo> info() const;

    // Reads up to out.size() bytes; 0 means end of data. A read interrupted by a signal is repeated,
    // and a broken pipe (how a pipe whose writer has gone reports its end on some systems) counts as
    // end of data.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out);

    // Reads up to out.size() bytes starting at byte `offset` of the file, without moving the
    // position that read() uses; 0 means `offset` is at or past the end. Interrupted reads are
    // repeated.
    [[nodiscard]] Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out);

    // Writes all of `data`, repeating short and interrupted writes.
    [[nodiscard]] Status write_all(std::span<const std::uint8_t> data);

    // Gives the file the access rights of the file at `model`, so that a replacement written beside
    // a file keeps who may read and change it. Linux: the permission bits, then the owner and group
    // (a change of owner that the process may not make, as a user other than root, is skipped). A
    // model that does not exist leaves the rights as they are. Failure: the system's text.
    [[nodiscard]] Status copy_access_from(const std::filesystem::path& model);

    // Lets only the file's owner read and write it (Linux: mode 0600), for files that hold
    // secrets. Failure: the system's text.
    [[nodiscard]] Status restrict_to_owner();

    // Asks the system to write the file's data through to stable storage.
    [[nodiscard]] Status sync();

    // Sets the last-write and last-access times to `seconds` since 1970-01-01 UTC.
    [[nodiscard]] Status set_times(std::int64_t seconds);

    // Sets the last-write time alone to `seconds` since 1970-01-01 UTC; the other times stay.
    [[nodiscard]] Status set_write_time(std::int64_t seconds);

    // Makes the file read-only: no write permission for anyone (Windows: the read-only attribute).
    // The open handle keeps writing.
    [[nodiscard]] Status clear_write_permission();

  private:
    friend class FolderHandle;  // opens files relative to a folder handle

    explicit File(int handle) : m_handle(handle) {}
    void close() noexcept;

    int m_handle = -1;
};

// Moves the file at `from` to `to` in one step, replacing a file already at `to`; readers of `to`
// see either the old or the new file. Both must lie on the same volume.
[[nodiscard]] Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes the folder's entries (names created, renamed or removed in it) durable. A file system that
// cannot sync folders (some network and FUSE file systems refuse) counts as success: there is
// nothing more that can be done there.
[[nodiscard]] Status sync_folder(const std::filesystem::path& folder);

// Makes everything written so far to the volume that holds `path` (a file or folder on it)
// durable at once: the data of files, new names and renames. For a writer of many new files (the
// chunks of a backup), one flush of the volume instead of one per file and folder.
// Linux: syncfs, which flushes other writers' data on that file system too.
[[nodiscard]] Status sync_volume(const std::filesystem::path& path);

}  // namespace vardok::platform
