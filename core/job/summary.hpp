#pragma once
// Texts that every human-facing report shares.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/job/run_report.hpp"

namespace vardok::job {

// A byte count in units of 1024: "0 B" .. "1023 B", then one decimal and KiB, MiB, GiB or TiB
// ("1.5 KiB"). The unit is chosen before rounding, so 1,048,575 bytes are "1024.0 KiB"; the decimal
// is the nearest tenth of the exact quotient, an exact half going to the even digit. TiB is the
// largest unit.
[[nodiscard]] std::string format_size(std::uint64_t bytes);

// The catalogue key of a run status's word: status.ok, status.partial or status.failed.
[[nodiscard]] std::string_view run_status_key(RunStatus status);

// The one-line summary of a run, in the current language (no line feed): job.summary with the job,
// its status and kind texts (kind.full also for a report without a kind), the file counts, the
// data and archive sizes and the whole seconds from start to finish (cut toward zero, negative
// when the clock went back); then job.summary_skipped when files were skipped,
// job.summary_deleted when old backups were deleted, and job.summary_error when there is an error.
[[nodiscard]] std::string run_summary(const RunReport& report);

}  // namespace vardok::job
