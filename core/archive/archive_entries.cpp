#include "core/archive/archive_entries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <utility>

#include "core/archive/read_ahead.hpp"
#include "core/archive/write_events.hpp"
#include "core/util/unicode.hpp"

namespace vardok::archive {
namespace fs = std::filesystem;
using platform::FileKind;

namespace {

std::int64_t archive_time(std::int64_t mtime) {
    return std::max<std::int64_t>(mtime, 0);
}

std::uint32_t folder_mode(bool read_only) {
    return read_only ? k_tar_mode_folder_read_only : k_tar_mode_folder;
}

std::uint32_t file_mode(bool read_only) {
    return read_only ? k_tar_mode_file_read_only : k_tar_mode_file;
}

void add_skipped(ArchiveContext& context, std::string path, std::string reason) {
    context.manifest.skipped.push_back(Skipped{.path = std::move(path), .reason = std::move(reason)});
}

// The path shown in records and messages: the source as the job names it, joined with the path
// below it. Made only when a record or message needs it.
class Display {
  public:
    explicit Display(std::string_view base, const fs::path* below = nullptr) : m_base(base), m_below(below) {}
    [[nodiscard]] std::string text() const {
        return m_below != nullptr ? path_text(fs::path(m_base) / *m_below) : std::string(m_base);
    }

