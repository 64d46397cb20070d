#pragma once
// The copy of a run's new backup to one remote target. Stand-in until the remote copies are
// built: every copy fails with net.disabled, so a job with remote targets ends partial and says
// why in its warnings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/config/config.hpp"
#include "core/util/result.hpp"

namespace vardok::job {

struct RemoteSyncResult {
    std::vector<std::string> deleted;  // remote backups deleted by the target's retention
    std::uint64_t uploaded = 0;        // files sent
};

[[nodiscard]] Result<RemoteSyncResult> copy_archive_to_remote(const config::Job& job,
                                                              const config::Remote& remote,
                                                              const std::filesystem::path& backup_path,
                                                              const std::filesystem::path& sidecar_path);

[[nodiscard]] Result<RemoteSyncResult> copy_repository_to_remote(const config::Job& job,
                                                                 const config::Remote& remote,
                                                                 const archive::SnapshotFile& snapshot,
                                                                 const std::optional<std::string>& key);

}  // namespace vardok::job
