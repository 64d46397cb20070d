// The backups of one job, and the file dialogs of the job editor and the restore dialog.

#include <ranges>

#include "console/commands.hpp"
#include "console/settings.hpp"
#include "core/api/documents.hpp"
#include "core/api/server.hpp"
#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/i18n/catalogue.hpp"

namespace vardok::console {

namespace {

// The listing supplies the name, time, kind, size and encryption flag; the three counts come from
// the sidecar manifest. When that manifest cannot be read, the row is still given, with null
// counts, so an unknown count stays distinct from a real 0.
util::JsonValue snapshot_row(const archive::SnapshotFile& snapshot) {
    auto row = util::JsonValue::object();
    row.set("name", util::JsonValue::string(snapshot.name));
    row.set("created", util::JsonValue::string(api::document_time(snapshot.created)));
    row.set("kind", util::JsonValue::string(std::string(archive::kind_word(snapshot.kind))));
    row.set("size", util::JsonValue::u64(snapshot.size));
    row.set("encrypted", util::JsonValue::boolean(snapshot.encrypted));
    const auto manifest = archive::read_sidecar_manifest(snapshot);
    if (manifest) {
        // With files_omitted set, the length of the manifest's file list is no file count, so null
        // goes out instead. The two byte totals are fields of their own and are still reported.
        row.set("files", manifest->files_omitted ? util::JsonValue::null()
                                                 : util::JsonValue::u64(manifest->files.size()));
        row.set("data_bytes", util::JsonValue::u64(manifest->total_bytes));
        row.set("stored_bytes", util::JsonValue::u64(manifest->stored_bytes));
    } else {
        row.set("files", util::JsonValue::null());
        row.set("data_bytes", util::JsonValue::null());
        row.set("stored_bytes", util::JsonValue::null());
    }
    return row;
}

util::JsonValue chosen_path(const std::optional<std::string>& path) {
    return path ? util::JsonValue::string(*path) : util::JsonValue::null();
}

}  // namespace

Reply snapshots_command(const CommandContext& context, const CommandArgs& args) {
    std::string name;
    VARDOK_TRY_ASSIGN(name, args.text("job"));
    config::Config config;
    VARDOK_TRY_ASSIGN(config, load_console_config(context.state.config_path));
    const config::Job* job = api::find_job(config.job, name);
    // The pointer refers into config.job, so config must stay alive and unchanged for as long as
    // job is used.
    if (job == nullptr) {
        return fail(tf("cli.no_such_job", {{"job", name}, {"jobs", "-"}}));
    }
    std::vector<archive::SnapshotFile> snapshots;
    VARDOK_TRY_ASSIGN(snapshots, archive::list_snapshots(archive::job_folder(*job), job->name));
    auto rows = util::JsonValue::array();
    // Rows go out in the reverse of the listing's order: a, b, c becomes c, b, a. A job without
    // backups gives an empty array, not an error.
    for (const auto& snapshot : std::views::reverse(snapshots)) {
        rows.push(snapshot_row(snapshot));
    }
    return rows;
}

// A cancelled dialog is a successful reply of null, not an error, so the page has to check for
// null.
Reply pick_folder_command(const CommandContext& context, const CommandArgs&) {
    return chosen_path(context.dialogs.pick_folder());
}

Reply pick_file_command(const CommandContext& context, const CommandArgs&) {
    return chosen_path(context.dialogs.pick_file());
}

// The suggested name is read first, so a missing or non-string name gives an argument error and no
// dialog opens.
Reply save_file_command(const CommandContext& context, const CommandArgs& args) {
    std::string name;
    VARDOK_TRY_ASSIGN(name, args.text("name"));
    return chosen_path(context.dialogs.save_file(name));
}

}  // namespace vardok::console