  private:
    std::string_view m_base;
    const fs::path* m_below;
};

// The tar name of an entry: its path with "/" separators, kept as the walk made it (the root's
// trailing "/" included).
std::string tar_name(const fs::path& name) {
    return name.generic_string();
}

// The SHA-256 of a file as it is now, for the content test of a differential. Any failure means
// the file counts as changed (none).
std::optional<std::string> current_digest(const fs::path& file, bool follow, std::span<std::uint8_t> buffer) {
    auto opened = platform::File::open_regular(file, follow);
    if (!opened || !*opened) {
        return std::nullopt;
    }
    platform::File& input = (*opened)->first;
    crypto::Sha256 digest;
    while (true) {
        auto got = input.read(buffer);
        if (!got) {
            return std::nullopt;
        }
        if (*got == 0) {
            break;
        }
        digest.update(buffer.first(*got));
    }
    const crypto::Digest value = digest.finish();
    return crypto::hex_lower(value);
}

// The base entry under which the file counts as unchanged, if any.
const FileEntry* unchanged_base_entry(ArchiveContext& context, const FileEntry& base, const fs::path& file,
                                      bool follow, const platform::FileInfo& info) {
    if (base.changed || base.size != info.size) {
        return nullptr;
    }
    if (context.change_detection == config::ChangeDetection::metadata) {
        return base.mtime == archive_time(info.mtime) ? &base : nullptr;
    }
    const auto digest = current_digest(file, follow, context.read_buffer);
    return digest && *digest == base.sha256 ? &base : nullptr;
}

// Writes the data a read-ahead worker read whole: in pieces of at most k_archive_piece, as the sized
// reader hands them out, and then the worker's read error, if any, as the file's error.
Status write_whole(TarWriter& tar, const AheadFile& ahead,
                   const std::function<Status(const std::string&)>& ended) {
    const std::span<const std::uint8_t> data(ahead.data);
    for (std::size_t pos = 0; pos < data.size(); pos += k_archive_piece) {
        VARDOK_TRY(tar.write(data.subspan(pos, std::min(k_archive_piece, data.size() - pos))));
    }
    if (ahead.read_error) {
        return ended(*ahead.read_error);
    }
    return ok();
}

// `ahead`, when given, is what a read-ahead worker made of the file: it was opened there (and,
// when small, read), and is not opened again here.
Status append_file(TarWriter& tar, ArchiveContext& context, const fs::path& file, const Display& display,
                   const fs::path& name, bool follow, AheadFile* ahead = nullptr) {
    const std::string stored_name = tar_name(name);
    if (auto valid = check_tar_name(stored_name); !valid) {
        add_skipped(context, display.text(), std::move(valid).error());
        return ok();
    }
    std::string entry_path = entry_path_text(name);

    if (const auto found = context.base.empty() ? context.base.end() : context.base.find(entry_path);
        found != context.base.end()) {
        auto info = platform::file_info(file, follow);
        if (!info) {
            add_skipped(context, display.text(), std::move(info).error());
            return ok();
        }
        if (info->kind == FileKind::special) {
            return ok();
        }
        if (info->kind == FileKind::file) {
            if (const FileEntry* base = unchanged_base_entry(context, *found->second, file, follow, *info)) {
                context.manifest.total_bytes += base->size;
                context.manifest.files.push_back(FileEntry{.path = std::move(entry_path),
                                                           .size = base->size,
                                                           .sha256 = base->sha256,
                                                           .mtime = archive_time(info->mtime),
                                                           .in_base = true,
                                                           .changed = false});
                return ok();
            }
        }
    }

    auto opened = ahead != nullptr ? std::move(ahead->opened) : platform::File::open_regular(file, follow);
    if (!opened) {
        add_skipped(context, display.text(), std::move(opened).error());
        return ok();
    }
    if (!*opened) {
        return ok();  // a FIFO, socket or device: nothing to store, nothing to record
    }
    platform::File& input = (*opened)->first;
    const platform::FileInfo& info = (*opened)->second;
    const std::int64_t mtime = archive_time(info.mtime);

    // A file that cannot be read ends the archive with its own name; a stream that cannot be
    // written ends it with the error of the writer below, which names the archive being written
    // (a full destination must not send anyone to the source's disk).
    const auto ended = [&](const std::string& error) -> Status {
        return fail(fmt::format("{}: {}", display.text(), error));
    };
    const TarEntry entry{.type = k_tar_type_file,
                         .name = stored_name,
                         .link_name = {},
                         .mode = file_mode(info.read_only),
                         .size = info.size,
                         .mtime = mtime};
    VARDOK_TRY(tar.write_header(entry));
    if (ahead != nullptr && ahead->whole) {
        VARDOK_TRY(write_whole(tar, *ahead, ended));
        VARDOK_TRY(tar.pad(info.size));
        context.manifest.total_bytes += info.size;
        context.manifest.stored_bytes += info.size;
        context.manifest.files.push_back(FileEntry{.path = std::move(entry_path),
                                                   .size = info.size,
                                                   .sha256 = std::move(ahead->sha256),
                                                   .mtime = mtime,
                                                   .in_base = false,
                                                   .changed = ahead->changed});
        note_write_event(WriteEvent::archive_file_stored);
        return ok();
    }
    crypto::Throttle* throttle = context.throttle ? &*context.throttle : nullptr;
    std::optional<SizedHashingReader> reading;
    if (context.hash_ahead != nullptr && info.size >= k_archive_read_buffer) {
        reading.emplace(input, info.size, throttle, context.read_buffer, *context.hash_ahead,
                        context.ahead_buffer);
    } else {
        reading.emplace(input, info.size, throttle, context.read_buffer);
    }
    SizedHashingReader& reader = *reading;
    if (context.read_fault) {
        reader.set_read_fault([&](std::uint64_t done) { return context.read_fault(file, done); });
    }
    while (true) {
        auto piece = reader.next_piece(k_archive_piece);
        if (!piece) {
            return ended(piece.error());
        }
        if (piece->empty()) {
            break;
        }
        VARDOK_TRY(tar.write(*piece));
    }
    VARDOK_TRY(tar.pad(info.size));
    context.manifest.total_bytes += info.size;
    context.manifest.stored_bytes += info.size;
    context.manifest.files.push_back(FileEntry{.path = std::move(entry_path),
                                               .size = info.size,
                                               .sha256 = reader.hex_digest(),
                                               .mtime = mtime,
                                               .in_base = false,
                                               .changed = reader.changed()});
    note_write_event(WriteEvent::archive_file_stored);
    return ok();
}

// A link or folder whose entry cannot be stored (its name or target) is a skipped record; a stream
// that cannot be written ends the archive.
Status append_link(TarWriter& tar, ArchiveContext& context, const WalkItem& item, const Display& display,
                   const fs::path& name) {
    auto info = platform::file_info(item.path, false);
    if (!info) {
        add_skipped(context, display.text(), std::move(info).error());
        return ok();
    }
    auto target = platform::read_link(item.path);
    if (!target) {
        add_skipped(context, display.text(), std::move(target).error());
        return ok();
    }
    const std::string stored_name = tar_name(name);
    const TarEntry entry{.type = k_tar_type_symlink,
                         .name = stored_name,
                         .link_name = *target,
                         .mode = file_mode(info->read_only),
                         .size = 0,
                         .mtime = archive_time(info->mtime)};
    if (auto valid = check_tar_name(stored_name); !valid) {
        add_skipped(context, display.text(), std::move(valid).error());
        return ok();
    }
    if (!util::is_valid_utf8(*target)) {
        add_skipped(context, display.text(), std::string(k_tar_target_not_utf8));
        return ok();
    }
    return tar.write_header(entry);
}

Status append_folder(TarWriter& tar, ArchiveContext& context, const WalkItem& item, const Display& display,
                     const fs::path& name) {
    // The root, when it is a link, is described by the folder it leads to.
    auto info = platform::file_info(item.path, true);
    if (!info) {
        add_skipped(context, display.text(), std::move(info).error());
        return ok();
    }
    const std::string stored_name = tar_name(name);
    const TarEntry entry{.type = k_tar_type_folder,
                         .name = stored_name,
                         .link_name = {},
                         .mode = folder_mode(info->read_only),
                         .size = 0,
                         .mtime = archive_time(info->mtime)};
    if (auto valid = check_tar_name(stored_name); !valid) {
        add_skipped(context, display.text(), std::move(valid).error());
        return ok();
    }
    return tar.write_header(entry);
}

// The name of a single-file source's entry: the top folder and the file name of the source path.
fs::path single_file_name(const std::string& folder, const BackupSource& source) {
    fs::path file_name = fs::path(source.path).filename();
    if (file_name.empty() || file_name == "." || file_name == "..") {
        file_name = "file";
    }
    return fs::path(folder) / file_name;
}

// One step of a walk that is to be archived, with its read-ahead ticket when a worker opens it.
struct PendingStep {
    std::optional<WalkError> error;
    WalkItem item;
    std::uint64_t ticket = 0;
};

// Steps of a walk held beyond the read-ahead window at most (folders and links take no ticket).
constexpr std::size_t k_pending_per_ticket = 4;

Status walk_source(TarWriter& tar, ArchiveContext& context, const std::string& folder,
                   const BackupSource& source) {
    const std::optional<fs::path> job_folder = job_folder_below(context.job_folder, source.path);
    DirectoryWalker walker(source.read_path);
    ReadAhead* const ahead = context.read_ahead;
    std::deque<PendingStep> pending;

    // Takes the walk one step further, applying the rules that leave items out, into `pending`;
    // false when the walk is complete. The rules only look at names, so taking steps early changes
    // nothing that the archive holds.
    const auto pull = [&]() -> bool {
        while (auto step = walker.next()) {
            if (!*step) {
                pending.push_back(PendingStep{.error = step->error(), .item = {}, .ticket = 0});
                return true;
            }
            WalkItem& item = **step;
            if (item.is_root() && job_folder && job_folder->empty()) {
                // The source is the job folder itself: its contents are this job's own backups (and
                // the archive being written), which are never backed up into themselves.
                walker.skip_folder();
            }
            if (!item.is_root()) {
                if (item.kind == FileKind::folder && job_folder && item.relative == *job_folder) {
                    walker.skip_folder();
                    continue;
                }
                if (!context.exclude.empty() && context.exclude.matches(entry_path_text(item.relative))) {
                    walker.skip_folder();
                    continue;
                }
            }
            // Read ahead: what append_file opens and reads, not files that it records from the base
            // or skips for their name.
            std::uint64_t ticket = 0;
            if (ahead != nullptr && item.kind == FileKind::file && !item.is_root()) {
                const fs::path name = fs::path(folder) / item.relative;
                if (check_tar_name(tar_name(name)) &&
                    (context.base.empty() || !context.base.contains(entry_path_text(name)))) {
                    ticket = ahead->post(item.path, false);
                }
            }
            pending.push_back(PendingStep{.error = std::nullopt, .item = std::move(item), .ticket = ticket});
            return true;
        }
        return false;
    };

    bool walked = false;
    while (true) {
        if (ahead != nullptr && ahead->wants_posts()) {
            while (!walked && ahead->has_room() && pending.size() < k_pending_per_ticket * ahead->window()) {
                walked = !pull();
            }
            ahead->start();
        }
        if (!walked && pending.empty()) {
            walked = !pull();
        }
        if (pending.empty()) {
            return ok();
        }
        PendingStep step = std::move(pending.front());
        pending.pop_front();
        if (step.error) {
            add_skipped(context, path_text(step.error->path), step.error->text);
            continue;
        }
        const WalkItem& item = step.item;
        const Display display(source.path, &item.relative);
        const fs::path name = fs::path(folder) / item.relative;
        switch (item.kind) {
            case FileKind::symlink:
                VARDOK_TRY(append_link(tar, context, item, display, name));
                break;
            case FileKind::folder:
                VARDOK_TRY(append_folder(tar, context, item, display, name));
                break;
            case FileKind::file:
                if (item.is_root()) {
                    // The root stopped being a folder after the source was looked at.
                    VARDOK_TRY(append_file(tar, context, item.path, Display(source.path),
                                           single_file_name(folder, source), true));
                } else if (step.ticket != 0) {
                    AheadFile opened = ahead->take(step.ticket);
                    VARDOK_TRY(append_file(tar, context, item.path, display, name, false, &opened));
                } else {
                    VARDOK_TRY(append_file(tar, context, item.path, display, name, false));
                }
                break;
            case FileKind::special:
                break;
        }
    }
}

}  // namespace

BaseMap make_base_map(const Manifest& base) {
    BaseMap map;
    map.reserve(base.files.size());
    for (const FileEntry& entry : base.files) {
        map.insert_or_assign(std::string_view(entry.path), &entry);
    }
    return map;
}

SizedHashingReader::~SizedHashingReader() {
    if (m_ahead != nullptr) {
        m_ahead->wait(m_last_ticket);
    }
}

Result<bool> SizedHashingReader::fill() {
    if (m_pos < m_end) {
        return true;
    }
    if (m_ahead != nullptr) {
        // The other buffer is free again once the worker has hashed what was read into it.
        m_current ^= 1;
        m_ahead->wait(m_tickets[m_current]);
        m_buffer = m_buffers[m_current];
    }
    if (m_fault) {
        VARDOK_TRY(m_fault(m_read));
    }
    auto got = m_input->read(m_buffer);
    if (!got) {
        return fail(std::move(got).error());
    }
    m_read += *got;
    m_pos = 0;
    m_end = *got;
    if (m_ahead != nullptr) {
        // Only what will be delivered is hashed: bytes beyond the recorded size never are.
        const auto delivered = static_cast<std::size_t>(std::min<std::uint64_t>(*got, m_remaining));
        if (delivered > 0) {
            m_last_ticket = m_ahead->post(m_digest, std::span<const std::uint8_t>(m_buffer).first(delivered));
            m_tickets[m_current] = m_last_ticket;
        }
    }
    return *got > 0;
}

Result<std::span<const std::uint8_t>> SizedHashingReader::next_piece(std::size_t max) {
    static constexpr std::array<std::uint8_t, k_archive_piece> k_zeros{};
    if (m_remaining == 0) {
        if (!m_exhausted) {
            auto more = fill();
            if (!more) {
                return fail(std::move(more).error());
            }
            if (*more) {
                m_changed = true;
            }
            m_exhausted = true;
        }
        return std::span<const std::uint8_t>();
    }
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, max));
    if (n == 0) {
        return std::span<const std::uint8_t>();
    }
    std::span<const std::uint8_t> piece;
    bool zeros = false;
    if (!m_exhausted) {
        auto more = fill();
        if (!more) {
            return fail(std::move(more).error());
        }
        if (*more) {
            piece = std::span<const std::uint8_t>(m_buffer).subspan(m_pos, std::min(n, m_end - m_pos));
            m_pos += piece.size();
        }
    }
    if (piece.empty()) {
        // The file ended before its recorded size: the archive still holds exactly that size.
        m_exhausted = true;
        m_changed = true;
        piece = std::span<const std::uint8_t>(k_zeros).first(std::min(n, k_zeros.size()));
        zeros = true;
    }
    if (m_throttle != nullptr) {
        crypto::throttle_charge(*m_throttle, piece.size());
    }
    if (m_ahead == nullptr) {
        m_digest.update(piece);
    } else if (zeros) {
        m_last_ticket = m_ahead->post(m_digest, piece);
    }
    m_remaining -= piece.size();
    return piece;
}

