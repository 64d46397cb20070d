#pragma once
// The snapshot index: the one file of a deduplicated snapshot. It lists every folder, file and
// link of the snapshot, the chunks that make up each file, and carries the snapshot's manifest.
//
// The file lies in the job folder (the repository folder), named like every snapshot
// ("<job>-<YYYYMMDD>-<HHMMSS>.snap", ".enc" added in an encrypted repository). Its bytes are one
// chunk container (core/repo/chunk.hpp) of the index JSON, compressed and encrypted with the
// repository's settings; it is not part of the chunk store and has no chunk id. It is written once
// with write_file_atomic and never changed.
//
// JSON, compact (no white space), members in this order:
//
//   Index     = { "manifest": Manifest, "files": [IndexFile, ...], "dirs": [IndexDir, ...],
//                 "links": [IndexLink, ...], "new_chunks": u64 (opt: 0) }
//   IndexFile = { "path": string, "size": u64, "mtime": i64, "mode": u32 (opt: 0),
//                 "sha256": string, "chunks": [chunk id, ...],
//                 "changed": true (written only when true; opt: false) }
//   IndexDir  = { "path": string, "mode": u32 (opt: 0) }
//   IndexLink = { "path": string, "target": string }
//
// Manifest is the compact form of core/archive/manifest.hpp, read by its rules. A chunk id is a
// string of 64 lower-case hexadecimal digits; any other text is an error, so that an index can
// never name a file outside the chunk store. Reading: members in any order, unknown members
// skipped with their values, a member given twice, a missing required member, a wrong type, an
// integer outside its field's range and text after the document are errors naming the member or
// the record ("struct Index", "struct IndexFile", "struct IndexDir", "struct IndexLink") with
// " at line L column C".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/manifest.hpp"
#include "core/repo/repo.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/result.hpp"

namespace vardok::repo {

// Modes of files and folders: read-only, and everything else.
inline constexpr std::uint32_t k_mode_read_only = 292;  // 0444
inline constexpr std::uint32_t k_mode_writable = 420;   // 0644

// One regular file. Its content is the concatenation of its chunks' plain data in list order.
struct IndexFile {
    std::string path;        // source folder name, "/", the path below the source with "/"
    std::uint64_t size = 0;  // bytes stored, which are the bytes read at backup
    std::int64_t mtime = 0;  // whole seconds since 1970-01-01 UTC; earlier times are 0
    std::uint32_t mode = 0;  // k_mode_read_only or k_mode_writable; 0 when the index had none
    std::string sha256;      // 64 lower-case hexadecimal digits of the whole content
    std::vector<ChunkId> chunks;
    bool changed = false;  // the file changed while it was read

    friend bool operator==(const IndexFile&, const IndexFile&) = default;
};

// One folder; a source's top folder is the source's folder name alone.
struct IndexDir {
    std::string path;
    std::uint32_t mode = 0;

    friend bool operator==(const IndexDir&, const IndexDir&) = default;
};

// One symbolic link or junction.
struct IndexLink {
    std::string path;
    std::string target;  // as the system reports it, invalid UTF-8 replaced by U+FFFD

    friend bool operator==(const IndexLink&, const IndexLink&) = default;
};

// The whole index. Owns all its texts and lists.
struct Index {
    archive::Manifest manifest;
    std::vector<IndexFile> files;  // in the order the backup met them
    std::vector<IndexDir> dirs;    // each source's top folder first among that source's folders
    std::vector<IndexLink> links;
    std::uint64_t new_chunks = 0;  // chunk files this backup added

    friend bool operator==(const Index&, const Index&) = default;
};

// The compact JSON form, appended to `out`. The strings must be valid UTF-8 (the writer replaces
// each malformed byte with U+FFFD).
void index_to_json(const Index& index, std::string& out);

// One whole document. Failure: the JSON reader's message with its position.
[[nodiscard]] Result<Index> index_from_json(std::string_view text);

void json_write(util::JsonWriter& w, const IndexFile& file);
void json_write(util::JsonWriter& w, const IndexDir& dir);
void json_write(util::JsonWriter& w, const IndexLink& link);
void json_write(util::JsonWriter& w, const Index& index);
[[nodiscard]] Status json_read(util::JsonReader& reader, IndexFile& out);
[[nodiscard]] Status json_read(util::JsonReader& reader, IndexDir& out);
[[nodiscard]] Status json_read(util::JsonReader& reader, IndexLink& out);
[[nodiscard]] Status json_read(util::JsonReader& reader, Index& out);

// The largest index file read_index accepts: the container of the largest index JSON that
// encode_chunk writes, with room for the compressor's worst case.
inline constexpr std::size_t k_index_file_max = k_index_max_size + k_index_max_size / 64 + 65'536;

// Reads the index file at `path` with the keys of `repo`, the open repository of the folder that
// holds it. Failures: "<path>: <system text>" when the file cannot be read; decode_chunk's texts
// (wrong key, damaged data; crypto.corrupt as well for a file larger than k_index_file_max);
// archive.corrupt with the JSON reader's message when the JSON breaks a reading rule.
[[nodiscard]] Result<Index> read_index(const Repo& repo, const std::filesystem::path& path);

// Opens the repository of the snapshot's folder for reading (its parent folder, the current folder
// when the path has none) with `passphrase`, reads the index and releases the repository again.
// Failures: open_repo's texts unchanged (before the index file is touched), then read_index's.
[[nodiscard]] Result<Index> open_index(const std::filesystem::path& path,
                                       const std::optional<std::string>& passphrase);

// Releases everything the index holds; `index` is left empty.
void drop_index(Index& index) noexcept;

}  // namespace vardok::repo
