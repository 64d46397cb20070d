#pragma once
// The job lock: keeps one job from running twice at the same time, across the service, the run
// command and the console, and between two runs inside one process.
//
// Lock file: "lock-" followed by the job's name in the state folder (lock-nightly). It is an empty
// file that is never written, read or deleted; it only carries the lock. Job names are limited by
// the settings validation (letters, digits, "_" and "-"), so the name goes into the file name as
// it is.

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/util/result.hpp"
#include "platform/lock.hpp"

namespace vardok::job {

// The held lock of one job. Move-only; owned by the run. Destroying it or release() drops the lock;
// the system drops it too when the process ends, so a crashed run never leaves its job locked.
// The descriptor is close-on-exec: a hook that starts a daemon never keeps the job locked.
class JobLock {
  public:
    JobLock() = default;
    explicit JobLock(platform::FileLock lock) : m_lock(std::move(lock)) {}

    [[nodiscard]] bool is_held() const { return m_lock.is_held(); }
    void release() noexcept { m_lock.release(); }

  private:
    platform::FileLock m_lock;
};

// The path of a job's lock file in the state folder.
[[nodiscard]] std::filesystem::path job_lock_path(const std::filesystem::path& state_dir,
                                                  std::string_view job);

// Creates the state folder with its parents and takes the job's lock without waiting.
// Failures, ready to show:
//   the state folder cannot be created: "<state folder>: <system text>";
//   the lock file cannot be opened:     "<system text>";
//   the lock is held (by another process, or by another handle in this one): job.already_running;
//   the lock call fails otherwise:      "<lock file>: <system text>".
[[nodiscard]] Result<JobLock> lock_job(const std::filesystem::path& state_dir, std::string_view job);

}  // namespace vardok::job
