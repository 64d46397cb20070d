#pragma once
// The console's table of background tasks (job runs, verify, test restore and restore of one
// backup). It lives in memory only: empty at every start, lost when the console ends.
//
// Invariants: ids start at 1, rise by one with every task added and are never reused while the
// process runs; after each addition at most k_max_tasks tasks remain (the oldest are dropped,
// finished or not); a task's `done` never returns to false.
//
// Threading: every operation takes the table's one lock for its own short duration; nothing
// waits or calls out while holding it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/verify.hpp"
#include "core/util/json_value.hpp"

namespace vardok::console {

inline constexpr std::size_t k_max_tasks = 50;

struct Task {
    std::uint64_t id = 0;
    std::string kind;     // "run", "verify", "test" or "restore"
    std::string job;      // the job's name as in the settings
    std::string target;   // the restore target as sent; empty for the others
    std::string started;  // local time of the addition, RFC 3339 with a numeric offset
    bool done = false;
    bool ok = false;
    std::string message;  // the result text, once done
};

class TaskTable {
  public:
    // Adds an unfinished task started now; returns its id.
    std::uint64_t add_task(std::string kind, std::string job, std::string target);

    // True when an unfinished task of any kind belongs to `job` (exact, case-sensitive).
    [[nodiscard]] bool job_has_unfinished_task(std::string_view job) const;

    // Stores the outcome of task `id`; dropped when that task is no longer in the table.
    void finish_task(std::uint64_t id, bool ok, std::string message);

    // A copy of every task, the last added first.
    [[nodiscard]] std::vector<Task> newest_first() const;

  private:
    mutable std::mutex m_lock;
    std::uint64_t m_next_id = 0;
    std::vector<Task> m_tasks;  // oldest first
};

// The task's JSON object: id, kind, job, target, started, done, ok, message.
[[nodiscard]] util::JsonValue task_json(const Task& task);

// What a worker stores when it ends: the outcome and the result text.
struct TaskOutcome {
    bool ok = false;
    std::string message;
};

using TaskBody = std::function<TaskOutcome()>;

// Starts a detached thread that runs `body` and stores its outcome in task `id` of `table`. An
// exception that leaves the body finishes the task as failed with its text, and a thread that
// cannot be started finishes it at once with the system's text, so that no task stays unfinished
// (and its job refused) for the rest of the console's run.
void start_task_worker(std::shared_ptr<TaskTable> table, std::uint64_t id, TaskBody body);

// The outcome of a verify or restore test: cli.verify_bad {count} followed by the first 20
// problem lines, failed; else `ok_key` {files, data}, ok.
[[nodiscard]] TaskOutcome verify_bad_message(const archive::VerifyReport& report, std::string_view ok_key);

// The arguments of snapshot_action, as the page sent them.
struct SnapshotRequest {
    std::string job;
    std::string name;    // the backup's file name, exactly
    std::string action;  // one of k_snapshot_actions
    std::optional<std::string> dest;
    std::optional<std::string> only;
    bool overwrite = false;
};

// The backup actions that snapshot_action starts.
inline constexpr std::string_view k_snapshot_actions[] = {"verify", "test", "restore"};

}  // namespace vardok::console
