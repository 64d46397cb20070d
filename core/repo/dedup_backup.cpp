#include "core/repo/dedup_backup.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/archive/manifest.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/throttle.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/glob.hpp"
#include "core/util/time_format.hpp"
#include "core/util/unicode.hpp"
#include "core/util/workers.hpp"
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

// One new chunk file of the run, written by whichever job hashed its id first. Its fields are
// filled by that worker and read by the calling thread once `done` is set (both under the lock).
struct ChunkWrite {
    std::uint64_t first = 0;  // the earliest job, in run order, of those holding the id hashed so far
    fs::path temp;
    fs::path target;
    std::uint64_t size = 0;  // encoded bytes
    bool created = false;    // the temporary file may exist
    bool done = false;
    std::optional<std::string> error;
};

// One chunk cut from a file, on its way through hashing, encoding and writing.
struct ChunkPiece {
    std::uint64_t seq = 0;  // position in run order
    Bytes data;
    ChunkId id;
    bool id_known = false;  // the id was computed while reading (a one-chunk file's own digest)
    // The calling thread's own: where the id goes in the index, unless the file was dropped.
    std::optional<std::size_t> file;
    std::size_t position = 0;
};

// What one worker takes at a time: consecutive chunks, many when they are small (small files), so
// that handing work over costs little per chunk.
struct ChunkJob {
    std::vector<ChunkPiece> pieces;
    std::size_t bytes = 0;
    bool done = false;  // set by the worker, under the lock
};

using ChunkWrites = std::unordered_map<ChunkId, std::shared_ptr<ChunkWrite>, ChunkIdHash>;

// The state of one run.
//
// The calling thread walks the sources, reads every file, computes its SHA-256 and cuts its
// chunks; with more than one worker, the chunks' ids, encoding and writing happen on worker
// threads that the run starts and joins. Whatever the workers finish, the calling thread takes
// back in the order the chunks were cut ("retiring" them): each id goes into its file's chunk
// list, a chunk counts as new at its first occurrence in that order, and the batches of durable
// names are formed in that order. So the index, the counters and the flushes are those of the
// one-thread run, which is the same code with every chunk retired as soon as it is cut.
class Backup {
  public:
    Backup(const RepoBackupRequest& request, Repo& repo, const BackupTuning& tuning)
        : m_request(request),
          m_repo(repo),
          m_read_fault(tuning.read_fault),
          m_workers(std::max(tuning.workers, 1u)) {}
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
    Result<bool> reuse(const std::string& snapshot_path, const platform::FileInfo& listed,
                       std::uint32_t mode);
    bool all_known(const std::vector<ChunkId>& chunks);
    void drop_file(std::size_t record);

    // The chunk pipeline.
    Status submit(ByteView chunk, std::optional<ChunkId> id, std::size_t record);
    void work();
    void process(ChunkJob& job);
    void write_chunk(const ChunkPiece& piece, ChunkWrite& write);
    Status queue_open();
    Status retire_front();
    Status retire_ready();
    Status drain();
    Status retire(std::unique_ptr<ChunkJob> job);
    void stop_workers() noexcept;

    Status name_pending_chunks();
    Status make_chunks_durable();

    const RepoBackupRequest& m_request;
    Repo& m_repo;
    const std::function<Status(const fs::path&, std::uint64_t)>& m_read_fault;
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

    // Shared with the workers, under m_mutex: m_known (the store's ids and every id claimed for
    // writing), m_writes (the claimed chunks not retired yet), m_chunk_folders, m_queue and the
    // flags. The workers touch a job's `data` and `id` only between taking it and setting `done`.
    const unsigned m_workers;
    std::mutex m_mutex;
    std::condition_variable m_work_ready;  // the workers wait here
    std::condition_variable m_work_done;   // the calling thread waits here
    std::deque<ChunkJob*> m_queue;
    ChunkWrites m_writes;
    std::set<fs::path> m_chunk_folders;  // chunk folders this run has written into
    bool m_stop = false;
    bool m_waiting = false;  // the calling thread is waiting on m_work_done
    std::size_t m_idle = 0;  // workers waiting on m_work_ready
    std::vector<std::thread> m_threads;
    bool m_no_threads = false;  // no worker could be started: the calling thread does the work
    // The calling thread's: the jobs cut and not retired yet, in run order, and spare buffers.
    std::deque<std::unique_ptr<ChunkJob>> m_in_flight;
    std::unique_ptr<ChunkJob> m_open;  // the job being filled, not queued yet
    std::vector<Bytes> m_spare;
    std::uint64_t m_next_seq = 0;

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
    stop_workers();
    for (const Pending& pending : m_pending) {
        std::error_code ignored;
        fs::remove(pending.temp, ignored);
    }
    for (const auto& [id, write] : m_writes) {
        if (write->created) {
            std::error_code ignored;
            fs::remove(write->temp, ignored);
        }
    }
}

