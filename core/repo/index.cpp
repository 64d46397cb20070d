/*
 * Turns an Index into compact JSON and back, and reads one from its stored file. read_index reads
 * the file's bytes up to a limit, decodes them with the repository's chunk settings as it would a
 * chunk, and has index_from_json parse the text. Each json_write has a json_read counterpart with
 * the same member names, so a member added or renamed on one side has to follow on the other.
 * open_index does the same for a caller that has no open repository.
 */
#include "core/repo/index.hpp"

#include <utility>

#include "core/i18n/catalogue.hpp"
#include "core/repo/read_bytes.hpp"

namespace vardok::repo {

namespace fs = std::filesystem;

void json_write(util::JsonWriter& w, const IndexFile& file) {
    w.begin_object();
    util::json_member(w, "path", file.path);
    util::json_member(w, "size", file.size);
    util::json_member(w, "mtime", file.mtime);
    util::json_member(w, "mode", file.mode);
    util::json_member(w, "sha256", file.sha256);
    util::json_member(w, "chunks", file.chunks);
    // Written only when true; a missing member leaves the value that IndexFile{} gives, so
    // ordinary files take no room for it.
    if (file.changed) {
        util::json_member(w, "changed", true);
    }
    w.end_object();
}

void json_write(util::JsonWriter& w, const IndexDir& dir) {
    w.begin_object();
    util::json_member(w, "path", dir.path);
    util::json_member(w, "mode", dir.mode);
    w.end_object();
}

void json_write(util::JsonWriter& w, const IndexLink& link) {
    w.begin_object();
    util::json_member(w, "path", link.path);
    util::json_member(w, "target", link.target);
    w.end_object();
}

void json_write(util::JsonWriter& w, const Index& index) {
    w.begin_object();
    util::json_member(w, "manifest", index.manifest);
    util::json_member(w, "files", index.files);
    util::json_member(w, "dirs", index.dirs);
    util::json_member(w, "links", index.links);
    util::json_member(w, "new_chunks", index.new_chunks);
    w.end_object();
}

Status json_read(util::JsonReader& reader, IndexFile& out) {
    using util::json_field;
    using util::JsonNeed;
    static constexpr util::JsonField<IndexFile> k_fields[] = {
        json_field<&IndexFile::path>("path", JsonNeed::required),
        json_field<&IndexFile::size>("size", JsonNeed::required),
        json_field<&IndexFile::mtime>("mtime", JsonNeed::required),
        json_field<&IndexFile::mode>("mode"),
        json_field<&IndexFile::sha256>("sha256", JsonNeed::required),
        json_field<&IndexFile::chunks>("chunks", JsonNeed::required),
        json_field<&IndexFile::changed>("changed"),
    };
    // The reset matters because optional members such as mode and changed may be absent from the
    // text; without it `out` would keep whatever it held before.
    out = IndexFile{};
    return util::read_json_record(reader, "struct IndexFile", k_fields, out);
}

Status json_read(util::JsonReader& reader, IndexDir& out) {
    using util::json_field;
    using util::JsonNeed;
    static constexpr util::JsonField<IndexDir> k_fields[] = {
        json_field<&IndexDir::path>("path", JsonNeed::required),
        json_field<&IndexDir::mode>("mode"),
    };
    out = IndexDir{};
    return util::read_json_record(reader, "struct IndexDir", k_fields, out);
}

Status json_read(util::JsonReader& reader, IndexLink& out) {
    using util::json_field;
    using util::JsonNeed;
    static constexpr util::JsonField<IndexLink> k_fields[] = {
        json_field<&IndexLink::path>("path", JsonNeed::required),
        json_field<&IndexLink::target>("target", JsonNeed::required),
    };
    out = IndexLink{};
    return util::read_json_record(reader, "struct IndexLink", k_fields, out);
}

Status json_read(util::JsonReader& reader, Index& out) {
    using util::json_field;
    using util::JsonNeed;
    // json_write puts new_chunks into every index, but it is not demanded here, so an index
    // without it still loads.
    static constexpr util::JsonField<Index> k_fields[] = {
        json_field<&Index::manifest>("manifest", JsonNeed::required),
        json_field<&Index::files>("files", JsonNeed::required),
        json_field<&Index::dirs>("dirs", JsonNeed::required),
        json_field<&Index::links>("links", JsonNeed::required),
        json_field<&Index::new_chunks>("new_chunks"),
    };
    out = Index{};
    return util::read_json_record(reader, "struct Index", k_fields, out);
}

void index_to_json(const Index& index, std::string& out) {
    util::JsonWriter w(out, util::JsonStyle::compact);
    json_write(w, index);
}

Result<Index> index_from_json(std::string_view text) {
    Index index;
    VARDOK_TRY(util::read_json_document(text, index));
    return index;
}

Result<Index> read_index(const Repo& repo, const fs::path& path) {
    bool too_large = false;
    // k_index_file_max bounds the stored bytes and k_index_max_size below bounds the decoded JSON;
    // both are needed because a small compressed file can decode to something much larger.
    auto container = detail::read_file_bytes(path, k_index_file_max, too_large);
    if (!container) {
        return fail(path.string() + ": " + container.error());
    }
    // An oversized file is not a failed read: it is told through this flag, and without the test
    // its content would go on to be decoded.
    if (too_large) {
        return fail(std::string(t("crypto.corrupt")));
    }
    auto json = decode_chunk(chunk_settings(repo), *container, k_index_max_size);
    if (!json) {
        return fail(std::move(json).error());
    }
    // The container's buffer is not needed while the JSON is parsed.
    Bytes().swap(*container);
    const std::string_view text(reinterpret_cast<const char*>(json->data()), json->size());
    auto index = index_from_json(text);
    if (!index) {
        return fail(i18n::tf("archive.corrupt", {{"error", index.error()}}));
    }
    return index;
}

Result<Index> open_index(const fs::path& path, const std::optional<std::string>& passphrase) {
    auto repo = open_repo(path.parent_path(), passphrase, config::Compression::zstd, std::nullopt, false);
    if (!repo) {
        return fail(std::move(repo).error());
    }
    auto index = read_index(*repo, path);
    // Dropped before anyone looks at the result, so the repository goes on success and failure
    // alike; a read error travels back inside `index`.
    drop_repo(*repo);
    return index;
}

// Assigning an empty Index leaves the object valid and reusable, but pointers and views into its
// old entries must not be used afterwards.
void drop_index(Index& index) noexcept {
    index = Index{};
}

}  // namespace vardok::repo