Result<std::size_t> SizedHashingReader::read(std::span<std::uint8_t> out) {
    auto piece = next_piece(out.size());
    if (!piece) {
        return fail(std::move(piece).error());
    }
    std::copy(piece->begin(), piece->end(), out.begin());
    return piece->size();
}

std::string SizedHashingReader::hex_digest() {
    if (m_ahead != nullptr) {
        m_ahead->wait(m_last_ticket);
    }
    const crypto::Digest value = m_digest.finish();
    return crypto::hex_lower(value);
}

Status append_file_to_archive(TarWriter& tar, ArchiveContext& context, const fs::path& file,
                              std::string_view display, const fs::path& name) {
    return append_file(tar, context, file, Display(display), name, false);
}

Status append_source(TarWriter& tar, ArchiveContext& context, std::size_t index, const BackupSource& source) {
    const std::string folder = source_folder_name(index, source.path);
    context.manifest.sources.emplace_back(folder, source.path);

    auto info = platform::file_info(source.read_path, false);
    if (!info) {
        add_skipped(context, source.path, std::move(info).error());
        return ok();
    }
    bool single_file = info->kind == FileKind::file;
    bool follow = false;
    if (info->kind == FileKind::symlink) {
        // A link to a file backs up that file; a link to a folder is walked through. Anything else
        // (a broken link included) goes to the walk, which reports it.
        auto target = platform::file_info(source.read_path, true);
        single_file = target && target->kind == FileKind::file;
        follow = single_file;
    }
    if (info->kind == FileKind::special) {
        return ok();
    }
    if (single_file) {
        return append_file(tar, context, source.read_path, Display(source.path),
                           single_file_name(folder, source), follow);
    }
    return walk_source(tar, context, folder, source);
}

}  // namespace vardok::archive
