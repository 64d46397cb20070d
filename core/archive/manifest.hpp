#pragma once
// The manifest: the description of one snapshot (who made it, where, when, of which kind and against
// which base, with which compression, from which sources, every file with its size, SHA-256 and
// modification time, every item that could not be backed up, and two byte totals).
//
// One manifest lives in up to four places:
//
//   file                                  place                                  form      content
//   archive entry .vardok/manifest.json   last entry of the tar archive           indented  complete
//   index member "manifest"               inside a deduplicated snapshot's index  compact   complete
//   <stem>.manifest.json (sidecar)        beside the snapshot in the job folder   indented  complete, or
//                                                                                           reduced when
//                                                                                           encrypted
//   <stem>.manifest.json (state copy)     <state>/manifests/<job>/                compact   complete
//
// where <stem> is snapshot_stem of the snapshot's file name. The reduced sidecar of an encrypted
// snapshot has empty `sources`, `files` and `skipped` and `files_omitted` true, so that the job folder
// never shows the file list of an encrypted backup in clear; the state copy keeps the full list.
//
// JSON layout, members in this order (the reader takes any order; "opt" members may be absent and then
// take the value shown):
//
//   Manifest  = { "format": u32, "app_version": string, "job": string, "host": string,
//                 "created": string, "kind": "full"|"diff"|"dedup", "base": string|null (opt: null),
//                 "codec": "zstd"|"gzip"|"none", "encrypted": bool (opt: false),
//                 "sources": [[string, string], ...], "files": [FileEntry, ...],
//                 "skipped": [Skipped, ...], "total_bytes": u64, "stored_bytes": u64 (opt: 0),
//                 "files_omitted": bool (opt: false) }
//   FileEntry = { "path": string, "size": u64, "sha256": string, "mtime": i64 (opt: 0),
//                 "in_base": true (written only when true), "changed": true (written only when true) }
//   Skipped   = { "path": string, "reason": string }
//
// Compact form: no white space at all. Indented form: two spaces per level, ": " after keys, no line
// break after the final "}". Reading: unknown keys are skipped with their values, a key given twice is
// "duplicate field `key`", the first absent required key (in the order above) is "missing field `key`",
// only white space may follow the document ("trailing characters"); every message ends with
// " at line L column C". `format` is not examined.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/archive/codec.hpp"
#include "core/archive/snapshot.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

inline constexpr std::uint32_t k_manifest_format = 2;
inline constexpr std::string_view k_app_version = "0.1.0";

// One file of a snapshot.
struct FileEntry {
    std::string path;  // source folder name, "/", path below the source with "/" between components
    std::uint64_t size = 0;
    std::string sha256;      // 64 lowercase hexadecimal digits
    std::int64_t mtime = 0;  // whole seconds since 1970-01-01 UTC; earlier times are 0
    bool in_base = false;    // differential: unchanged, its content lies in the base snapshot
    bool changed = false;    // the file changed while it was read

    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// One source item that could not be backed up.
struct Skipped {
    std::string path;    // empty when the failure names no path
    std::string reason;  // the system's or the directory walker's text, untranslated

