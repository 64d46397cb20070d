#pragma once
// Restoring a deduplicated snapshot, and the two readers that prove one: verification (every file
// rebuilt from its chunks in memory and hashed) and the restore test (restored into a scratch
// folder and every restored file hashed).
//
// The content of an IndexFile is the concatenation, in list order, of the plain data that
// read_chunk gives for its chunk ids; read_chunk checks each chunk against its id, the whole-file
// SHA-256 is compared by verification and the restore test.
//
// The one-thread forms hold one chunk's data in memory at a time; with workers, each call holds
// at most the chunks that core/repo/chunk_fanout.hpp allows (96 MiB at 8 workers). Each opens its
// own files; they block their caller until every thread they started is joined.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/restore.hpp"
#include "core/util/result.hpp"
#include "core/util/workers.hpp"

namespace vardok::repo {

// The components of an index entry's path when it may be restored: ordinary names only, "/"
// between them ("." between names dropped, empty ones from "//" or a final "/" too). None for a
// path with a root, a leading "." or a ".." component, a NUL, or no name at all: such an entry is
// passed over without a word. ("\" is an ordinary character of a name on Linux.)
[[nodiscard]] std::optional<std::vector<std::string_view>> safe_index_path(std::string_view path);

// Rebuilds the snapshot whose index file is `snapshot` (in its repository folder) below `target`,
// whole or only the entries at or below `sub_path` (normalize_sub_path, entry_in_filter). The
// target and every missing folder are created; existing files are replaced. Links of the index
// are not recreated, folder modes are not applied; a file gets its mtime (negative taken as 0)
// and, when its mode has no owner-write bit (and is not 0), loses its write permission.
//
// Nothing below the target is ever opened through a symbolic link: folders are entered one name at
// a time from the target (a link on the way fails with k_unpack_outside), and a file is created
// anew after whatever had its name is removed, as the archive restore does.
//
// The counts hold the entries of the index that the sub-path let through (folders, files and
// links, unsafe ones too) and the files whose data as written differ in size or SHA-256 from the
// index's record (read_chunk checks each chunk, so this catches an index whose chunk list does
// not make up its file).
//
// Stops at the first error; what was written before stays. Errors: open_repo's and read_index's
// texts; the system's text when a folder cannot be created or a write fails; the destination
// path, ": " and the system's text when a file cannot be created; read_chunk's texts. When it
// stops in the middle of a file's data, `partial` (if given) receives the file's path.
//
// With workers > 1 and enough to restore (fanout_pays), the chunks are read, decoded and checked
// on up to `workers` threads ahead of the calling thread (read_chunks_in_order), which creates,
// writes and finishes the files in index order as the one-thread restore does; the bytes written,
// the metadata, the counts and the first error are the same.
[[nodiscard]] Result<archive::RestoreCounts> restore_from_repo(const std::filesystem::path& snapshot,
                                                               const std::optional<std::string>& passphrase,
                                                               const std::filesystem::path& target,
                                                               const std::optional<std::string>& sub_path,
                                                               std::filesystem::path* partial = nullptr,
                                                               unsigned workers = util::call_workers());

}  // namespace vardok::repo
