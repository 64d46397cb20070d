// verify, restore and test-restore: reading backups back.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/archive/manifest.hpp"
#include "core/archive/restore.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/verify.hpp"
#include "core/crypto/key_file.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/summary.hpp"

namespace vardok::cli {

namespace {

// The job's passphrase when it has a key file; none otherwise. Never shown anywhere.
Result<std::optional<std::string>> job_key(const config::Job& job) {
    // An empty optional means that the job has no key file, which is different from a key file
    // that cannot be read: that one is an error.
    if (!job.encryption_key_file) {
        return std::optional<std::string>{};
    }
    auto key = crypto::read_key_file(*job.encryption_key_file);
    if (!key) {
        return fail(std::move(key).error());
    }
    return std::optional<std::string>{std::move(*key)};
}

// A folder that lists at least one entry (also one that cannot be read). One that does not exist
// or cannot be listed counts as empty.
bool has_entries(const std::filesystem::path& folder) {
    // The error_code form keeps a missing folder from throwing, so restore can be given a target
    // that does not exist yet.
    std::error_code error;
    const std::filesystem::directory_iterator it(folder, error);
    return !error && it != std::filesystem::directory_iterator();
}

// The backup word is optional for verify and test-restore; without it select_snapshot falls back
// to the newest.
std::optional<std::string> second_word(const Args& args) {
    return args.size() > 1 ? std::optional<std::string>(args[1]) : std::nullopt;
}

// What the checks need after the arguments are resolved. The whole list is kept with the index,
// because test_restore takes both. An empty key means that the job has no key file.
struct PickedSnapshot {
    JobChoice chosen;
    SnapshotChoice selected;
    std::optional<std::string> key;
};

// The job named by the first word, the backup the second word picks (the newest without one) and
// the job's passphrase: where verify and test-restore both start.
Result<PickedSnapshot> pick_snapshot(const std::filesystem::path& config_path, const Args& args) {
    if (args.empty()) {
        return fail(err_job_required());
    }
    auto chosen = require_job(config_path, args[0]);
    if (!chosen) {
        return fail(std::move(chosen).error());
    }
    // The backup is picked before the key file is read, so an unknown name is reported without
    // touching the passphrase.
    auto selected = select_snapshot(chosen->job, second_word(args));
    if (!selected) {
        return fail(std::move(selected).error());
    }
    auto key = job_key(chosen->job);
    if (!key) {
        return fail(std::move(key).error());
    }
    return PickedSnapshot{std::move(*chosen), std::move(*selected), std::move(*key)};
}

// The problem lines and cli.verify_bad, exit code 1; or `ok_key` with the counts, exit code 0.
int report_checked(const archive::VerifyReport& report, std::string_view ok_key) {
    // Problems found are a result, not a failed command: they go to standard output and the caller
    // returns exit code 1 without an error text. The count in the last line is the number of lines
    // printed above it.
    if (report.problems.empty()) {
        print_line(
            tf(ok_key, {{"files", std::to_string(report.files)}, {"data", job::format_size(report.bytes)}}));
        return 0;
    }
    for (const auto& problem : report.problems) {
        print_line("  " + problem);
    }
    print_line(tf("cli.verify_bad", {{"count", std::to_string(report.problems.size())}}));
    return 1;
}

}  // namespace

// Two kinds of bad outcome stay apart: a backup that could not be checked at all returns the error
// text, while one that was checked and has problems goes through report_checked.
CommandResult verify(const std::filesystem::path& config_path, Args args) {
    const auto picked = pick_snapshot(config_path, args);
    if (!picked) {
        return fail(picked.error());
    }
    const auto& snapshot = picked->selected.snapshots[picked->selected.index];
    print_line(tf("cli.verifying", {{"path", snapshot.path.string()}}));
    const auto report = archive::verify_snapshot(snapshot, picked->key);
    if (!report) {
        return fail(report.error());
    }
    return report_checked(*report, "cli.verify_ok");
}

// Everything that can refuse the request (flags, word count, job, backup, target, key) is checked
// before restore_snapshot is called. Exactly three words must remain: job, backup and target. The
// backup word is therefore required here, with "latest" or "en-son" for the newest, and a repeated
// flag left in the list leads to the usage text.
CommandResult restore(const std::filesystem::path& config_path, Args args) {
    const bool overwrite = take_flag(args, {"--overwrite", "--uzerine-yaz"});
    auto only = take_flag_value(args, {"--only", "--yalniz"});
    if (!only) {
        return fail(std::move(only).error());
    }
    if (args.size() != 3) {
        return fail(std::string(t("cli.restore_usage")));
    }
    const auto chosen = require_job(config_path, args[0]);
    if (!chosen) {
        return fail(chosen.error());
    }
    const auto selected = select_snapshot(chosen->job, args[1]);
    if (!selected) {
        return fail(selected.error());
    }
    const std::filesystem::path target(args[2]);
    // A target with entries is refused unless --overwrite was given, and this is settled before
    // the key file is read.
    if (!overwrite && has_entries(target)) {
        return fail(tf("cli.dest_not_empty", {{"path", args[2]}}));
    }
    const auto key = job_key(chosen->job);
    if (!key) {
        return fail(key.error());
    }
    const auto& snapshot = selected->snapshots[selected->index];
    print_line(tf("cli.restoring", {{"name", snapshot.name}, {"path", args[2]}}));
    std::filesystem::path partial;
    const auto counts =
        archive::restore_snapshot(selected->snapshots, selected->index, *key, target, *only, &partial);
    if (!counts) {
        // partial is filled through the pointer passed above. When it names a path, the error gets
        // a second line, so the user learns where an unfinished restore was left.
        if (partial.empty()) {
            return fail(counts.error());
        }
        return fail(counts.error() + "\n" + tf("cli.restore_partial", {{"path", partial.string()}}));
    }
    // Restoring no entries is an error only when --only gave a sub path, for then the path matched
    // nothing in the backup. Without one, zero entries pass on to the normal closing lines.
    if (archive::normalize_sub_path(*only) && counts->entries == 0) {
        return fail(tf("cli.restore_nothing_at", {{"path", **only}}));
    }
    if (!counts->mismatched.empty()) {
        // The files stay as restored: the administrator may still take what is there.
        std::string text = tf("cli.restore_damaged", {{"count", std::to_string(counts->mismatched.size())}});
        // One line for each file whose checksum did not match, below the line with their number.
        // The text is returned as an error, so cli.restore_done is not printed.
        for (const auto& path : counts->mismatched) {
            text += "\n  ";
            text += tf("archive.checksum_mismatch", {{"path", path}});
        }
        return fail(std::move(text));
    }
    print_line(tf("cli.restore_done",
                  {{"files", std::to_string(counts->files)}, {"data", job::format_size(counts->bytes)}}));
    // The restore is already complete here. The manifest only serves to show which folder of the
    // backup came from which source; when it cannot be loaded the list is left out and the exit
    // code stays 0.
    if (const auto manifest = archive::load_manifest(snapshot, *key)) {
        print_line(t("cli.archive_roots"));
        for (const auto& [folder, source] : manifest->sources) {
            print_line(fmt::format("  {}/  <-  {}", folder, source));
        }
    }
    return 0;
}

// Needs no target and no overwrite check: the files go to a folder derived from the state
// directory and the job's name. The outcome is reported as for verify, with exit code 1 when
// problems were found.
CommandResult test_restore_command(const DataPaths& paths, Args args) {
    const auto picked = pick_snapshot(paths.config, args);
    if (!picked) {
        return fail(picked.error());
    }
    const auto& snapshot = picked->selected.snapshots[picked->selected.index];
    print_line(tf("cli.test_restoring", {{"name", snapshot.name}}));
    const auto report =
        archive::test_restore(picked->selected.snapshots, picked->selected.index, picked->key,
                              archive::restore_test_dir(paths.state, picked->chosen.job.name));
    if (!report) {
        return fail(report.error());
    }
    return report_checked(*report, "cli.test_restore_ok");
}

}  // namespace vardok::cli
