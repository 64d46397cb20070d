/*
 * Turns a snapshot's manifest into JSON and back, and looks after the manifest files that lie
 * outside the snapshot. The compact, indented and embedded forms all go through write_manifest, so
 * they differ in white space alone, while the json_read overloads fill the records from tables of
 * named fields. write_sidecar_manifest first reduces the manifest of an encrypted snapshot, then
 * serializes it and writes it atomically. Writing, reading and deleting a sidecar all take its
 * place from sidecar_manifest_path, and prune_manifest_copies builds the names it keeps from the
 * same stem and suffix.
 */
#include "core/archive/manifest.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "core/archive/source_walk.hpp"
#include "core/archive/write_events.hpp"
#include "core/util/atomic_file.hpp"
#include "platform/error.hpp"
#include "platform/read_file.hpp"

namespace vardok::archive {

namespace fs = std::filesystem;

namespace {

// Shared by the sidecar path and by the names that prune_manifest_copies keeps; if the two ever
// differed, pruning would delete copies that are still wanted.
constexpr std::string_view k_sidecar_suffix = ".manifest.json";

// A sidecar holds one entry per file; this allows tens of millions of files while keeping a damaged
// or foreign file from filling memory.
constexpr std::size_t k_max_manifest_size = std::size_t{4} << 30;

// Used in both directions: kind_word looks up the word for a value, read_backup_kind the value for
// a word. A changed word changes what is accepted too, so manifests already written with the old
// one would no longer match.
constexpr util::JsonVariant<BackupKind> k_kind_words[] = {
    {"full", BackupKind::full},
    {"diff", BackupKind::diff},
    {"dedup", BackupKind::dedup},
};

constexpr util::JsonVariant<Codec> k_codec_words[] = {
    {"zstd", Codec::zstd},
    {"gzip", Codec::gzip},
    {"none", Codec::none},
};

// The calls return nothing, so an error stays in the writer until the caller asks for its status.
// A member added here also needs a row in the field table of json_read for Manifest, or it is lost
// on reading.
void write_manifest(util::JsonWriter& w, const Manifest& m) {
    w.begin_object();
    util::json_member(w, "format", m.format);
    util::json_member(w, "app_version", m.app_version);
    util::json_member(w, "job", m.job);
    util::json_member(w, "host", m.host);
    util::json_member(w, "created", m.created);
    w.key("kind");
    json_write(w, m.kind);
    util::json_member(w, "base", m.base);
    w.key("codec");
    json_write(w, m.codec);
    util::json_member(w, "encrypted", m.encrypted);
    util::json_member(w, "sources", m.sources);
    w.key("files");
    w.begin_array();
    for (const FileEntry& entry : m.files) {
        json_write(w, entry);
    }
    w.end_array();
    w.key("skipped");
    w.begin_array();
    for (const Skipped& item : m.skipped) {
        json_write(w, item);
    }
    w.end_array();
    util::json_member(w, "total_bytes", m.total_bytes);
    util::json_member(w, "stored_bytes", m.stored_bytes);
    util::json_member(w, "files_omitted", m.files_omitted);
    w.end_object();
}

}  // namespace

std::string_view kind_word(BackupKind kind) {
    for (const auto& variant : k_kind_words) {
        if (variant.value == kind) {
            return variant.word;
        }
    }
    // Reached by a value without a row in k_kind_words: a new kind added to the enum alone would
    // be written as "full" and read back as a full backup.
    return "full";
}

std::string_view codec_word(Codec codec) {
    for (const auto& variant : k_codec_words) {
        if (variant.value == codec) {
            return variant.word;
        }
    }
    // As in kind_word, a codec without a row would be recorded as "none" and read back as
    // Codec::none.
    return "none";
}

void write_kind_json(BackupKind kind, std::string& out) {
    // The quotes are added without escaping, which holds as long as the words contain no quote,
    // backslash or control character.
    out += '"';
    out += kind_word(kind);
    out += '"';
}

Result<BackupKind> read_backup_kind(util::JsonReader& reader) {
    BackupKind kind{};
    VARDOK_TRY(util::read_json_variant(reader, k_kind_words, "enum BackupKind", kind));
    return kind;
}

void json_write(util::JsonWriter& w, BackupKind kind) {
    w.string(kind_word(kind));
}

void json_write(util::JsonWriter& w, Codec codec) {
    w.string(codec_word(codec));
}

void json_write(util::JsonWriter& w, const FileEntry& entry) {
    w.begin_object();
    util::json_member(w, "path", entry.path);
    util::json_member(w, "size", entry.size);
    util::json_member(w, "sha256", entry.sha256);
    util::json_member(w, "mtime", entry.mtime);
    // Left out when false; json_read resets the entry first, so an absent key reads back as false.
    if (entry.in_base) {
        util::json_member(w, "in_base", true);
    }
    if (entry.changed) {
        util::json_member(w, "changed", true);
    }
    w.end_object();
}

void json_write(util::JsonWriter& w, const Skipped& skipped) {
    w.begin_object();
    util::json_member(w, "path", skipped.path);
    util::json_member(w, "reason", skipped.reason);
    w.end_object();
}

void json_write(util::JsonWriter& w, const Manifest& manifest) {
    write_manifest(w, manifest);
}

Status json_read(util::JsonReader& reader, BackupKind& out) {
    auto kind = read_backup_kind(reader);
    if (!kind) {
        return fail(std::move(kind).error());
    }
    // Assigned after a successful read, so `out` keeps its old value on failure.
    out = *kind;
    return ok();
}

Status json_read(util::JsonReader& reader, Codec& out) {
    return util::read_json_variant(reader, k_codec_words, "enum Codec", out);
}

Status json_read(util::JsonReader& reader, FileEntry& out) {
    using util::json_field;
    using util::JsonNeed;
    static constexpr util::JsonField<FileEntry> k_fields[] = {
        json_field<&FileEntry::path>("path", JsonNeed::required),
        json_field<&FileEntry::size>("size", JsonNeed::required),
        json_field<&FileEntry::sha256>("sha256", JsonNeed::required),
        json_field<&FileEntry::mtime>("mtime"),
        json_field<&FileEntry::in_base>("in_base"),
        json_field<&FileEntry::changed>("changed"),
    };
    // Members that are absent take the defaults of the struct. Without the reset, an object used
    // again would keep in_base from the entry before when the next one has no such key.
    out = FileEntry{};
    return util::read_json_record(reader, "struct FileEntry", k_fields, out);
}

Status json_read(util::JsonReader& reader, Skipped& out) {
    using util::json_field;
    using util::JsonNeed;
    static constexpr util::JsonField<Skipped> k_fields[] = {
        json_field<&Skipped::path>("path", JsonNeed::required),
        json_field<&Skipped::reason>("reason", JsonNeed::required),
    };
    out = Skipped{};
    return util::read_json_record(reader, "struct Skipped", k_fields, out);
}

Status json_read(util::JsonReader& reader, Manifest& out) {
    using util::json_field;
    using util::JsonNeed;
    // A member without JsonNeed::required may be absent. One added later has to be optional as
    // well if manifests written before it are still to be read.
    static constexpr util::JsonField<Manifest> k_fields[] = {
        json_field<&Manifest::format>("format", JsonNeed::required),
        json_field<&Manifest::app_version>("app_version", JsonNeed::required),
        json_field<&Manifest::job>("job", JsonNeed::required),
        json_field<&Manifest::host>("host", JsonNeed::required),
        json_field<&Manifest::created>("created", JsonNeed::required),
        json_field<&Manifest::kind>("kind", JsonNeed::required),
        json_field<&Manifest::base>("base"),
        json_field<&Manifest::codec>("codec", JsonNeed::required),
        json_field<&Manifest::encrypted>("encrypted"),
        json_field<&Manifest::sources>("sources", JsonNeed::required),
        json_field<&Manifest::files>("files", JsonNeed::required),
        json_field<&Manifest::skipped>("skipped", JsonNeed::required),
        json_field<&Manifest::total_bytes>("total_bytes", JsonNeed::required),
        json_field<&Manifest::stored_bytes>("stored_bytes"),
        json_field<&Manifest::files_omitted>("files_omitted"),
    };
    // Gives the optional members their defaults: no base, not encrypted, stored_bytes 0 and
    // files_omitted false.
    out = Manifest{};
    return util::read_json_record(reader, "struct Manifest", k_fields, out);
}

void manifest_to_json(const Manifest& manifest, std::string& out) {
    // Appends to `out`, so a caller can build a larger text around the manifest; the writer's
    // status is not handed on here.
    util::JsonWriter w(out, util::JsonStyle::compact);
    write_manifest(w, manifest);
}

Result<std::string> manifest_to_pretty_json(const Manifest& manifest) {
    std::string out;
    util::JsonWriter w(out, util::JsonStyle::pretty);
    write_manifest(w, manifest);
    // Asked once after the whole document, since write_manifest itself reports nothing.
    VARDOK_TRY(w.status());
    return out;
}

Result<Manifest> manifest_from_json(std::string_view text) {
    Manifest manifest;
    VARDOK_TRY(util::read_json_document(text, manifest));
    return manifest;
}

Manifest clone_manifest(const Manifest& manifest) {
    return manifest;
}

Manifest sidecar_manifest(const Manifest& manifest) {
    Manifest copy = clone_manifest(manifest);
    // files_omitted lets a reader tell lists that were emptied here from those of a snapshot
    // without files. Job, host, base and the byte totals stay readable in the sidecar.
    if (copy.encrypted) {
        copy.sources.clear();
        copy.files.clear();
        copy.skipped.clear();
        copy.files_omitted = true;
    }
    return copy;
}

fs::path sidecar_manifest_path(const SnapshotFile& snapshot) {
    // The folder comes from `path` and the stem from `name`, so both fields have to describe the
    // same file.
    return snapshot.path.parent_path() / (snapshot_stem(snapshot.name) + std::string(k_sidecar_suffix));
}

Status write_sidecar_manifest(const SnapshotFile& snapshot, const Manifest& manifest) {
    std::string text;
    // The reduction happens here, so callers pass the complete manifest even for an encrypted
    // snapshot.
    VARDOK_TRY_ASSIGN(text, manifest_to_pretty_json(sidecar_manifest(manifest)));
    const fs::path path = sidecar_manifest_path(snapshot);
    // The span only views the bytes of `text`, which has to live until the write returns.
    if (auto written = util::write_file_atomic(
            path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        !written) {
        return fail(path_text(path) + ": " + written.error());
    }
    // Noted after the write has succeeded; a failed write has returned before this.
    note_write_event(WriteEvent::sidecar_written);
    return ok();
}

Result<Manifest> read_sidecar_manifest(const SnapshotFile& snapshot) {
    std::string text;
    // One byte more than the limit is asked for, so that a file that is too large shows itself:
    // with the limit of 4294967296 bytes, a file of exactly that size passes, while a longer one
    // yields 4294967297 bytes and is refused instead of being parsed cut short.
    VARDOK_TRY_ASSIGN(text,
                      platform::read_file_start(sidecar_manifest_path(snapshot), k_max_manifest_size + 1));
    if (text.size() > k_max_manifest_size) {
        return fail(platform::os_error_text(static_cast<int>(std::errc::file_too_large)));
    }
    return manifest_from_json(text);
}

Status delete_snapshot(const SnapshotFile& snapshot) {
    std::error_code ec;
    // A missing file is no error for fs::remove: it returns false and leaves `ec` clear. Hence the
    // second check below, which turns that case into a failure.
    const bool removed = fs::remove(snapshot.path, ec);
    if (ec) {
        return fail(platform::os_error_text(ec.value()));
    }
    if (!removed) {
        return fail(platform::os_error_text(static_cast<int>(std::errc::no_such_file_or_directory)));
    }
    // Comes last, so that a snapshot that could not be deleted still has its sidecar. What `ec`
    // holds afterwards is dropped.
    fs::remove(sidecar_manifest_path(snapshot), ec);
    return ok();
}

void prune_manifest_copies(const fs::path& state_folder, std::string_view job,
                           const std::vector<std::string>& remaining) {
    // With an empty `remaining` nothing is kept, and every file in the job's folder is up for
    // deletion.
    std::vector<std::string> keep;
    keep.reserve(remaining.size());
    for (const std::string& name : remaining) {
        keep.push_back(snapshot_stem(name) + std::string(k_sidecar_suffix));
    }
    std::error_code ec;
    fs::directory_iterator it(state_folder / "manifests" / fs::path(std::string(job)), ec);
    if (ec) {
        return;
    }
    // When increment fails it sets `ec`, and the loop ends quietly; files not reached by then stay
    // until a later call.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        // Separate from `ec`, which controls the loop: trouble with one entry must not end the
        // pass over the others.
        std::error_code entry_ec;
        // Only files are deleted; a subfolder stays, as a file deletion would refuse it.
        const fs::file_status status = entry.symlink_status(entry_ec);
        // The status is that of the entry itself, not of a link's target, so a link to a folder is
        // not taken for a folder and the link itself can be removed.
        if (entry_ec || fs::is_directory(status)) {
            continue;
        }
        const std::string name = file_name_text(entry.path());
        if (std::find(keep.begin(), keep.end(), name) != keep.end()) {
            continue;
        }
        // The result is not looked at; a file that cannot be deleted is met again by the next
        // call.
        fs::remove(entry.path(), entry_ec);
    }
}

}  // namespace vardok::archive
