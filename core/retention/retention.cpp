/*
 * Picks the expired backups by setting one flag per snapshot. A first pass flags those beyond the
 * newest `keep` or older than the cutoff. A second clears the flag of each full backup that an
 * unflagged differential builds on, so it must run after the first is complete. What is still
 * flagged is returned by reference, in input order.
 */
#include "core/retention/retention.hpp"

#include <algorithm>

namespace vardok::retention {

using archive::BackupKind;
using archive::SnapshotFile;

namespace {

bool earlier(const util::DateTime& a, const util::DateTime& b) {
    return a.utc_seconds != b.utc_seconds ? a.utc_seconds < b.utc_seconds : a.nanoseconds < b.nanoseconds;
}

}  // namespace

std::vector<std::reference_wrapper<const SnapshotFile>> select_expired(
    std::span<const SnapshotFile> snapshots, std::uint64_t keep, std::optional<std::uint32_t> max_age_days,
    const util::DateTime& now) {
    const std::size_t n = snapshots.size();
    if (n == 0) {
        return {};
    }
    keep = std::max<std::uint64_t>(keep, 1);

    std::optional<util::DateTime> cutoff;
    if (max_age_days) {
        cutoff = now;
        cutoff->utc_seconds -= static_cast<std::int64_t>(*max_age_days) * util::k_day_seconds;
    }

    std::vector<bool> candidate(n, false);
    // The loop stops before the newest, which therefore stays even when past the cutoff. With n =
    // 5 and keep = 2, indexes 0 to 2 are beyond keep (5, 4, 3 > 2).
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const bool beyond_keep = n - i > keep;
        const bool too_old = cutoff && earlier(snapshots[i].created, *cutoff);
        candidate[i] = beyond_keep || too_old;
    }

    // A differential that stays needs its full to restore; one that goes does not protect it.
    std::optional<std::size_t> last_full;
    for (std::size_t i = 0; i < n; ++i) {
        if (snapshots[i].kind == BackupKind::full) {
            last_full = i;
        } else if (snapshots[i].kind == BackupKind::diff && !candidate[i] && last_full) {
            candidate[*last_full] = false;
        }
    }

    std::vector<std::reference_wrapper<const SnapshotFile>> expired;
    for (std::size_t i = 0; i < n; ++i) {
        if (candidate[i]) {
            expired.emplace_back(snapshots[i]);
        }
    }
    return expired;
}

}  // namespace vardok::retention