// Jobs in flight per worker: enough to keep every worker busy while the calling thread waits
// for the oldest. A job is queued once it holds k_job_bytes or k_job_pieces chunks, so it holds
// less than k_job_bytes + 4 MiB.
inline constexpr std::size_t k_jobs_per_worker = 2;
inline constexpr std::size_t k_job_bytes = 1 << 20;
inline constexpr std::size_t k_job_pieces = 64;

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
    VARDOK_TRY(drain());
    stop_workers();
    // What is left needs neither the read buffer nor the previous snapshot.
    m_buffer = Bytes();
    m_spare = std::vector<Bytes>();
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
    auto sidecar = archive::manifest_to_pretty_json(archive::sidecar_manifest(manifest));
    if (!sidecar) {
        return fail(std::move(sidecar).error());
    }
    auto out = platform::File::create(archive::sidecar_manifest_path(created.file));
    if (!out) {
        return fail(std::move(out).error());
    }
    VARDOK_TRY(out->write_all(crypto::as_bytes(*sidecar)));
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

bool Backup::all_known(const std::vector<ChunkId>& chunks) {
    const std::lock_guard lock(m_mutex);
    if (m_known.empty()) {
        return false;
    }
    return std::all_of(chunks.begin(), chunks.end(), [&](const ChunkId& id) { return m_known.contains(id); });
}

Result<bool> Backup::reuse(const std::string& snapshot_path, const platform::FileInfo& listed,
                           std::uint32_t mode) {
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
    if (!previous.chunks.empty() && !all_known(previous.chunks)) {
        // The ids known so far are the store's and those of the chunks hashed already; only once
        // every chunk cut before this file has been hashed are they what the one-thread run knows.
        if (m_in_flight.empty()) {
            return false;
        }
        VARDOK_TRY(drain());
        if (!all_known(previous.chunks)) {
            return false;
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
    bool reused = false;
    VARDOK_TRY_ASSIGN(reused, reuse(snapshot_path, listed, mode));
    if (reused) {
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

    // The file's record is placed now so that the ids of its chunks can be retired into it while
    // it is still being read; a read error drops it again.
    const std::size_t record = m_index.files.size();
    m_index.files.push_back(IndexFile{.path = std::move(snapshot_path),
                                      .size = 0,
                                      .mtime = mtime,
                                      .mode = mode,
                                      .sha256 = {},
                                      .chunks = {},
                                      .changed = false});

    crypto::Sha256 digest;
    std::optional<crypto::Digest> whole;
    std::size_t chunks = 0;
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
            Result<std::size_t> got = std::size_t{0};
            if (Status fault = m_read_fault ? m_read_fault(path, read) : ok(); !fault) {
                got = fail(std::move(fault).error());
            } else {
                got = input.read(std::span(m_buffer).subspan(end, k_dedup_read_block));
            }
            if (!got) {
                drop_file(record);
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
        if (chunks == 0 && at_end && cut.length == pending.size() && !m_repo.keys) {
            // The whole file is one chunk: in a plain repository its id is the file's own digest.
            whole = digest.finish();
            VARDOK_TRY(submit(chunk, ChunkId{.bytes = *whole}, record));
        } else {
            VARDOK_TRY(submit(chunk, std::nullopt, record));
        }
        ++chunks;
        begin += cut.length;
        if (begin == end) {
            begin = end = 0;
        }
    }

    const crypto::Digest value = whole ? *whole : digest.finish();
    IndexFile& file = m_index.files[record];
    file.size = read;
    file.sha256 = crypto::hex_lower(value);
    file.changed = read != listed.size;
    return ok();
}

// A file that could not be read to its end gets no record; the chunks cut from it are still
// stored (as a one-thread run would have stored them already).
void Backup::drop_file(std::size_t record) {
    for (const auto& job : m_in_flight) {
        for (ChunkPiece& piece : job->pieces) {
            if (piece.file == record) {
                piece.file.reset();
            }
        }
    }
    if (m_open) {
        for (ChunkPiece& piece : m_open->pieces) {
            if (piece.file == record) {
                piece.file.reset();
            }
        }
    }
    m_index.files.pop_back();
}

// Hands one chunk of the file at `record` on: with one worker it is processed and retired at once;
// otherwise it joins the open job, which is queued for the workers once it holds 1 MiB or 64 chunks.
Status Backup::submit(ByteView chunk, std::optional<ChunkId> id, std::size_t record) {
    if (!m_open) {
        m_open = std::make_unique<ChunkJob>();
    }
    ChunkPiece& piece = m_open->pieces.emplace_back();
    piece.seq = m_next_seq++;
    if (!m_spare.empty()) {
        piece.data = std::move(m_spare.back());
        m_spare.pop_back();
    }
    piece.data.assign(chunk.begin(), chunk.end());
    if (id) {
        piece.id = *id;
        piece.id_known = true;
    }
    piece.file = record;
    piece.position = m_index.files[record].chunks.size();
    m_index.files[record].chunks.emplace_back();
    m_open->bytes += chunk.size();

    if (m_workers <= 1) {
        std::unique_ptr<ChunkJob> job = std::move(m_open);
        process(*job);
        return retire(std::move(job));
    }
    if (m_open->bytes >= k_job_bytes || m_open->pieces.size() >= k_job_pieces) {
        return queue_open();
    }
    return ok();
}

// Queues the open job; then retires what is finished, and waits for the oldest job only while the
// pipeline is full.
Status Backup::queue_open() {
    if (!m_open) {
        return ok();
    }
    if (m_threads.empty() && !m_no_threads) {
        m_threads.reserve(m_workers);
        try {
            for (unsigned k = 0; k < m_workers; ++k) {
                m_threads.emplace_back([this] { work(); });
            }
        } catch (const std::system_error&) {
            // The system would start no more threads: those that run are enough, or none is needed.
            m_no_threads = m_threads.empty();
        }
    }
    if (m_threads.empty()) {
        std::unique_ptr<ChunkJob> job = std::move(m_open);
        process(*job);
        return retire(std::move(job));
    }
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(m_open.get());
        if (m_idle > 0) {
            m_work_ready.notify_one();
        }
    }
    m_in_flight.push_back(std::move(m_open));
    VARDOK_TRY(retire_ready());
    while (m_in_flight.size() >= k_jobs_per_worker * m_workers) {
        VARDOK_TRY(retire_front());
    }
    return ok();
}

void Backup::work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        while (!m_stop && m_queue.empty()) {
            ++m_idle;
            m_work_ready.wait(lock);
            --m_idle;
        }
        if (m_stop) {
            return;
        }
        ChunkJob* job = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        process(*job);
        lock.lock();
    }
}

