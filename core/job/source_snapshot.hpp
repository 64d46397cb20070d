#pragma once
// Freezing a job's sources before they are read, so the backup sees one moment: either with the
// administrator's custom commands of [job.snapshot], or with shadow copies of the volumes (vss).
// take_source_snapshot makes the snapshot and hands back a SnapshotGuard that owns whatever was
// made; release_snapshot undoes it as soon as the backup is written, and the guard's destructor
// does the same on any earlier way out, so nothing made for a run outlives it (unless its delete
// script or remove command fails, which is ignored).
//
// The shadow-copy scripts and the line they print:
// clang-format off
//   create  := "$ErrorActionPreference='Stop'; $r = Invoke-CimMethod -ClassName Win32_ShadowCopy
//               -MethodName Create -Arguments @{Volume='" volume "'; Context='ClientAccessible'}; ..."
//              (one line; the whole text is shadow_create_script's)
//   volume  := the volume text with everything but ASCII letters, ':' and '\' dropped
//   output  := id '|' device ['\r'] '\n' ...   ; only the first line counts; id and device trimmed
//   delete  := "Get-CimInstance Win32_ShadowCopy | Where-Object { $_.ID -eq '" id "' } | Remove-CimInstance"
//   id      := the shadow copy's ID with everything but 0-9, A-F, a-f, '-', '{' and '}' dropped
// clang-format on
//
// Linux has no shadow copies: each distinct mount point among the sources gets the warning
// snapshot.vss_failed with the text of snapshot.vss_unsupported, and every source is read where
// it is.
//
// Everything runs on the calling thread, one child process after another.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/result.hpp"

namespace vardok::job {

// Runs one PowerShell script: its output text, or an error text.
using ScriptRunner = std::function<Result<std::string>(const std::string& script)>;

// How this system makes shadow copies. The tests give their own.
struct ShadowCopySystem {
    // The volume a source lies on, as its shadow copy names it; none when it lies on none.
    std::function<std::optional<std::string>(const std::filesystem::path& source)> volume_of;
    // Runs the scripts; empty where the system makes no shadow copies.
    ScriptRunner powershell;
};

// The machine's own: drive roots and run_powershell on Windows; mount points and no runner here.
[[nodiscard]] ShadowCopySystem system_shadow_copies();

// One shadow copy made for a run.
struct ShadowCopy {
    std::string id;      // as the system returned it
    std::string device;  // the shadow copy's device object path
    std::string volume;  // the cleaned volume text ("C:\")

    friend bool operator==(const ShadowCopy&, const ShadowCopy&) = default;
};

// The source snapshot of one run. Move-only; a moved-from guard holds nothing. Destroying a guard
// that still holds shadow copies or a remove command releases it as release_snapshot does.
class SnapshotGuard {
  public:
    SnapshotGuard() = default;
    explicit SnapshotGuard(ScriptRunner powershell) : m_powershell(std::move(powershell)) {}
    SnapshotGuard(SnapshotGuard&& other) noexcept;
    SnapshotGuard& operator=(SnapshotGuard&& other) noexcept;
    SnapshotGuard(const SnapshotGuard&) = delete;
    SnapshotGuard& operator=(const SnapshotGuard&) = delete;
    ~SnapshotGuard();

    // One (source path, read path) pair per source of the job, in order.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> sources;
    // Warnings of the step, in order; the run copies them into its report.
    std::vector<std::string> warnings;
    // Shadow copies made, in the order they were made.
    std::vector<ShadowCopy> shadows;
    // The custom remove command, set only once the create command succeeded.
    std::optional<std::string> remove_command;

  private:
    friend void release_snapshot(SnapshotGuard guard);
    void release() noexcept;

    ScriptRunner m_powershell;  // deletes the shadow copies
};

// Makes the job's snapshot: the custom commands when the job has a [job.snapshot] table (vss is
// then not looked at), else shadow copies when vss is set, else nothing. The custom create command
// runs with VARDOK_JOB; when it fails the error is snapshot.create_failed and nothing is held.
[[nodiscard]] Result<SnapshotGuard> take_source_snapshot(const config::Job& job);
[[nodiscard]] Result<SnapshotGuard> take_source_snapshot(const config::Job& job,
                                                         const ShadowCopySystem& system);

// Deletes the guard's shadow copies in the order made, then runs its remove command with no extra
// variables; every result is ignored. Never fails.
void release_snapshot(SnapshotGuard guard);

// Deletes one shadow copy through `powershell` with the delete script; the result is ignored.
void delete_shadow_copy(const ScriptRunner& powershell, std::string_view id);

// Runs `powershell -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command <script>` with its
// output captured: on exit code 0 the standard output (UTF-8, bad bytes replaced, trimmed); else
// the error text of run_command_checked's rule.
[[nodiscard]] Result<std::string> run_powershell(const std::string& script);

// The read path of `source` under the map pairs: the `to` of the pair whose `from` is a leading
// part of the source with the most components (a later pair wins a tie), joined with the rest of
// the source. Components are compared exactly, a drive in either letter case; repeated or
// trailing separators and "." parts do not count; a `from` without components matches nothing.
// None when no pair matches.
[[nodiscard]] std::optional<std::filesystem::path> map_source(
    const std::filesystem::path& source, const std::vector<config::SnapshotMapping>& map);

// The scripts and the parts of their texts (the grammar above).
[[nodiscard]] std::string clean_volume_text(std::string_view volume);
[[nodiscard]] std::string clean_shadow_id(std::string_view id);
[[nodiscard]] std::string shadow_create_script(std::string_view volume);
[[nodiscard]] std::string shadow_delete_script(std::string_view id);

// The id and the device of the create script's output; the whole output as the error when its
// first line holds no "|" or nothing (after trimming) follows the first "|".
[[nodiscard]] Result<std::pair<std::string, std::string>> parse_shadow_copy_output(std::string_view output);

// Where a Windows source is read on a shadow copy: `device` without its trailing "\", one "\", then
// the source's ordinary name components joined by "\" (its long-path prefix, drive, root and any
// "." and ".." parts left out). So C:\Data\Mail on device P reads from P\Data\Mail.
[[nodiscard]] std::string shadow_read_path(std::string_view device, std::string_view source);

}  // namespace vardok::job
