/*
 * Pairs each source of a job with the path it is read from, and holds whatever has to be undone
 * once the run is over. Every pair starts with both paths equal; then either the mapping of the
 * custom snapshot or the shadow-copy pass rewrites the read half, so a source that neither covers
 * is still read where it lies. The guard owns the made copies and the remove command from the
 * moment they exist, which lets early returns and exceptions undo them. The text functions at the
 * end start no process: they build the scripts, parse their output and join read paths.
 */
#include "core/job/source_snapshot.hpp"

#include <algorithm>

#include "core/i18n/catalogue.hpp"
#include "core/job/hook.hpp"
#include "core/job/host.hpp"
#include "core/util/unicode.hpp"
#include "platform/host.hpp"
#include "platform/process.hpp"

namespace vardok::job {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The components that count for the map rule: root name, root folder and names, without the empty
// names of repeated or trailing separators and without ".".
std::vector<fs::path> map_components(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        // A trailing separator makes the path iterator yield an empty last name. ".." is kept and
        // later compared as an ordinary name.
        if (part.empty() || part == ".") {
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

bool same_component(const fs::path& a, const fs::path& b, bool root_name) {
    return root_name ? util::ascii_iequals(a.string(), b.string()) : a == b;
}

void make_custom_snapshot(SnapshotGuard& guard, const config::Job& job) {
    for (auto& [source, read] : guard.sources) {
        // A source without a mapping keeps the read path it was given at the start, so it is still
        // backed up, but live and with a warning.
        if (auto mapped = map_source(source, job.snapshot->map)) {
            read = std::move(*mapped);
        } else {
            guard.warnings.push_back(tf("snapshot.unmapped", {{"path", source.string()}}));
        }
    }
}

void make_shadow_copies(SnapshotGuard& guard, const ShadowCopySystem& system) {
    // Stays index-aligned with guard.sources: a source without a volume adds an empty entry here
    // and nothing to `volumes`.
    std::vector<std::optional<std::string>> source_volumes;
    std::vector<std::string> volumes;
    for (const auto& [source, read] : guard.sources) {
        source_volumes.push_back(system.volume_of ? system.volume_of(source) : std::nullopt);
        if (source_volumes.back()) {
            volumes.push_back(*source_volumes.back());
        }
    }
    // std::unique only drops equal neighbours, so the sort has to come first. Sources on C:, D:
    // and C: then need two copies, not three.
    std::sort(volumes.begin(), volumes.end());
    volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());

    for (const auto& volume : volumes) {
        const auto cleaned = clean_volume_text(volume);
        // Starts as a failure, so a system without a runner falls straight into the warning below.
        Result<std::pair<std::string, std::string>> made = fail(std::string(t("snapshot.vss_unsupported")));
        if (system.powershell) {
            const auto output = system.powershell(shadow_create_script(cleaned));
            made = output ? parse_shadow_copy_output(*output) : fail(output.error());
        }
        if (!made) {
            // One failed volume does not stop the others. The warning comes once per volume; the
            // second pass stays silent about its sources, which keep their live read path.
            guard.warnings.push_back(
                tf("snapshot.vss_failed", {{"volume", volume}, {"error", made.error()}}));
            continue;
        }
        // Recorded right after its creation, so that an exception further on still deletes the
        // copy through the guard.
        guard.shadows.push_back(ShadowCopy{std::move(made->first), std::move(made->second), cleaned});
    }

    for (std::size_t i = 0; i < guard.sources.size(); ++i) {
        auto& [source, read] = guard.sources[i];
        if (!source_volumes[i]) {
            guard.warnings.push_back(tf("snapshot.vss_no_volume", {{"path", source.string()}}));
            continue;
        }
        // Copies are stored under their cleaned volume text, so the source's volume must go
        // through the same cleaning before the two are compared.
        const auto volume = clean_volume_text(*source_volumes[i]);
        const auto shadow =
            std::find_if(guard.shadows.begin(), guard.shadows.end(),
                         [&](const ShadowCopy& copy) { return util::ascii_iequals(copy.volume, volume); });
        if (shadow != guard.shadows.end()) {
            read = fs::path(shadow_read_path(shadow->device, source.string()));
        }
    }
}

}  // namespace

ShadowCopySystem system_shadow_copies() {
    if (platform::shadow_copies_supported()) {
        return ShadowCopySystem{
            [](const fs::path& source) { return volume_root(source.string()); },
            [](const std::string& script) { return run_powershell(script); },
        };
    }
    // The volume lookup is supplied even without a runner: it gives make_shadow_copies the mount
    // points to name in its warnings.
    return ShadowCopySystem{
        [](const fs::path& source) -> std::optional<std::string> {
            if (auto mount = platform::mount_point(source)) {
                return mount->string();
            }
            return std::nullopt;
        },
        {},
    };
}

// A moved-from optional still has a value, so a plain move would leave `other` with a remove
// command to run in its destructor. The exchange empties it, and the shadow list likewise.
SnapshotGuard::SnapshotGuard(SnapshotGuard&& other) noexcept
    : sources(std::move(other.sources)),
      warnings(std::move(other.warnings)),
      shadows(std::exchange(other.shadows, {})),
      remove_command(std::exchange(other.remove_command, std::nullopt)),
      m_powershell(std::move(other.m_powershell)) {}

SnapshotGuard& SnapshotGuard::operator=(SnapshotGuard&& other) noexcept {
    if (this != &other) {
        // Undoes what this guard holds first, while its own runner is still in place; the
        // assignments below would otherwise drop the copies without deleting them.
        release();
        sources = std::move(other.sources);
        warnings = std::move(other.warnings);
        shadows = std::exchange(other.shadows, {});
        remove_command = std::exchange(other.remove_command, std::nullopt);
        m_powershell = std::move(other.m_powershell);
    }
    return *this;
}

SnapshotGuard::~SnapshotGuard() {
    release();
}

void SnapshotGuard::release() noexcept {
    // Both members are emptied before their contents are used, so a second call, such as the
    // destructor's after an explicit release, finds nothing to do. An exception leaving this
    // noexcept function would end the program.
    for (const auto& copy : std::exchange(shadows, {})) {
        delete_shadow_copy(m_powershell, copy.id);
    }
    if (auto command = std::exchange(remove_command, std::nullopt)) {
        (void)run_hook(*command, {});
    }
}

Result<SnapshotGuard> take_source_snapshot(const config::Job& job) {
    return take_source_snapshot(job, system_shadow_copies());
}

Result<SnapshotGuard> take_source_snapshot(const config::Job& job, const ShadowCopySystem& system) {
    // The guard keeps its own copy of the runner, because `system` may be a temporary that is gone
    // long before the release.
    SnapshotGuard guard(system.powershell);
    for (const auto& source : job.sources) {
        guard.sources.emplace_back(source, source);
    }
    if (job.snapshot) {
        if (auto created = run_hook(job.snapshot->create, {{"VARDOK_JOB", job.name}}); !created) {
            // Returns before remove_command is set, so the guard's destructor does not run a
            // remove for a snapshot that was not created.
            return fail(tf("snapshot.create_failed", {{"error", hook_error_text(created.error())}}));
        }
        guard.remove_command = job.snapshot->remove;
        make_custom_snapshot(guard, job);
    } else if (job.vss) {
        make_shadow_copies(guard, system);
    }
    return guard;
}

// Takes the guard by value: the caller has to move it in and is left with an empty one.
void release_snapshot(SnapshotGuard guard) {
    guard.release();
}

void delete_shadow_copy(const ScriptRunner& powershell, std::string_view id) {
    // Calling an empty std::function throws, hence the check. The ID is cleaned here, at its only
    // use in a script, while ShadowCopy keeps it as returned.
    if (powershell) {
        (void)powershell(shadow_delete_script(clean_shadow_id(id)));
    }
}

Result<std::string> run_powershell(const std::string& script) {
    platform::ProcessRequest request;
    request.program = "powershell";
    request.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
    const auto output = platform::run_captured(request);
    // No result means the process could not be run or captured; a script that ran and failed is
    // told apart below by its exit code.
    if (!output) {
        return fail(output.error());
    }
    if (output->exit_code == 0) {
        return decode_output(output->out);
    }
    return fail(tool_error_text(output->out, output->err));
}

// With pairs /srv to /snap/a and /srv/mail to /snap/b, the source /srv/mail/in has the components
// "/", "srv", "mail", "in". The second pair matches three of them against two, so the result is
// /snap/b/in.
std::optional<fs::path> map_source(const fs::path& source, const std::vector<config::SnapshotMapping>& map) {
    const auto parts = map_components(source);
    const config::SnapshotMapping* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& pair : map) {
        const auto from = map_components(pair.from);
        // A longer `from` cannot be a prefix, and comparing it would index past `parts`. An equal
        // length is let through, which is how a later pair wins a tie.
        if (from.empty() || from.size() > parts.size() || from.size() < best_length) {
            continue;
        }
        const bool has_root_name = pair.from.has_root_name();
        bool matches = true;
        for (std::size_t i = 0; i < from.size() && matches; ++i) {
            matches = same_component(from[i], parts[i], i == 0 && has_root_name);
        }
        if (matches) {
            best = &pair;
            best_length = from.size();
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    fs::path read = best->to;
    for (std::size_t i = best_length; i < parts.size(); ++i) {
        read /= parts[i];
    }
    return read;
}

// Quotes are among the dropped characters, so the result cannot end the single-quoted literal it
// is placed in.
std::string clean_volume_text(std::string_view volume) {
    std::string out;
    for (const char c : volume) {
        if (is_ascii_letter(c) || c == ':' || c == '\\') {
            out.push_back(c);
        }
    }
    return out;
}

std::string clean_shadow_id(std::string_view id) {
    std::string out;
    for (const char c : id) {
        if (is_hex_digit(c) || c == '-' || c == '{' || c == '}') {
            out.push_back(c);
        }
    }
    return out;
}

// Inserts `volume` as it stands, so callers pass cleaned text. Its backslash needs no doubling,
// since PowerShell takes it literally inside single quotes.
std::string shadow_create_script(std::string_view volume) {
    std::string script =
        "$ErrorActionPreference='Stop'; $r = Invoke-CimMethod -ClassName Win32_ShadowCopy -MethodName "
        "Create -Arguments @{Volume='";
    script += volume;
    script +=
        "'; Context='ClientAccessible'}; if ($r.ReturnValue -ne 0) { Write-Error ('Win32_ShadowCopy.Create "
        "' + $r.ReturnValue); exit 1 }; $s = Get-CimInstance Win32_ShadowCopy | Where-Object { $_.ID -eq "
        "$r.ShadowID }; Write-Output ($r.ShadowID + '|' + $s.DeviceObject)";
    return script;
}

// An ID that no longer exists leaves the pipeline empty, and nothing is removed.
std::string shadow_delete_script(std::string_view id) {
    std::string script = "Get-CimInstance Win32_ShadowCopy | Where-Object { $_.ID -eq '";
    script += id;
    script += "' } | Remove-CimInstance";
    return script;
}

Result<std::pair<std::string, std::string>> parse_shadow_copy_output(std::string_view output) {
    auto line = output.substr(0, output.find('\n'));
    // A carriage return belongs to the line end only when a line feed follows; without one, `line`
    // is as long as `output`.
    if (!line.empty() && line.back() == '\r' && line.size() < output.size()) {
        line.remove_suffix(1);
    }
    const auto bar = line.find('|');
    if (bar == std::string_view::npos) {
        return fail(std::string(output));
    }
    std::string id(util::trim(line.substr(0, bar)));
    std::string device(util::trim(line.substr(bar + 1)));
    // An empty device would make shadow_read_path return a path starting at "\", which is not on
    // any copy.
    if (device.empty()) {
        return fail(std::string(output));
    }
    return std::pair{std::move(id), std::move(device)};
}

std::string shadow_read_path(std::string_view device, std::string_view source) {
    std::string read(device);
    while (!read.empty() && read.back() == '\\') {
        read.pop_back();
    }
    read.push_back('\\');
    if (source.starts_with("\\\\?\\")) {
        source.remove_prefix(4);
    }
    bool first = true;
    bool joined = false;
    std::size_t pos = 0;
    while (pos <= source.size()) {
        const auto end = std::min(source.find_first_of("\\/", pos), source.size());
        const auto part = source.substr(pos, end - pos);
        // Only the first piece can be a drive; a later one of the same shape is kept as a name.
        const bool drive = first && part.size() == 2 && is_ascii_letter(part[0]) && part[1] == ':';
        first = false;
        if (!part.empty() && !drive && part != "." && part != "..") {
            if (joined) {
                read.push_back('\\');
            }
            read += part;
            joined = true;
        }
        pos = end + 1;
    }
    return read;
}

}  // namespace vardok::job
