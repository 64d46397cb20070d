/*
 * Turns the figures of a finished run into one line of catalogue text. run_summary converts sizes,
 * elapsed time, status and kind to strings first, fills the main sentence with them, then appends
 * the optional parts.
 */
#include "core/job/summary.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/i18n/catalogue.hpp"

#include <fmt/format.h>

namespace vardok::job {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    static constexpr std::array<std::string_view, 4> k_units = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The second condition keeps the index inside the table, so 2048 TiB prints as "2048.0 TiB".
    // For 3,145,728 bytes the value goes from 3072.0 KiB to 3.0 MiB.
    while (value >= 1024.0 && unit + 1 < k_units.size()) {
        value /= 1024.0;
        ++unit;
    }
    // fmt rounds the exact binary value correctly, ties to even.
    return fmt::format("{:.1f} {}", value, k_units[unit]);
}

namespace {

std::string_view kind_key(const std::optional<archive::BackupKind>& kind) {
    // An empty optional equals neither kind and so falls through to the full key.
    if (kind == archive::BackupKind::diff) {
        return "kind.diff";
    }
    if (kind == archive::BackupKind::dedup) {
        return "kind.dedup";
    }
    return "kind.full";
}

// Whole seconds from `from` to `to`, cut toward zero; saturated at the ends of the range instead of
// overflowing for times that lie absurdly far apart.
std::int64_t whole_seconds_between(const util::DateTime& from, const util::DateTime& to) {
    std::int64_t seconds = 0;
    // On overflow the stored difference has wrapped and its sign is useless, so the operands are
    // compared instead.
    if (__builtin_sub_overflow(to.utc_seconds, from.utc_seconds, &seconds)) {
        return to.utc_seconds > from.utc_seconds ? std::numeric_limits<std::int64_t>::max()
                                                 : std::numeric_limits<std::int64_t>::min();
    }
    const std::int64_t nanos =
        static_cast<std::int64_t>(to.nanoseconds) - static_cast<std::int64_t>(from.nanoseconds);
    // The difference of the seconds fields can be one too far from zero. From 10.9 to 12.1 it is 2
    // with negative nanoseconds, so it becomes 1; in the other direction -2 becomes -1.
    if (seconds > 0 && nanos < 0) {
        --seconds;
    } else if (seconds < 0 && nanos > 0) {
        ++seconds;
    }
    return seconds;
}

}  // namespace

std::string run_summary(const RunReport& report) {
    const std::string files = std::to_string(report.files);
    const std::string stored = std::to_string(report.stored_files);
    const std::string data = format_size(report.bytes);
    const std::string archive_size = format_size(report.archive_bytes);
    const std::string seconds = std::to_string(whole_seconds_between(report.started, report.finished));
    std::string text = tf("job.summary", {{"job", report.job},
                                          {"status", t(run_status_key(report.status))},
                                          {"kind", t(kind_key(report.kind))},
                                          {"files", files},
                                          {"stored", stored},
                                          {"data", data},
                                          {"archive", archive_size},
                                          {"seconds", seconds}});
    // Nothing is put between the parts, so each optional catalogue text has to bring its own
    // separator.
    if (report.skipped != 0) {
        text += tf("job.summary_skipped", {{"count", std::to_string(report.skipped)}});
    }
    if (!report.deleted.empty()) {
        text += tf("job.summary_deleted", {{"count", std::to_string(report.deleted.size())}});
    }
    if (report.error) {
        text += tf("job.summary_error", {{"error", *report.error}});
    }
    return text;
}

std::string_view run_status_key(RunStatus status) {
    switch (status) {
        case RunStatus::ok:
            return "status.ok";
        case RunStatus::partial:
            return "status.partial";
        case RunStatus::failed:
            return "status.failed";
    }
    // Reached only by a value outside the enumerators, which is reported as a failure. Without a
    // default label, compilers can warn when a new status is not handled.
    return "status.failed";
}

}  // namespace vardok::job
