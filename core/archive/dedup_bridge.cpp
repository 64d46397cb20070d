// Stand-ins until the deduplicating repository defines these functions (then this file goes).
#include "core/archive/dedup_bridge.hpp"

namespace vardok::archive {

namespace {

// The one error text shared by the four functions below, so callers see the same message whichever
// operation they ask for.
constexpr const char* k_unavailable = "deduplicated snapshots cannot be read by this build yet";

}  // namespace

Result<VerifyReport> dedup_verify_snapshot(const SnapshotFile&, const std::optional<std::string>&) {
    return fail(k_unavailable);
}

// Fails instead of returning an empty manifest, which a caller could take for a snapshot without
// files.
Result<Manifest> dedup_load_manifest(const SnapshotFile&, const std::optional<std::string>&) {
    return fail(k_unavailable);
}

// Returns before the target folder is touched, so nothing is created there.
Result<RestoreCounts> dedup_restore(const SnapshotFile&, const std::optional<std::string>&,
                                    const std::filesystem::path&, const std::optional<std::string>&) {
    return fail(k_unavailable);
}

Result<VerifyReport> dedup_check_restored(const SnapshotFile&, const std::optional<std::string>&,
                                          const std::filesystem::path&) {
    return fail(k_unavailable);
}

}  // namespace vardok::archive
