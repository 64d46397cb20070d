/*
 * Builds the file names of a job's backups and reads them back, so that a folder of backups can be
 * listed without opening one. The name carries job, local time, kind, codec and encryption:
 * snapshot_file_name writes them in a fixed order, and parse_snapshot_name takes them off again
 * from the end. list_snapshots runs each directory entry through that parser and returns the
 * matches sorted by time. The remaining functions derive folders and texts from jobs, paths and
 * names. Nothing is kept between calls.
 */
#include "core/archive/snapshot.hpp"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "core/util/time_format.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"

namespace vardok::archive {

namespace fs = std::filesystem;

namespace {

// Used for writing and for parsing, so a changed pattern would make the backups already on disk
// unrecognizable to list_snapshots.
constexpr std::string_view k_stamp_pattern = "%Y%m%d-%H%M%S";
constexpr std::string_view k_encrypted_suffix = ".enc";
constexpr std::string_view k_dedup_suffix = ".snap";
constexpr std::string_view k_diff_suffix = ".diff";

// Removes `suffix` from the end of `text` when it is there.
bool cut_suffix(std::string_view& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) {
        return false;
    }
    text.remove_suffix(suffix.size());
    return true;
}

std::string error_text(const std::error_code& ec) {
    return platform::os_error_text(ec.value());
}

// Compares with the portable condition instead of a raw number, so each platform code that maps to
// it counts.
bool is_gone(const std::error_code& ec) {
    return ec == std::errc::no_such_file_or_directory;
}

}  // namespace

// For job "docs", a differential and encryption the name is "docs-20240102-030405.diff", then the
// codec's extension, then ".enc". A deduplicated name has no codec extension, so `codec` is
// ignored for it. parse_snapshot_name depends on this order.
std::string snapshot_file_name(std::string_view job, const util::DateTime& time, BackupKind kind, Codec codec,
                               bool encrypted) {
    std::string name(job);
    name += '-';
    name += util::format_time(time.wall(), k_stamp_pattern);
    switch (kind) {
        case BackupKind::full:
            name += codec_extension(codec);
            break;
        case BackupKind::diff:
            name += k_diff_suffix;
            name += codec_extension(codec);
            break;
        case BackupKind::dedup:
            name += k_dedup_suffix;
            break;
    }
    if (encrypted) {
        name += k_encrypted_suffix;
    }
    return name;
}

std::string snapshot_file_name(std::string_view job, const util::DateTime& time, bool differential,
                               config::Compression compression, bool encrypted) {
    return snapshot_file_name(job, time, differential ? BackupKind::diff : BackupKind::full,
                              codec_of(compression), encrypted);
}

