/*
 * Verifies a snapshot by reading its archive once, hashing each regular file and comparing the
 * results with the manifest stored in the same archive; it also loads that manifest alone. Dedup
 * snapshots go to the dedup bridge, the others are walked with TarReader::next(). Sizes and
 * digests are gathered in a map and compared after the walk, so the manifest may stand anywhere
 * among the entries. A stream or manifest that cannot be read ends the call with an error, while a
 * missing or differing file becomes a problem in the report.
 */
#include "core/archive/verify.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "core/archive/archive_reader.hpp"
#include "core/archive/dedup_bridge.hpp"
#include "core/archive/entry_path.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/read_ahead.hpp"
#include "core/util/workers.hpp"

namespace vardok::archive {

namespace {

// As for sidecars: room for tens of millions of files, while a damaged header cannot ask for more.
constexpr std::uint64_t k_max_manifest_entry = std::uint64_t{4} << 30;

// What was read from the archive for one path: the size counts the bytes that came out, and is not
// taken from the tar header.
struct StoredFile {
    std::uint64_t size = 0;
    std::string sha256;
};

}  // namespace

std::string hex_digest(const crypto::Digest& digest) {
    return crypto::hex_lower(digest);
}

// No value means no filter, which entry_in_filter() takes as matching every path; a path left
// empty by the trimming counts as that too. Backslashes become "/", the separator that
// entry_in_filter() tests for.
std::optional<std::string> normalize_sub_path(const std::optional<std::string>& sub_path) {
    if (!sub_path) {
        return std::nullopt;
    }
    std::string filter = trim_slashes(*sub_path);
    std::replace(filter.begin(), filter.end(), '\\', '/');
    if (filter.empty()) {
        return std::nullopt;
    }
    return filter;
}

bool entry_in_filter(const std::optional<std::string>& filter, std::string_view path) {
    if (!filter) {
        return true;
    }
    // The filter must end at a component boundary: "docs" matches "docs" and "docs/a.txt", but not
    // "docs2/a.txt". The size test comes first, so the index is used only when the path is longer
    // than the filter.
    return path.starts_with(*filter) && (path.size() == filter->size() || path[filter->size()] == '/');
}

std::string corrupt_error(std::string_view error) {
    return tf("archive.corrupt", {{"error", error}});
}

Result<TarReader> open_archive_entries(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                       unsigned workers) {
    auto stream = open_archive_reader(snapshot, key);
    if (!stream) {
        return fail(std::move(stream).error());
    }
    return TarReader(std::make_unique<util::ReadAheadReader>(std::move(*stream), read_ahead_pays(snapshot, workers)));
}

bool read_ahead_pays(const SnapshotFile& snapshot, unsigned workers) {
    if (workers <= 1) {
        return false;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(snapshot.path, ec);
    // file_size() returns the largest value of its type when it fails, so without the test of ec a
    // failure would pass for a huge file.
    return !ec && size >= k_read_ahead_min_size;
}

// Call it right after next() has returned the manifest entry, before any of its data is read; then
// remaining() is still the full size that the limit is meant for.
Result<Manifest> read_manifest_entry(TarReader& reader) {
    if (reader.remaining() > k_max_manifest_entry) {
        return fail(corrupt_error("the manifest entry is too large"));
    }
    // Grows with the bytes actually read, never with the size the header claims.
    std::string text;
    std::vector<std::uint8_t> piece(std::size_t{1} << 16);
    while (true) {
        auto got = reader.read(piece);
        if (!got) {
            return fail(corrupt_error(got.error()));
        }
        // Zero is the proper end of the entry; a stream that breaks off earlier comes back as an
        // error above.
        if (*got == 0) {
            break;
        }
        text.append(reinterpret_cast<const char*>(piece.data()), *got);
    }
    auto manifest = manifest_from_json(text);
    if (!manifest) {
        return fail(corrupt_error(manifest.error()));
    }
    return std::move(*manifest);
}

Result<VerifyReport> verify_snapshot(const SnapshotFile& snapshot, const std::optional<std::string>& key) {
    return verify_snapshot(snapshot, key, util::call_workers());
}

Result<VerifyReport> verify_snapshot(const SnapshotFile& snapshot, const std::optional<std::string>& key,
                                     unsigned workers) {
    if (snapshot.kind == BackupKind::dedup) {
        return dedup_verify_snapshot(snapshot, key, workers);
    }
    auto opened = open_archive_entries(snapshot, key, workers);
    if (!opened) {
        return fail(std::move(opened).error());
    }
    TarReader& reader = *opened;

    std::vector<std::uint8_t> buffer(util::k_io_buffer_size);
    std::optional<Manifest> manifest;
    std::unordered_map<std::string, StoredFile> stored;
    while (true) {
        auto next = reader.next();
        if (!next) {
            return fail(corrupt_error(next.error()));
        }
        const TarMember* entry = *next;
        if (entry == nullptr) {
            break;
        }
        // Made before the next call of next(), which ends the life of what entry points to.
        std::string path = entry_name_text(entry->name);
        if (path == k_manifest_entry_name) {
            auto read = read_manifest_entry(reader);
            if (!read) {
                return fail(std::move(read).error());
            }
            // If the archive holds several manifest entries, the last one counts. The manifest
            // itself is not put into the map.
            manifest = std::move(*read);
            continue;
        }
        // Folders and links have no digest to compare; next() passes over any data they carry.
        if (!entry->is_regular()) {
            continue;
        }
        crypto::Sha256 hasher;
        std::uint64_t count = 0;
        while (true) {
            auto got = reader.read(buffer);
            if (!got) {
                return fail(corrupt_error(got.error()));
            }
            if (*got == 0) {
                break;
            }
            hasher.update(std::span(buffer).first(*got));
            count += *got;
        }
        // A later entry with the same path replaces the earlier one, so the comparison sees the
        // last.
        stored.insert_or_assign(std::move(path), StoredFile{count, hex_digest(hasher.finish())});
    }
    // next() stops at the end block, so damage behind it, such as a failed check at the end of the
    // compression or encryption, shows up only here. It has to be read before a report is given.
    if (auto rest = reader.read_rest(); !rest) {
        return fail(corrupt_error(rest.error()));
    }
    if (!manifest) {
        return fail(std::string(t("archive.no_manifest")));
    }

    VerifyReport report;
    for (const FileEntry& file : manifest->files) {
        // Files marked in_base are not looked up in this archive and add nothing to the counts or
        // the problems.
        if (file.in_base) {
            continue;
        }
        const auto found = stored.find(file.path);
        if (found == stored.end()) {
            report.problems.push_back(tf("archive.missing_in_archive", {{"path", file.path}}));
        } else if (found->second.size != file.size || found->second.sha256 != file.sha256) {
            report.problems.push_back(tf("archive.checksum_mismatch", {{"path", file.path}}));
        } else {
            // Counts only files whose size and digest both match, so the totals leave out those
            // listed as problems.
            report.files += 1;
            report.bytes += file.size;
        }
    }
    return report;
}

Result<Manifest> load_manifest(const SnapshotFile& snapshot, const std::optional<std::string>& key) {
    if (snapshot.kind == BackupKind::dedup) {
        return dedup_load_manifest(snapshot, key);
    }
    // The sidecar spares opening the archive, but serves only for an unencrypted snapshot and when
    // its file list is complete. A sidecar that cannot be read is no error: the archive's own
    // manifest is used instead.
    if (!snapshot.encrypted) {
        auto sidecar = read_sidecar_manifest(snapshot);
        if (sidecar && !sidecar->files_omitted) {
            return std::move(*sidecar);
        }
    }
    // Read no further than the entries need: not through open_archive_entries' blocks.
    auto stream = open_archive_reader(snapshot, key);
    if (!stream) {
        return fail(std::move(stream).error());
    }
    TarReader reader(std::move(*stream));
    std::optional<Manifest> manifest;
    while (true) {
        auto next = reader.next();
        if (!next) {
            return fail(corrupt_error(next.error()));
        }
        const TarMember* entry = *next;
        if (entry == nullptr) {
            break;
        }
        // The data of other entries is left unread, and next() passes over it. The walk goes on
        // after a match, so that the last manifest wins, as in verify_snapshot().
        if (entry_name_text(entry->name) == k_manifest_entry_name) {
            auto read = read_manifest_entry(reader);
            if (!read) {
                return fail(std::move(read).error());
            }
            manifest = std::move(*read);
        }
    }
    if (!manifest) {
        return fail(std::string(t("archive.no_manifest")));
    }
    return std::move(*manifest);
}

}  // namespace vardok::archive
