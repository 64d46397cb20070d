/*
 * Both copy functions return the net.disabled text as a failure at once; they use none of their
 * arguments, touch neither files nor network, and give no RemoteSyncResult.
 */
#include "core/job/remote_copy.hpp"

#include "core/i18n/catalogue.hpp"

namespace vardok::job {

Result<RemoteSyncResult> copy_archive_to_remote(const config::Job&, const config::Remote&,
                                                const std::filesystem::path&, const std::filesystem::path&) {
    return fail(std::string(t("net.disabled")));
}

Result<RemoteSyncResult> copy_repository_to_remote(const config::Job&, const config::Remote&,
                                                   const archive::SnapshotFile&,
                                                   const std::optional<std::string>&) {
    return fail(std::string(t("net.disabled")));
}

}  // namespace vardok::job