// Per chunk: the id, then the claim; the first piece to hash an id that the store lacks writes
// its chunk file.
void Backup::process(ChunkJob& job) {
    std::vector<std::shared_ptr<ChunkWrite>> claims;
    for (ChunkPiece& piece : job.pieces) {
        if (!piece.id_known) {
            piece.id = chunk_id(m_repo, piece.data);
        }
        std::shared_ptr<ChunkWrite> claim;
        {
            const std::lock_guard lock(m_mutex);
            if (m_known.insert(piece.id).second) {
                claim = std::make_shared<ChunkWrite>();
                claim->first = piece.seq;
                m_writes.emplace(piece.id, claim);
            } else if (const auto found = m_writes.find(piece.id); found != m_writes.end()) {
                found->second->first = std::min(found->second->first, piece.seq);
            }
        }
        if (claim) {
            write_chunk(piece, *claim);
            claims.push_back(std::move(claim));
        }
    }
    const std::lock_guard lock(m_mutex);
    job.done = true;
    for (const auto& claim : claims) {
        claim->done = true;
    }
    if (m_waiting) {
        m_work_done.notify_one();
    }
}

// Encodes the chunk and writes it under its temporary name; the calling thread names it later,
// with its batch. Runs outside the lock but for the chunk folder set.
void Backup::write_chunk(const ChunkPiece& piece, ChunkWrite& write) {
    auto encoded = encode_chunk(chunk_settings(m_repo), piece.data);
    if (!encoded) {
        write.error = std::move(encoded).error();
        return;
    }
    write.target = chunk_path(m_request.folder, piece.id);
    fs::path folder = write.target.parent_path();
    bool made = false;
    {
        const std::lock_guard lock(m_mutex);
        made = m_chunk_folders.contains(folder);
    }
    if (!made) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            write.error = platform::os_error_text(ec.value());
            return;
        }
        const std::lock_guard lock(m_mutex);
        m_chunk_folders.insert(std::move(folder));
    }
    write.temp = util::atomic_temp_path(write.target);
    write.created = true;
    auto file = platform::File::create(write.temp);
    if (!file) {
        write.error = std::move(file).error();
        return;
    }
    if (auto written = file->write_all(*encoded); !written) {
        write.error = std::move(written).error();
        return;
    }
    write.size = encoded->size();
}

