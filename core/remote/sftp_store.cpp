/*
 * Turns each remote operation into a short batch script, runs the system's sftp program on it and
 * reads the outcome from the exit status and captured output. open_sftp_store checks and fills the
 * settings once; the SftpStore methods then hand over to the sftp_ functions, which check their
 * own texts, build lines with sftp_batch_line and pass them to sftp_run_batch. No connection state
 * is kept between operations, so each one stands alone and needs only a filled store.
 */
#include "core/remote/sftp_store.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/i18n/catalogue.hpp"
#include "core/job/hook.hpp"
#include "core/util/unicode.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/secret_file.hpp"
#include "platform/temp.hpp"

namespace vardok::remote {

Result<std::unique_ptr<SftpStore>> open_sftp_store(const config::Job& job, const config::Remote& remote) {
    auto store = std::make_unique<SftpStore>();
    store->base = sftp_base(remote.path);
    store->folder = sftp_folder(store->base, job.name);
    // Checked once here because list and put quote the folder into their batches without checking
    // it again.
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

namespace {

// The remote path of an entry: <folder>/<name>.
std::string remote_path(const SftpStore& store, std::string_view name) {
    return store.folder + "/" + std::string(name);
}

// check_batch_text for the name and the local path of a transfer.
Status check_transfer(std::string_view name, const std::filesystem::path& local) {
    VARDOK_TRY(check_batch_text(name));
    return check_batch_text(local.string());
}

Result<std::filesystem::path> batch_file_path() {
    std::array<std::uint8_t, 8> bytes{};
    VARDOK_TRY(platform::random_bytes(bytes));
    std::uint64_t random = 0;
    for (const std::uint8_t byte : bytes) {
        // Folds the eight bytes into one number, first byte highest: 01 then 02 gives 0x0102,
        // which is 258.
        random = (random << 8) | byte;
    }
    return platform::temp_folder() /
           ("vardok-sftp-" + std::to_string(platform::process_id()) + "-" + std::to_string(random) + ".txt");
}

}  // namespace

// Does no checking of its own: a double quote or line feed in an argument would end the quoted
// text or the command early. For example, get with a\b and c gives get "a\\b" "c".
std::string sftp_batch_line(std::string_view command, std::initializer_list<std::string_view> args) {
    std::string line(command);
    for (const std::string_view arg : args) {
        line += " \"";
        for (const char c : arg) {
            if (c == '\\') {
                line += '\\';
            }
            line += c;
        }
        line += '"';
    }
    line += '\n';
    return line;
}

std::vector<std::string> sftp_arguments(const SftpStore& store, const std::filesystem::path& batch_path) {
    std::vector<std::string> args = {
        "-b", batch_path.string(),       "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new",
        "-P", std::to_string(store.port)};
    if (store.key_file) {
        args.emplace_back("-i");
        args.push_back(store.key_file->string());
    }
    if (store.upload_limit_kbit) {
        args.emplace_back("-l");
        // Capped here rather than when the store is opened, so the field keeps the configured
        // value: 200000000 is passed as 104857600, while 8000 passes unchanged.
        args.push_back(std::to_string(std::min(*store.upload_limit_kbit, k_sftp_max_limit_kbit)));
    }
    // The target comes after every option, since sftp takes what follows the host as operands.
    args.push_back(store.target);
    return args;
}

Result<std::string> sftp_run_batch(const SftpStore& store, std::string_view batch) {
    std::filesystem::path path;
    VARDOK_TRY_ASSIGN(path, batch_file_path());
    VARDOK_TRY(platform::create_secret_file(path, batch));

    platform::ProcessRequest request;
    request.program = "sftp";
    request.args = sftp_arguments(store, path);
    // The outcome is held, not returned at once, so that the batch file is removed on success and
    // failure alike.
    const auto output = platform::run_captured(request);
    std::error_code ignored;
    // The error_code form does not throw, and a failed removal leaves the transfer's own result
    // standing.
    std::filesystem::remove(path, ignored);

    if (!output) {
        return fail(tf("remote.sftp_missing", {{"error", output.error()}}));
    }
    if (output->exit_code == 0) {
        return util::to_valid_utf8(output->out);
    }
    return fail(tf("remote.sftp_failed", {{"error", job::tool_error_text(output->out, output->err)}}));
}

std::vector<std::string> parse_sftp_listing(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        // The last line may lack a line feed. Without this case npos + 1 would wrap to 0 and the
        // same text would be read forever.
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.size() >= 5 && line.starts_with("sftp>")) {
            continue;
        }
        line = util::trim(line);
        if (line.empty()) {
            continue;
        }
        // Listing a folder prints each entry with the folder in front, so "backups/job/a.bin"
        // gives "a.bin"; a line without a slash is kept whole.
        const std::size_t slash = line.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? line : line.substr(slash + 1);
        if (!name.empty()) {
            names.emplace_back(name);
        }
    }
    return names;
}

Result<std::vector<std::string>> sftp_list(SftpStore& store) {
    // The "-" lets mkdir fail when the folder already exists. The base comes first because mkdir
    // makes one level at a time. ls has no "-", so a folder that cannot be read fails the whole
    // operation.
    const std::string batch = sftp_batch_line("-mkdir", {store.base}) +
                              sftp_batch_line("-mkdir", {store.folder}) +
                              sftp_batch_line("ls -1", {store.folder});
    std::string output;
    VARDOK_TRY_ASSIGN(output, sftp_run_batch(store, batch));
    return parse_sftp_listing(output);
}

Status sftp_put(SftpStore& store, const std::filesystem::path& local, std::string_view name) {
    VARDOK_TRY(check_transfer(name, local));
    const std::string remote = remote_path(store, name);
    const std::string part = remote + ".part";
    // The upload goes to the .part name first. If it fails, the batch stops there and an existing
    // entry under the final name is untouched. The old entry is removed before the rename because
    // a server may refuse to rename onto an existing name; "-rm" allows for there being none.
    const std::string batch = sftp_batch_line("-mkdir", {store.base}) +
                              sftp_batch_line("-mkdir", {store.folder}) +
                              sftp_batch_line("put", {local.string(), part}) +
                              sftp_batch_line("-rm", {remote}) + sftp_batch_line("rename", {part, remote});
    VARDOK_TRY(sftp_run_batch(store, batch));
    return ok();
}

Status sftp_get(SftpStore& store, std::string_view name, const std::filesystem::path& local) {
    VARDOK_TRY(check_transfer(name, local));
    VARDOK_TRY(sftp_run_batch(store, sftp_batch_line("get", {remote_path(store, name), local.string()})));
    return ok();
}

Status sftp_delete(SftpStore& store, std::string_view name) {
    // No local path takes part, so only the name is checked.
    VARDOK_TRY(check_batch_text(name));
    VARDOK_TRY(sftp_run_batch(store, sftp_batch_line("rm", {remote_path(store, name)})));
    return ok();
}

}  // namespace vardok::remote
