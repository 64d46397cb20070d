#include "core/remote/sftp_store.hpp"

#include "core/i18n/catalogue.hpp"

namespace vardok::remote {

Result<std::unique_ptr<SftpStore>> open_sftp_store(const config::Job& job, const config::Remote& remote) {
    auto store = std::make_unique<SftpStore>();
    store->base = sftp_base(remote.path);
    store->folder = sftp_folder(store->base, job.name);
    VARDOK_TRY(check_batch_text(store->folder));

    const std::string host = remote.host.value_or("");
    const std::string user = remote.user.value_or("");
    if (host.starts_with('-') || user.starts_with('-')) {
        return fail(tf("remote.bad_path", {{"path", host}}));
    }
    store->target = user + "@" + host;
    store->port = remote.port.value_or(22);
    store->key_file = remote.key_file;
    store->upload_limit_kbit = sftp_limit_kbit(remote.upload_limit_mb);
    return store;
}

Result<std::vector<std::string>> SftpStore::list() {
    return sftp_list(*this);
}

Status SftpStore::put(const std::filesystem::path& local, std::string_view name) {
    return sftp_put(*this, local, name);
}

Status SftpStore::get(std::string_view name, const std::filesystem::path& local) {
    return sftp_get(*this, name, local);
}

Status SftpStore::remove(std::string_view name) {
    return sftp_delete(*this, name);
}

// The transfers through the sftp program are not part of this build yet: every operation says so
// instead of pretending to have copied anything.
Result<std::vector<std::string>> sftp_list(SftpStore& /*store*/) {
    return fail(std::string(t("remote.sftp_not_built")));
}

Status sftp_put(SftpStore& /*store*/, const std::filesystem::path& /*local*/, std::string_view /*name*/) {
    return fail(std::string(t("remote.sftp_not_built")));
}

Status sftp_get(SftpStore& /*store*/, std::string_view /*name*/, const std::filesystem::path& /*local*/) {
    return fail(std::string(t("remote.sftp_not_built")));
}

Status sftp_delete(SftpStore& /*store*/, std::string_view /*name*/) {
    return fail(std::string(t("remote.sftp_not_built")));
}

}  // namespace vardok::remote
