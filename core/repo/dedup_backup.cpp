#include "core/repo/dedup_backup.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/archive/manifest.hpp"
#include "core/archive/write_events.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/throttle.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/glob.hpp"
#include "core/util/time_format.hpp"
#include "core/util/unicode.hpp"
#include "platform/env.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/fs.hpp"

namespace vardok::repo {

namespace fs = std::filesystem;
using platform::FileKind;

std::string slash_path(const fs::path& relative) {
    return archive::entry_path_text(relative);
}

namespace {

// The files of the previous snapshot by path; keys and values point into that snapshot's Index.
using PreviousFiles = std::unordered_map<std::string_view, const IndexFile*>;

std::uint32_t index_mode(bool read_only) {
    return read_only ? k_mode_read_only : k_mode_writable;
}

std::int64_t index_time(std::int64_t mtime) {
    return std::max<std::int64_t>(mtime, 0);
}

// Invalid UTF-8 replaced by U+FFFD.
std::string lossy_text(std::string_view bytes) {
    if (util::is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        util::append_utf8(out, util::decode_utf8(bytes, pos));
    }
    return out;
}

// The newest earlier dedup snapshot of the job, when it can be listed and read; none otherwise,
// silently (the run then reads every file, and chunks already stored are still not written again).
std::optional<Index> previous_index(const Repo& repo, const RepoBackupRequest& request) {
    auto snapshots = archive::list_snapshots(request.folder, request.job);
    if (!snapshots) {
        return std::nullopt;
    }
    const auto last =
        std::find_if(snapshots->rbegin(), snapshots->rend(),
                     [](const archive::SnapshotFile& s) { return s.kind == archive::BackupKind::dedup; });
    if (last == snapshots->rend()) {
        return std::nullopt;
    }
    auto index = read_index(repo, last->path);
    if (!index) {
        return std::nullopt;
    }
    return std::move(*index);
}

// The state of one run.
class Backup {
  public:
    Backup(const RepoBackupRequest& request, Repo& repo) : m_request(request), m_repo(repo) {}
    ~Backup();
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;

    Result<CreatedSnapshot> run();

  private:
    struct Entry {
        fs::path path;      // where it is read
        fs::path relative;  // below the source's read_path
    };

    void add_skipped(std::string path, std::string reason) {
        m_index.manifest.skipped.push_back(
            archive::Skipped{.path = std::move(path), .reason = std::move(reason)});
    }

    Status backup_source(std::size_t position, const archive::BackupSource& source);
    std::vector<Entry> walk(const archive::BackupSource& source);
    Status backup_entry(const std::string& folder, const archive::BackupSource& source, const Entry& entry);
    Status backup_file(std::string snapshot_path, const std::string& shown, const fs::path& path,
                       const platform::FileInfo& listed, bool follow);
    bool reuse(const std::string& snapshot_path, const platform::FileInfo& listed, std::uint32_t mode);
    Status store_chunk(ByteView chunk, const ChunkId& id, std::vector<ChunkId>& chunks);
    Status write_chunk_file(const ChunkId& id, ByteView data);
    Status name_pending_chunks();
    Status make_chunks_durable();
    Status sync_volume();

    const RepoBackupRequest& m_request;
    Repo& m_repo;
    std::optional<Index> m_previous;
    PreviousFiles m_previous_files;
    ChunkIdSet m_known;
    std::optional<crypto::Throttle> m_throttle;
    util::GlobSet m_exclude;
    std::optional<fs::path> m_job_folder;  // canonical
    Index m_index;
    std::uint64_t m_new_chunks = 0;
    std::uint64_t m_stored_bytes = 0;
    Bytes m_buffer;
    std::set<fs::path> m_chunk_folders;  // chunk folders this run has written into

