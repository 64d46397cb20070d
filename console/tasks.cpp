/*
 * Keeps the background tasks in one vector, oldest first, with a mutex guarding both the vector
 * and the id counter. add_task gives out an id, the worker later hands its outcome to finish_task
 * under that id, and readers get a copy through newest_first, which task_json turns into reply
 * objects.
 */
#include "console/tasks.hpp"

#include <algorithm>
#include <utility>

#include "core/api/documents.hpp"
#include "core/util/date_time.hpp"

namespace vardok::console {

std::uint64_t TaskTable::add_task(std::string kind, std::string job, std::string target) {
    Task task;
    task.kind = std::move(kind);
    task.job = std::move(job);
    task.target = std::move(target);
    task.started = api::document_time(util::local_now());
    // The lock starts only after the entry is filled in; taking the id and appending under one
    // lock keeps the vector in id order.
    const std::lock_guard guard(m_lock);
    task.id = ++m_next_id;
    const std::uint64_t id = task.id;
    m_tasks.push_back(std::move(task));
    if (m_tasks.size() > k_max_tasks) {
        // Drops from the front, so the oldest entries go first: with a limit of 3, adding a fourth
        // task removes the first.
        m_tasks.erase(m_tasks.begin(), m_tasks.end() - static_cast<std::ptrdiff_t>(k_max_tasks));
    }
    return id;
}

bool TaskTable::job_has_unfinished_task(std::string_view job) const {
    const std::lock_guard guard(m_lock);
    return std::any_of(m_tasks.begin(), m_tasks.end(),
                       [&](const Task& task) { return !task.done && task.job == job; });
}

void TaskTable::finish_task(std::uint64_t id, bool ok, std::string message) {
    const std::lock_guard guard(m_lock);
    // An id that is no longer in the table matches nothing, and its outcome is dropped silently.
    for (Task& task : m_tasks) {
        if (task.id == id) {
            task.done = true;
            task.ok = ok;
            task.message = std::move(message);
            return;
        }
    }
}

std::vector<Task> TaskTable::newest_first() const {
    std::vector<Task> copy;
    {
        const std::lock_guard guard(m_lock);
        copy.assign(m_tasks.rbegin(), m_tasks.rend());
    }
    return copy;
}

util::JsonValue task_json(const Task& task) {
    auto object = util::JsonValue::object();
    object.set("id", util::JsonValue::u64(task.id));
    object.set("kind", util::JsonValue::string(task.kind));
    object.set("job", util::JsonValue::string(task.job));
    object.set("target", util::JsonValue::string(task.target));
    object.set("started", util::JsonValue::string(task.started));
    object.set("done", util::JsonValue::boolean(task.done));
    object.set("ok", util::JsonValue::boolean(task.ok));
    object.set("message", util::JsonValue::string(task.message));
    return object;
}

}  // namespace vardok::console
