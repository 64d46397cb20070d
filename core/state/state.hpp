#pragma once
// The state file: what the rest of the system knows of each job's recent runs without reading the
// history.
//
// clang-format off
// state.json in the state folder: UTF-8 JSON, written whole, indented by two blanks a level, LF line
// ends, no line break after the last brace; jobs in ascending byte order of their names; all five
// members of a job always present, in this order:
//
//   {
//     "jobs": {
//       "nightly": {
//         "last_run": "2025-03-04T02:00:00.123+03:00",      date-time text or null
//         "last_status": "ok",                              "ok" | "partial" | "failed" | null
//         "last_snapshot": "nightly-20250304-020000.tar.zst", string or null
//         "last_success": "2025-03-04T02:00:00.123+03:00",  date-time text or null
//         "runs_since_test": 3                              0 .. 4294967295
//       }
//     }
//   }
//
// No jobs: "{\n  \"jobs\": {}\n}". Date-times as in history lines (run_report.hpp).
//
// Reading (load_state): any fault gives an empty State, never an error:
//   - one JSON object, white space only after it; member "jobs" required, an object; other members
//     ignored; "jobs" twice is a fault;
//   - a job name given twice: the later entry wins;
//   - in an entry every member is optional (absent or null: none; runs_since_test absent: 0),
//     unknown members ignored, a member given twice is a fault; last_status also reads
//     "basarili", "kismi", "basarisiz"; runs_since_test must be an integer 0 .. 2^32-1.
//
// Writing (update_state): under an exclusive lock on state.lock in the state folder, load, change,
// write state.json.tmp, flush it, rename it over state.json, flush the folder. So writers in
// different processes (the service, a run command, the console) each apply their change to the
// latest file and none loses another's entry; readers take no lock and see the old or the new file.
// clang-format on

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/job/run_report.hpp"
#include "core/util/date_time.hpp"
#include "core/util/result.hpp"

namespace vardok::state {

struct JobState {
    std::optional<util::DateTime> last_run;      // start of the latest recorded run (local)
    std::optional<job::RunStatus> last_status;   // outcome of that run
    std::optional<std::string> last_snapshot;    // newest backup a run of the job made
    std::optional<util::DateTime> last_success;  // start of the latest run that did not fail
    std::uint32_t runs_since_test = 0;           // runs that did not fail since the last restore test

    friend bool operator==(const JobState&, const JobState&) = default;
};

// Plain values owned by whoever loaded them. std::less<> on std::string orders by bytes (as
// unsigned char), so capital ASCII letters come before small ones.
struct State {
    std::map<std::string, JobState, std::less<>> jobs;

    friend bool operator==(const State&, const State&) = default;
};

// <state folder>/state.json read by the rules above; every problem gives an empty State.
[[nodiscard]] State load_state(const std::filesystem::path& state_dir);

// The state text by the rules above (a fault of the text gives an empty State).
[[nodiscard]] State parse_state(std::string_view text);

// The entry of the job with exactly this name, or nullptr (the job counts as never run).
// The pointer lives as long as the entry in `state`.
[[nodiscard]] const JobState* find_job_state(const State& state, std::string_view job);
[[nodiscard]] JobState* find_job_state(State& state, std::string_view job);

// The exact text of state.json.
[[nodiscard]] std::string state_to_json(const State& state);

// Creates the state folder, takes the state lock (waiting for it), loads the state, lets `change`
// change it, and replaces state.json through state.json.tmp. `change` runs under the lock: keep it
// short and free of other locks. Failures, ready to show, leave the previous state.json as it was:
//   the state folder cannot be created: "<state folder>: <system text>";
//   the lock file cannot be opened or locked: "<state.lock path>: <system text>";
//   state.json.tmp cannot be written, or the rename fails: "<system text>".
[[nodiscard]] Status update_state(const std::filesystem::path& state_dir,
                                  const std::function<void(State&)>& change);

}  // namespace vardok::state