    // Chunk files written under their temporary names and not yet made durable.
    struct Pending {
        fs::path temp;
        fs::path target;
    };
    std::vector<Pending> m_pending;
    std::uint64_t m_pending_bytes = 0;
};

// A run that ends early leaves no temporary chunk file behind.
Backup::~Backup() {
    for (const Pending& pending : m_pending) {
        std::error_code ignored;
        fs::remove(pending.temp, ignored);
    }
}

// Chunk files are made durable in batches: at most this many files or bytes wait for their names.
inline constexpr std::size_t k_pending_files = 16'384;
inline constexpr std::uint64_t k_pending_bytes = 512 << 20;

Result<CreatedSnapshot> Backup::run() {
    const bool encrypted = m_repo.keys.has_value();
    const std::string name = archive::snapshot_file_name(
        m_request.job, m_request.created, archive::BackupKind::dedup, archive::Codec::none, encrypted);
    const fs::path snapshot_path = m_request.folder / name;
    if (platform::file_info(snapshot_path, false)) {
        return fail(tf("archive.already_exists", {{"path", archive::path_text(snapshot_path)}}));
    }

    m_previous = previous_index(m_repo, m_request);
    if (m_previous) {
        m_previous_files.reserve(m_previous->files.size());
        for (const IndexFile& file : m_previous->files) {
            m_previous_files.insert_or_assign(std::string_view(file.path), &file);
        }
    }
    m_known = list_chunk_ids(m_request.folder);
    m_throttle = crypto::throttle_new(m_request.read_limit_mb);
    auto exclude = util::compile_glob_set(m_request.exclude, util::GlobOptions{.case_insensitive = true});
    if (!exclude) {
        return fail(std::move(exclude).error());
    }
    m_exclude = std::move(*exclude);
    std::error_code ec;
    fs::path canonical = fs::canonical(m_request.folder, ec);
    if (!ec) {
        m_job_folder = std::move(canonical);
    }

    archive::Manifest& manifest = m_index.manifest;
    manifest.job = m_request.job;
    manifest.host = platform::host_name();
    manifest.created = util::format_rfc3339(m_request.created, util::ZeroOffset::numeric);
    manifest.kind = archive::BackupKind::dedup;
    manifest.base.reset();
    manifest.codec = archive::codec_of(m_request.compression);
    manifest.encrypted = encrypted;

    m_buffer.resize(k_dedup_buffer);
    for (std::size_t k = 0; k < m_request.sources.size(); ++k) {
        VARDOK_TRY(backup_source(k, m_request.sources[k]));
    }
    // What is left needs neither the read buffer nor the previous snapshot.
    m_buffer = Bytes();
    m_previous_files = PreviousFiles();
    m_previous.reset();

    manifest.files.reserve(m_index.files.size());
    for (const IndexFile& file : m_index.files) {
        manifest.total_bytes += file.size;
        manifest.files.push_back(archive::FileEntry{.path = file.path,
                                                    .size = file.size,
                                                    .sha256 = file.sha256,
                                                    .mtime = file.mtime,
                                                    .in_base = false,
                                                    .changed = file.changed});
    }
    manifest.stored_bytes = m_stored_bytes;
    m_index.new_chunks = m_new_chunks;

    // Every chunk that the index names must be durable, under its name, before the index is.
    VARDOK_TRY(make_chunks_durable());
    std::string json;
    index_to_json(m_index, json);
    auto encoded = encode_chunk(chunk_settings(m_repo), crypto::as_bytes(json));
    if (!encoded) {
        return fail(std::move(encoded).error());
    }
    json = std::string();
    VARDOK_TRY(write_file_atomic(snapshot_path, *encoded));
    archive::note_write_event(archive::WriteEvent::index_written);
    auto written = platform::file_info(snapshot_path, false);
    if (!written) {
        return fail(std::move(written).error());
    }

    CreatedSnapshot created;
    created.file = archive::SnapshotFile{.path = snapshot_path,
                                         .name = name,
                                         .created = m_request.created,
                                         .size = written->size,
                                         .kind = archive::BackupKind::dedup,
                                         .codec = archive::Codec::none,
                                         .encrypted = encrypted};
    // The snapshot exists and is complete from here on: a sidecar that cannot be written only
    // costs the listing its details, so it is a warning of the run, not its failure.
    if (auto sidecar = archive::write_sidecar_manifest(created.file, manifest); !sidecar) {
        created.warnings.push_back(std::move(sidecar).error());
    }
    created.manifest = std::move(m_index.manifest);
    return created;
}

Status Backup::backup_source(std::size_t position, const archive::BackupSource& source) {
    const std::string folder = archive::source_folder_name(position, source.path);
    m_index.manifest.sources.emplace_back(folder, source.path);

    auto info = platform::file_info(source.read_path, false);
    if (!info) {
        add_skipped(source.path, std::move(info).error());
        return ok();
    }
    if (info->kind == FileKind::special) {
        return ok();
    }
    bool single_file = info->kind == FileKind::file;
    bool follow = false;
    platform::FileInfo top = *info;
    if (info->kind == FileKind::symlink) {
        // A link to a file backs up that file; a link to a folder is walked through. Anything else
        // (a broken link included) goes to the walk, which reports it.
        auto target = platform::file_info(source.read_path, true);
        if (target) {
            top = *target;
            single_file = target->kind == FileKind::file;
            follow = single_file;
        }
    }
    if (single_file) {
        fs::path file_name = fs::path(source.path).filename();
        if (file_name.empty() || file_name == "." || file_name == "..") {
            file_name = "file";
        }
        return backup_file(folder + "/" + slash_path(file_name), source.path, source.read_path, top, follow);
    }

    m_index.dirs.push_back(IndexDir{.path = folder, .mode = index_mode(top.read_only)});
    const std::vector<Entry> entries = walk(source);
    for (const Entry& entry : entries) {
        VARDOK_TRY(backup_entry(folder, source, entry));
    }
    return ok();
}

std::vector<Backup::Entry> Backup::walk(const archive::BackupSource& source) {
    const std::optional<fs::path> left_out = archive::job_folder_below(m_job_folder, source.path);
    std::vector<Entry> entries;
    archive::DirectoryWalker walker(source.read_path);
    while (auto step = walker.next()) {
        if (!*step) {
            const archive::WalkError& error = step->error();
            add_skipped(archive::path_text(error.path), error.text);
            continue;
        }
        archive::WalkItem& item = **step;
        if (item.is_root()) {
            if (left_out && left_out->empty()) {
                // The source is the job folder itself: the repository is never backed up into itself.
                walker.skip_folder();
            }
            continue;
        }
        if (item.kind == FileKind::folder && left_out && item.relative == *left_out) {
            walker.skip_folder();
            continue;
        }
        if (!m_exclude.empty() && m_exclude.matches(slash_path(item.relative))) {
            walker.skip_folder();
            continue;
        }
        entries.push_back(Entry{.path = std::move(item.path), .relative = std::move(item.relative)});
    }
    return entries;
}

Status Backup::backup_entry(const std::string& folder, const archive::BackupSource& source,
                            const Entry& entry) {
    const std::string shown = archive::path_text(fs::path(source.path) / entry.relative);
    if (!util::is_valid_utf8(entry.relative.native())) {
        add_skipped(shown, std::string(k_name_not_utf8));
        return ok();
    }
    std::string snapshot_path = folder + "/" + slash_path(entry.relative);
    auto info = platform::file_info(entry.path, false);
    if (!info) {
        add_skipped(shown, std::move(info).error());
        return ok();
    }
    switch (info->kind) {
        case FileKind::symlink: {
            auto target = platform::read_link(entry.path);
            if (!target) {
                add_skipped(shown, std::move(target).error());
                return ok();
            }
            m_index.links.push_back(
                IndexLink{.path = std::move(snapshot_path), .target = lossy_text(*target)});
            return ok();
        }
        case FileKind::folder:
            m_index.dirs.push_back(
                IndexDir{.path = std::move(snapshot_path), .mode = index_mode(info->read_only)});
            return ok();
        case FileKind::special:
            return ok();
        case FileKind::file:
            break;
    }
    return backup_file(std::move(snapshot_path), shown, entry.path, *info, false);
}

bool Backup::reuse(const std::string& snapshot_path, const platform::FileInfo& listed, std::uint32_t mode) {
    if (m_request.change_detection != config::ChangeDetection::metadata || m_previous_files.empty()) {
        return false;
    }
    const auto found = m_previous_files.find(snapshot_path);
    if (found == m_previous_files.end()) {
        return false;
    }
    const IndexFile& previous = *found->second;
    if (previous.size != listed.size || previous.mtime != index_time(listed.mtime) || previous.changed) {
        return false;
    }
    if (!previous.chunks.empty()) {
        if (m_known.empty()) {
            return false;
        }
        for (const ChunkId& id : previous.chunks) {
            if (!m_known.contains(id)) {
                return false;
            }
        }
    }
    m_index.files.push_back(IndexFile{.path = snapshot_path,
                                      .size = previous.size,
                                      .mtime = previous.mtime,
                                      .mode = mode,
                                      .sha256 = previous.sha256,
                                      .chunks = previous.chunks,
                                      .changed = false});
    return true;
}

Status Backup::backup_file(std::string snapshot_path, const std::string& shown, const fs::path& path,
                           const platform::FileInfo& listed, bool follow) {
    const std::int64_t mtime = index_time(listed.mtime);
    const std::uint32_t mode = index_mode(listed.read_only);
    if (reuse(snapshot_path, listed, mode)) {
        return ok();
    }

    auto opened = platform::File::open_regular(path, follow);
    if (!opened) {
        add_skipped(shown, std::move(opened).error());
        return ok();
    }
    if (!*opened) {
        return ok();  // a FIFO, socket or device put there since the listing: nothing to store
    }
    platform::File& input = (*opened)->first;

    crypto::Sha256 digest;
    std::optional<crypto::Digest> whole;
    std::vector<ChunkId> chunks;
    std::uint64_t read = 0;
    bool at_end = false;
    // The unconsumed bytes are m_buffer[begin, end): cutting a chunk only moves `begin`, and the
    // rest is moved to the front only when the next block would not fit behind it.
    std::size_t begin = 0;
    std::size_t end = 0;
    while (true) {
        if (!at_end && end - begin < k_chunk_max) {
            if (m_buffer.size() - end < k_dedup_read_block) {
                std::memmove(m_buffer.data(), m_buffer.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            }
            auto got = input.read(std::span(m_buffer).subspan(end, k_dedup_read_block));
            if (!got) {
                add_skipped(shown, std::move(got).error());
                return ok();
            }
            if (*got == 0) {
                at_end = true;
                continue;
            }
            const std::span<const std::uint8_t> block(m_buffer.data() + end, *got);
            if (m_throttle) {
                crypto::throttle_charge(*m_throttle, *got);
            }
            digest.update(block);
            read += *got;
            end += *got;
            continue;
        }
        if (end == begin) {
            break;
        }
        const ByteView pending(m_buffer.data() + begin, end - begin);
        const ChunkCut cut = find_chunk_cut(pending, at_end);
        const ByteView chunk = pending.first(cut.length);
        if (chunks.empty() && at_end && cut.length == pending.size() && !m_repo.keys) {
            // The whole file is one chunk: in a plain repository its id is the file's own digest.
            whole = digest.finish();
            VARDOK_TRY(store_chunk(chunk, ChunkId{.bytes = *whole}, chunks));
        } else {
            VARDOK_TRY(store_chunk(chunk, chunk_id(m_repo, chunk), chunks));
        }
        begin += cut.length;
        if (begin == end) {
            begin = end = 0;
        }
    }

    const crypto::Digest value = whole ? *whole : digest.finish();
    m_index.files.push_back(IndexFile{.path = std::move(snapshot_path),
                                      .size = read,
                                      .mtime = mtime,
                                      .mode = mode,
                                      .sha256 = crypto::hex_lower(value),
                                      .chunks = std::move(chunks),
                                      .changed = read != listed.size});
    return ok();
}

Status Backup::store_chunk(ByteView chunk, const ChunkId& id, std::vector<ChunkId>& chunks) {
    if (!m_known.contains(id)) {
        auto encoded = encode_chunk(chunk_settings(m_repo), chunk);
        if (!encoded) {
            return fail(std::move(encoded).error());
        }
        VARDOK_TRY(write_chunk_file(id, *encoded));
        ++m_new_chunks;
        m_stored_bytes += encoded->size();
        m_known.insert(id);
    }
    chunks.push_back(id);
    return ok();
}

// The durable replacement of write_file_atomic, by batches: a chunk is written under its temporary
// name; once a batch is full, one flush of the volume makes all its files durable and only then do
// they get their names. So a chunk file that has its name is complete on disk, as with one flush
// per file, for far fewer flushes when the chunks are many and small.
Status Backup::write_chunk_file(const ChunkId& id, ByteView data) {
    fs::path target = chunk_path(m_request.folder, id);
    fs::path folder = target.parent_path();
    if (!m_chunk_folders.contains(folder)) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return fail(platform::os_error_text(ec.value()));
        }
        m_chunk_folders.insert(std::move(folder));
    }
    fs::path temp = util::atomic_temp_path(target);
    m_pending.push_back(Pending{.temp = temp, .target = std::move(target)});
    {
        platform::File file;
        VARDOK_TRY_ASSIGN(file, platform::File::create(temp));
        VARDOK_TRY(file.write_all(data));
    }
    m_pending_bytes += data.size();
    if (m_pending.size() >= k_pending_files || m_pending_bytes >= k_pending_bytes) {
        return name_pending_chunks();
    }
    return ok();
}

Status Backup::name_pending_chunks() {
    if (m_pending.empty()) {
        return ok();
    }
    archive::note_write_event(archive::WriteEvent::chunks_pending);
    VARDOK_TRY(sync_volume());
    while (!m_pending.empty()) {
        VARDOK_TRY(platform::rename_file(m_pending.back().temp, m_pending.back().target));
        m_pending.pop_back();
        archive::note_write_event(archive::WriteEvent::chunk_named);
    }
    m_pending_bytes = 0;
    return ok();
}

Status Backup::make_chunks_durable() {
    VARDOK_TRY(name_pending_chunks());
    // The names themselves, and new chunk folders, are made durable by one more flush. Even a run
    // that stored no chunk needs it: its index may name chunks whose renames an earlier,
    // interrupted run made without a flush after them.
    return sync_volume();
}

Status Backup::sync_volume() {
    VARDOK_TRY(platform::sync_volume(m_request.folder));
    archive::note_write_event(archive::WriteEvent::volume_synced);
    return ok();
}

}  // namespace

Result<CreatedSnapshot> backup_to_repo(const RepoBackupRequest& request) {
    auto repo = open_repo(request.folder, request.passphrase, request.compression, request.level, true);
    if (!repo) {
        return fail(std::move(repo).error());
    }
    auto result = Backup(request, *repo).run();
    drop_repo(*repo);
    return result;
}

}  // namespace vardok::repo
