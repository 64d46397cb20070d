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
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace vardok::console
