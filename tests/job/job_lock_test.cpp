/*
 * Checks that a job's lock keeps a second run out, whether it comes from the same process or
 * another one, and that it goes away by release, at the end of its scope or with the process that
 * holds it. Other processes are real children started by fork, reporting back through their exit
 * codes. Each test has its own temporary state folder, so locks of different tests cannot meet.
 * The last tests pin the error texts for folders and files that cannot be used.
 */
#include "core/job/job_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/job/log.hpp"
#include "tests/job/records_support.hpp"

// POSIX leaves this declaration to the program; it hands the test's own environment to the spawned
// shell.
extern char** environ;

namespace vardok::job {
namespace {

using test::TempDir;

constexpr std::string_view k_running = "job \"web\" is already running";

// 0: locked, 1: held elsewhere (the exact text), 2: another failure.
int try_in_child(const std::filesystem::path& state) {
    // A lock gained in the child is released when this body returns, so asking does not leave the
    // job locked.
    return test::records::run_in_child([&] {
        auto lock = lock_job(state, "web");
        if (lock) {
            return 0;
        }
        return lock.error() == k_running ? 1 : 2;
    });
}

TEST(JobLock, CreatesTheFolderAndAnEmptyLockFile) {
    const TempDir dir;
    const auto state = dir.path() / "a" / "state";
    auto lock = lock_job(state, "nightly");
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(lock->is_held());
    EXPECT_EQ(job_lock_path(state, "nightly"), state / "lock-nightly");
    EXPECT_TRUE(std::filesystem::is_regular_file(state / "lock-nightly"));
    EXPECT_EQ(std::filesystem::file_size(state / "lock-nightly"), 0u);
}

// The text is 12 bytes long. The size is read after the release, so neither taking nor releasing
// the lock may empty the file.
TEST(JobLock, LockFileContentIsLeftAlone) {
    const TempDir dir;
    { std::ofstream(dir.path() / "lock-web") << "left by hand"; }
    auto lock = lock_job(dir.path(), "web");
    ASSERT_TRUE(lock);
    lock->release();
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "lock-web"), 12u);
}

// A lock owned by the process as a whole, such as an fcntl record lock, would be granted a second
// time here; this one must be refused.
TEST(JobLock, SecondLockInTheSameProcessFailsUntilReleased) {
    const TempDir dir;
    auto first = lock_job(dir.path(), "web");
    ASSERT_TRUE(first);
    const auto second = lock_job(dir.path(), "web");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), k_running);
    // Another job has its own lock.
    EXPECT_TRUE(lock_job(dir.path(), "db"));
    first->release();
    EXPECT_FALSE(first->is_held());
    EXPECT_TRUE(lock_job(dir.path(), "web"));
}

TEST(JobLock, HeldAgainstAnotherProcess) {
    const TempDir dir;
    {
        // The lock is never released by hand: leaving the block must do it, and the second child
        // then succeeds.
        auto lock = lock_job(dir.path(), "web");
        ASSERT_TRUE(lock);
        EXPECT_EQ(try_in_child(dir.path()), 1);
    }
    EXPECT_EQ(try_in_child(dir.path()), 0);
}

TEST(JobLock, ReleasedWhenTheHoldingProcessEnds) {
    const TempDir dir;
    // The pipe tells the parent when the child holds the lock; without it the parent could try too
    // early and get the lock itself.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = test::records::start_child([&] {
        ::close(ready[0]);
        auto lock = lock_job(dir.path(), "web");
        if (!lock) {
            return 1;
        }
        (void)::write(ready[1], "x", 1);
        ::pause();  // killed while holding the lock, never released by hand
        return 0;
    });
    ::close(ready[1]);
    char byte = 0;
    // Waits for the child's byte. The parent has closed its own writing end before this, so if the
    // child fails and exits, the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(lock_job(dir.path(), "web").error(), k_running);
    ::kill(holder, SIGKILL);
    // A child ended by a signal gives -1. The wait is also needed for the order: kill only sends
    // the signal, and the lock is certain to be gone only once the process has ended.
    EXPECT_EQ(test::records::wait_child(holder), -1);
    EXPECT_TRUE(lock_job(dir.path(), "web"));
}

TEST(JobLock, ChildProcessesDoNotInheritTheLock) {
    const TempDir dir;
    auto lock = lock_job(dir.path(), "web");
    ASSERT_TRUE(lock);
    // A hook that leaves a daemon behind: the daemon outlives the lock's release.
    pid_t daemon = -1;
    char sh[] = "/bin/sh";
    char dash_c[] = "-c";
    // exec puts sleep in the place of the shell, so the id from the spawn is that of sleep and the
    // kill below reaches it.
    char script[] = "exec sleep 30";
    char* argv[] = {sh, dash_c, script, nullptr};
    // Spawned without file actions, the daemon inherits every descriptor that is not marked
    // close-on-exec. If the lock's descriptor were among them, the daemon could keep the job
    // locked after the release.
    ASSERT_EQ(::posix_spawn(&daemon, "/bin/sh", nullptr, nullptr, argv, environ), 0);
    lock->release();
    EXPECT_TRUE(lock_job(dir.path(), "web"));
    ::kill(daemon, SIGKILL);
    int status = 0;
    ::waitpid(daemon, &status, 0);
}

// A plain file stands where the parent folder should be, so no folder can be made below it. The
// error names the state folder.
TEST(JobLock, StateFolderThatCannotBeCreated) {
    const TempDir dir;
    { std::ofstream(dir.path() / "file") << "x"; }
    const auto state = dir.path() / "file" / "state";
    const auto lock = lock_job(state, "web");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), state.string() + ": Not a directory (os error 20)");
}

TEST(JobLock, LockFileThatCannotBeOpened) {
    const TempDir dir;
    std::filesystem::create_directory(dir.path() / "lock-web");  // a folder in its place
    const auto lock = lock_job(dir.path(), "web");
    ASSERT_FALSE(lock);
    // Unlike the error for the state folder, this text carries no path.
    EXPECT_EQ(lock.error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vardok::job