Status Backup::retire_front() {
    {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_work_done.wait(lock, [&] { return m_in_flight.front()->done; });
        m_waiting = false;
    }
    std::unique_ptr<ChunkJob> job = std::move(m_in_flight.front());
    m_in_flight.pop_front();
    return retire(std::move(job));
}

Status Backup::retire_ready() {
    while (!m_in_flight.empty()) {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_in_flight.front()->done) {
                return ok();
            }
        }
        std::unique_ptr<ChunkJob> job = std::move(m_in_flight.front());
        m_in_flight.pop_front();
        VARDOK_TRY(retire(std::move(job)));
    }
    return ok();
}

Status Backup::drain() {
    VARDOK_TRY(queue_open());
    while (!m_in_flight.empty()) {
        VARDOK_TRY(retire_front());
    }
    return ok();
}

// Takes a finished job back, its chunks in run order. A chunk is new when it is the first of the
// run with an id the store lacked: then its file (written for this piece or for a later one with
// the same id) joins the batch waiting for durable names, as the one-thread run would have added
// it here.
Status Backup::retire(std::unique_ptr<ChunkJob> job) {
    for (ChunkPiece& piece : job->pieces) {
        std::shared_ptr<ChunkWrite> write;
        {
            std::unique_lock lock(m_mutex);
            const auto found = m_writes.find(piece.id);
            if (found != m_writes.end() && found->second->first == piece.seq) {
                write = std::move(found->second);
                m_writes.erase(found);
                m_waiting = true;
                m_work_done.wait(lock, [&] { return write->done; });
                m_waiting = false;
            }
        }
        if (write) {
            if (write->created) {
                m_pending.push_back(Pending{.temp = write->temp, .target = write->target});
            }
            if (write->error) {
                return fail(std::move(*write->error));
            }
            ++m_new_chunks;
            m_stored_bytes += write->size;
            m_pending_bytes += write->size;
            if (m_pending.size() >= k_pending_files || m_pending_bytes >= k_pending_bytes) {
                VARDOK_TRY(name_pending_chunks());
            }
        }
        if (piece.file) {
            m_index.files[*piece.file].chunks[piece.position] = piece.id;
        }
        // Buffers of large chunks are kept for the next ones, about as many as are in flight.
        if (piece.data.capacity() >= k_chunk_min && m_spare.size() < k_jobs_per_worker * m_workers + 2) {
            m_spare.push_back(std::move(piece.data));
        }
    }
    return ok();
}

void Backup::stop_workers() noexcept {
    if (m_threads.empty()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_work_ready.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
}

// The durable replacement of write_file_atomic, by batches: a chunk is written under its temporary
// name; once a batch is full, one flush of the volume makes all its files durable and only then do
// they get their names. So a chunk file that has its name is complete on disk, as with one flush
// per file, for far fewer flushes when the chunks are many and small.
Status Backup::name_pending_chunks() {
    if (m_pending.empty()) {
        return ok();
    }
    VARDOK_TRY(platform::sync_volume(m_request.folder));
    while (!m_pending.empty()) {
        VARDOK_TRY(platform::rename_file(m_pending.back().temp, m_pending.back().target));
        m_pending.pop_back();
    }
    m_pending_bytes = 0;
    return ok();
}

Status Backup::make_chunks_durable() {
    if (m_pending.empty() && m_chunk_folders.empty()) {
        return ok();
    }
    VARDOK_TRY(name_pending_chunks());
    // The names themselves, and new chunk folders, are made durable by one more flush.
    return platform::sync_volume(m_request.folder);
}

}  // namespace

Result<CreatedSnapshot> backup_to_repo(const RepoBackupRequest& request) {
    return backup_to_repo(request, BackupTuning{.workers = util::call_workers(), .read_fault = {}});
}

Result<CreatedSnapshot> backup_to_repo(const RepoBackupRequest& request, const BackupTuning& tuning) {
    auto repo = open_repo(request.folder, request.passphrase, request.compression, request.level, true);
    if (!repo) {
        return fail(std::move(repo).error());
    }
    auto result = Backup(request, *repo, tuning).run();
    drop_repo(*repo);
    return result;
}

}  // namespace vardok::repo