Codec codec_of(config::Compression compression) {
    switch (compression) {
        case config::Compression::zstd:
            return Codec::zstd;
        case config::Compression::gzip:
            return Codec::gzip;
        case config::Compression::none:
            return Codec::none;
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn about an unhandled new one.
    return Codec::none;
}

std::optional<SnapshotName> parse_snapshot_name(std::string_view job, std::string_view file_name) {
    // The prefix alone does not settle the owner: for job "docs", "docs-old-20240102-030405.tar"
    // passes here, but leaves "old-20240102-030405" as the time, which the time check below has to
    // reject.
    if (file_name.size() <= job.size() || !file_name.starts_with(job) || file_name[job.size()] != '-') {
        return std::nullopt;
    }
    std::string_view rest = file_name.substr(job.size() + 1);
    SnapshotName parsed;
    // Suffixes come off in the reverse of the order they were appended, so ".enc" must go first or
    // no other suffix would be at the end.
    parsed.encrypted = cut_suffix(rest, k_encrypted_suffix);
    if (cut_suffix(rest, k_dedup_suffix)) {
        parsed.kind = BackupKind::dedup;
        parsed.codec = Codec::none;
    } else {
        bool matched = false;
        for (const Codec codec : {Codec::zstd, Codec::gzip, Codec::none}) {
            if (cut_suffix(rest, codec_extension(codec))) {
                parsed.codec = codec;
                matched = true;
                break;
            }
        }
        if (!matched) {
            return std::nullopt;
        }
        parsed.kind = cut_suffix(rest, k_diff_suffix) ? BackupKind::diff : BackupKind::full;
    }
    const auto wall = util::parse_time(rest, k_stamp_pattern);
    // Formatting the parsed time again must give the same text, which refuses any spelling that
    // the parser tolerates but snapshot_file_name would not write.
    if (!wall || util::format_time(*wall, k_stamp_pattern) != rest) {
        return std::nullopt;
    }
    const auto created = util::local_from_civil(*wall);
    if (!created) {
        return std::nullopt;
    }
    parsed.created = *created;
    return parsed;
}

Result<std::vector<SnapshotFile>> list_snapshots(const fs::path& folder, std::string_view job) {
    std::vector<SnapshotFile> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // A missing folder counts as having no backups, not as an error.
        if (is_gone(ec)) {
            return found;
        }
        return fail(folder.string() + ": " + error_text(ec));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return fail(error_text(ec));
        }
        const fs::directory_entry& entry = *it;
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) {
            // The listing on Windows carries each entry's metadata with it, so a file deleted
            // between reading its name and looking at it simply is not part of the listing.
            if (is_gone(ec)) {
                ec.clear();
                continue;
            }
            return fail(error_text(ec));
        }
        // The status was taken without following links, so a link to a backup is skipped too and
        // not listed as a second one.
        if (fs::is_directory(status) || fs::is_symlink(status)) {
            continue;
        }
        std::string name = file_name_text(entry.path());
        const auto parsed = parse_snapshot_name(job, name);
        if (!parsed) {
            continue;
        }
        // A FIFO, socket or device has no length to ask for (the query fails on it); its listing
        // says 0, and it must not end the listing of the backups beside it.
        const std::uintmax_t size = fs::is_regular_file(status) ? entry.file_size(ec) : 0;
        // For other than regular files `ec` is still clear from the status query. A file deleted
        // since that query is left out like one gone before it.
        if (ec) {
            if (is_gone(ec)) {
                ec.clear();
                continue;
            }
            return fail(error_text(ec));
        }
        found.push_back(SnapshotFile{
            .path = entry.path(),
            .name = std::move(name),
            .created = parsed->created,
            .size = static_cast<std::uint64_t>(size),
            .kind = parsed->kind,
            .codec = parsed->codec,
            .encrypted = parsed->encrypted,
        });
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is seen only here; without this check a partial list would pass as complete.
    if (ec) {
        return fail(error_text(ec));
    }
    // Directory order is unspecified. Oldest comes first, and the name settles equal times, so the
    // order is repeatable.
    std::stable_sort(found.begin(), found.end(), [](const SnapshotFile& a, const SnapshotFile& b) {
        return std::tie(a.created.utc_seconds, a.created.nanoseconds, a.name) <
               std::tie(b.created.utc_seconds, b.created.nanoseconds, b.name);
    });
    return found;
}

fs::path job_folder(const config::Job& job) {
    return job.destination / fs::path(job.name);
}

std::string snapshot_stem(std::string_view file_name) {
    // A suffix not found gives npos, the largest value, so the minimum picks the one present, and
    // with neither the whole name is kept. "docs-20240102-030405.diff.tar" gives
    // "docs-20240102-030405.diff".
    const std::size_t cut = std::min(file_name.find(".tar"), file_name.find(k_dedup_suffix));
    return std::string(file_name.substr(0, cut));
}

fs::path restore_test_dir(const fs::path& state_folder, std::string_view job) {
    return state_folder / "restore-test" / fs::path(std::string(job));
}

std::string trim_slashes(std::string_view text) {
    const std::size_t first = text.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    // Some character other than a slash exists here, so the search succeeds. For "//a/b/" first is
    // 2 and last is 4, giving the 3 characters "a/b"; inner slashes stay.
    const std::size_t last = text.find_last_not_of('/');
    return std::string(text.substr(first, last - first + 1));
}

// Keeps the order of `snapshots`, so an index means the same backup in both.
std::vector<std::string> snapshot_names(std::span<const SnapshotFile> snapshots) {
    std::vector<std::string> names;
    names.reserve(snapshots.size());
    for (const SnapshotFile& snapshot : snapshots) {
        names.push_back(snapshot.name);
    }
    return names;
}

std::string file_name_text(const fs::path& path) {
    const std::string bytes = path.filename().string();
    if (util::is_valid_utf8(bytes)) {
        return bytes;
    }
    std::string text;
    text.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // decode_utf8 moves `pos` forward, which is what ends the loop. The text can differ from
        // the name on disk, so files are to be opened through SnapshotFile's path, not its name.
        util::append_utf8(text, util::decode_utf8(bytes, pos));
    }
    return text;
}

}  // namespace vardok::archive
