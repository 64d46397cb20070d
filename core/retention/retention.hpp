#pragma once
// Which backups of a job may be deleted: those beyond the number to keep and those older than
// the maximum age, but never the newest one and never a full backup that a remaining
// differential still needs. It only selects; the caller deletes.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/util/date_time.hpp"

namespace vardok::retention {

// `snapshots` oldest first, as list_snapshots orders them; only position, created and kind are
// looked at. `keep` 0 counts as 1 and covers backups of every kind together; `max_age_days` is
// measured on the instant in exact 24-hour days back from `now`. A differential's base is the
// nearest full backup before it (dedup backups and other differentials between are passed over).
// The result refers into `snapshots`, oldest first.
[[nodiscard]] std::vector<std::reference_wrapper<const archive::SnapshotFile>> select_expired(
    std::span<const archive::SnapshotFile> snapshots, std::uint64_t keep,
    std::optional<std::uint32_t> max_age_days, const util::DateTime& now);

}  // namespace vardok::retention