    friend bool operator==(const Skipped&, const Skipped&) = default;
};

struct Manifest {
    std::uint32_t format = k_manifest_format;
    std::string app_version{k_app_version};
    std::string job;
    std::string host;
    // RFC 3339 with the local offset, +00:00 rather than Z: util::format_rfc3339(time,
    // util::ZeroOffset::numeric). Kept as read; nothing parses it.
    std::string created;
    BackupKind kind = BackupKind::full;
    std::optional<std::string> base;  // differential: the base snapshot's file name
    Codec codec = Codec::none;
    bool encrypted = false;
    // Per source, in the job's order: its folder name inside the snapshot, then its path as configured.
    std::vector<std::pair<std::string, std::string>> sources;
    std::vector<FileEntry> files;
    std::vector<Skipped> skipped;
    std::uint64_t total_bytes = 0;
    std::uint64_t stored_bytes = 0;
    bool files_omitted = false;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The JSON word of a kind or codec: "full", "diff", "dedup"; "zstd", "gzip", "none".
[[nodiscard]] std::string_view kind_word(BackupKind kind);
[[nodiscard]] std::string_view codec_word(Codec codec);

// Appends the kind's word as a JSON string ("full").
void write_kind_json(BackupKind kind, std::string& out);

// Reads a BackupKind: the string "full", "diff" or "dedup" (exact case), or an object whose only member
// has one of these words as key and null as value.
[[nodiscard]] Result<BackupKind> read_backup_kind(util::JsonReader& reader);

// Appends the compact form.
void manifest_to_json(const Manifest& manifest, std::string& out);

// The indented form. Fails only should the JSON writer report an error.
[[nodiscard]] Result<std::string> manifest_to_pretty_json(const Manifest& manifest);

// One whole document. Failure: the JSON reader's message and position.
[[nodiscard]] Result<Manifest> manifest_from_json(std::string_view text);

// A deep copy of every field.
[[nodiscard]] Manifest clone_manifest(const Manifest& manifest);

// The copy to write as a snapshot's sidecar: for an encrypted snapshot, sources, files and skipped
// emptied and files_omitted set, every other field kept; otherwise the whole manifest.
[[nodiscard]] Manifest sidecar_manifest(const Manifest& manifest);

// <folder of the snapshot>/<snapshot_stem of its name>.manifest.json
[[nodiscard]] std::filesystem::path sidecar_manifest_path(const SnapshotFile& snapshot);

// Writes the snapshot's sidecar (sidecar_manifest of `manifest`, in the indented form) durably:
// into the temporary sibling <stem>.manifest.tmp, flushed and renamed over the sidecar, then the
// folder flushed; so a kill or a power loss leaves the old state or the complete file, never a
// part of it. Failure: "<sidecar path>: <system error>" (the temporary is removed again), or the
// serializer's text.
[[nodiscard]] Status write_sidecar_manifest(const SnapshotFile& snapshot, const Manifest& manifest);

// Reads and parses the snapshot's sidecar. Failure: the system's error text when it cannot be read,
// the JSON reader's text when it does not parse. files_omitted is left for the caller to look at.
[[nodiscard]] Result<Manifest> read_sidecar_manifest(const SnapshotFile& snapshot);

// Deletes the snapshot file, then its sidecar. Failure to delete the snapshot (a missing one
// included) gives the system's error text and leaves the sidecar; any failure with the sidecar is
// ignored. The state folder's copy stays until prune_manifest_copies.
[[nodiscard]] Status delete_snapshot(const SnapshotFile& snapshot);

// Deletes every file of <state>/manifests/<job>/ that is not the copy of one of `remaining` (snapshot
// file names): the kept names are snapshot_stem(name) + ".manifest.json", compared byte for byte.
// Never fails: an unlistable folder, unreadable entries and failed deletions are passed over.
void prune_manifest_copies(const std::filesystem::path& state_folder, std::string_view job,
                           const std::vector<std::string>& remaining);

// JSON forms for documents that embed these records (the snapshot index, the run history).
void json_write(util::JsonWriter& w, BackupKind kind);
void json_write(util::JsonWriter& w, Codec codec);
void json_write(util::JsonWriter& w, const FileEntry& entry);
void json_write(util::JsonWriter& w, const Skipped& skipped);
void json_write(util::JsonWriter& w, const Manifest& manifest);
[[nodiscard]] Status json_read(util::JsonReader& reader, BackupKind& out);
[[nodiscard]] Status json_read(util::JsonReader& reader, Codec& out);
[[nodiscard]] Status json_read(util::JsonReader& reader, FileEntry& out);
[[nodiscard]] Status json_read(util::JsonReader& reader, Skipped& out);
[[nodiscard]] Status json_read(util::JsonReader& reader, Manifest& out);

}  // namespace vardok::archive
