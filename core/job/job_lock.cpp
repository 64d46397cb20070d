/*
 * Maps a job's name to its lock file and tries to take that lock, giving each kind of failure its
 * own text.
 */
#include "core/job/job_lock.hpp"

#include <string>
#include <system_error>

#include "core/i18n/catalogue.hpp"
#include "platform/error.hpp"

namespace vardok::job {

std::filesystem::path job_lock_path(const std::filesystem::path& state_dir, std::string_view job) {
    std::string name = "lock-";
    name += job;
    return state_dir / name;
}

Result<JobLock> lock_job(const std::filesystem::path& state_dir, std::string_view job) {
    std::error_code ec;
    std::filesystem::create_directories(state_dir, ec);
    // Only the error code tells failure: create_directories also returns false when the folder
    // already exists.
    if (ec) {
        return fail(state_dir.string() + ": " + platform::os_error_text(ec.value()));
    }
    const auto path = job_lock_path(state_dir, job);
    auto lock = platform::FileLock::try_lock(path);
    if (lock) {
        return JobLock(std::move(*lock));
    }
    if (lock.error().held) {
        return fail(tf("job.already_running", {{"job", job}}));
    }
    // The system text is passed on alone here, whereas the last case below puts the lock file's
    // path in front.
    if (!lock.error().opened) {
        return fail(std::move(lock.error().text));
    }
    return fail(path.string() + ": " + lock.error().text);
}

}  // namespace vardok::job
