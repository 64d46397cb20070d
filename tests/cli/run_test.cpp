// Whole runs of the built program: `vardok run` in a fresh data home, checked by the files it
// leaves, state.json, the history line, the log lines and the exit code.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/job/host.hpp"
#include "core/job/job_lock.hpp"
#include "core/job/run_report.hpp"
#include "core/state/state.hpp"
#include "core/util/date_time.hpp"
#include "tests/cli/backups.hpp"
#include "tests/cli/program.hpp"
#include "tests/peers/http_peer.hpp"
#include "tests/peers/s3rver_peer.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;
using archive::Codec;
using job::RunStatus;

// Both contents are long runs of one letter, so a test can predict sizes (1000 + 3000 = 4000
// bytes) and can find `aaaa` inside an uncompressed archive.
const std::string k_a(1000, 'a');
const std::string k_b(3000, 'b');

// Every test works on the same small tree: two files under src, backups under dest, the program's
// records under state. The helpers read those records back from disk after a run, so a test judges
// what the program really left behind and not only what it printed.
class Run : public ProgramTest {
  protected:
    // gtest calls this on a fresh fixture before each test. The base class's SetUp is not called
    // from here, so home() must already be usable at this point.
    void SetUp() override {
        write_file(source() / "a.txt", k_a);
        write_file(source() / "docs" / "b.txt", k_b);
    }

    [[nodiscard]] fs::path source() const { return home() / "src"; }
    [[nodiscard]] fs::path dest() const { return home() / "dest"; }
    // Backups of a job lie in a subfolder of the destination with the job's name, so several jobs
    // can share one destination.
    [[nodiscard]] fs::path folder(const std::string& job = "web") const { return dest() / job; }
    [[nodiscard]] fs::path state() const { return home() / "state"; }

    // One [[job]] table of job `name` over the sample source, with `extra` lines.
    [[nodiscard]] std::string job_table(const std::string& name, const std::string& extra = "") const {
        // Paths stand in single quotes, where TOML takes backslashes literally. `extra` comes last
        // in the table, so it may open subtables such as [job.snapshot] or [[job.remote]]; plain
        // job keys have to come before them. The closing newline lets tables be joined one after
        // another.
        return "[[job]]\nname = \"" + name + "\"\nsources = ['" + source().string() + "']\ndestination = '" +
               dest().string() + "'\n" + extra + "\n";
    }

    void write_settings(const std::string& jobs) const { write_file(config_path(), jobs); }

    [[nodiscard]] std::vector<job::RunReport> history() const {
        return job::read_history(state(), std::nullopt, 1000);
    }

    // Relies on the history being read oldest first, so the back is the newest run. ASSERT macros
    // cannot be used in a function that returns a value, so an empty history is recorded as a
    // failure and a default report is returned instead of calling back() on nothing.
    [[nodiscard]] job::RunReport last_report() const {
        const auto reports = history();
        EXPECT_FALSE(reports.empty());
        return reports.empty() ? job::RunReport{} : reports.back();
    }

    [[nodiscard]] std::optional<state::JobState> job_state(const std::string& job = "web") const {
        const auto loaded = state::load_state(state());
        const auto* entry = state::find_job_state(loaded, job);
        // The entry is copied out because `loaded` ends with this function and a pointer into it
        // would dangle. A job without an entry gives nullopt, which callers check before they
        // dereference.
        return entry != nullptr ? std::optional<state::JobState>(*entry) : std::nullopt;
    }

    // Asks the destination folder itself, independently of the history. The tests compare the
    // result with lists ordered from oldest to newest. A listing error is recorded as a failure
    // and yields an empty list.
    [[nodiscard]] std::vector<std::string> names(const std::string& job = "web") const {
        auto listed = archive::list_snapshots(folder(job), job);
        EXPECT_TRUE(listed) << listed.error();
        return listed ? archive::snapshot_names(*listed) : std::vector<std::string>{};
    }

    // Backup names carry whole seconds: the next run must start in a later second than the last.
    static void next_second() {
        // Waits for the second to change, not for a fixed time: called at 100.95 it returns
        // shortly after 101.0, called at 100.0 it takes about a second. The short sleep keeps the
        // loop from spinning.
        const auto start = util::local_now().utc_seconds;
        while (util::local_now().utc_seconds == start) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The wait comes before the run, so calls can simply follow each other. Tests that need other
    // arguments or environment changes call run() directly and must call next_second() themselves.
    Outcome run_job(const std::string& job = "web") {
        next_second();
        return run({"run", job});
    }

    [[nodiscard]] static std::size_t count_files(const fs::path& folder) {
        std::size_t count = 0;
        std::error_code ec;
        // The error code form does not throw when the folder is missing: the loop ends at once and
        // the count is 0. A result of 0 therefore means either an empty folder or none at all. An
        // error on the way ends the count early.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file()) {
                ++count;
            }
        }
        return count;
    }
};

bool ends_with(const std::string& text, const std::string& end) {
    // The size test must come first: with a text shorter than `end` the unsigned subtraction would
    // wrap and compare() would throw out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Four runs show the cycle for full_every = 3: full, differential, differential, full. keep = 20
// is far above four, so retention removes nothing and all four backups can be counted at the end.
TEST_F(Run, FirstFullThenDifferentialsUntilFullEvery) {
    write_settings(job_table("web", "mode = \"differential\"\nfull_every = 3\nkeep = 20"));

    const auto first = run_job();
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    EXPECT_TRUE(contains(first.out, "[web] started\n")) << first.out;
    EXPECT_TRUE(contains(first.out, "[web] succeeded (full): 2 files (2 stored)")) << first.out;
    auto report = last_report();
    EXPECT_EQ(report.status, RunStatus::ok);
    EXPECT_EQ(report.kind, archive::BackupKind::full);
    ASSERT_TRUE(report.snapshot);
    // Copied out because `report` is overwritten by the later runs, while the checks below still
    // need the name of the first archive.
    const std::string full = *report.snapshot;
    EXPECT_TRUE(ends_with(full, ".tar.zst")) << full;
    EXPECT_TRUE(fs::is_regular_file(folder() / full));
    EXPECT_TRUE(fs::is_regular_file(folder() / (archive::snapshot_stem(full) + ".manifest.json")));
    // The manifest exists twice, beside the archive and in the state folder. A later differential
    // needs the file list of its full backup.
    EXPECT_TRUE(fs::is_regular_file(state() / "manifests" / "web" /
                                    (archive::snapshot_stem(full) + ".manifest.json")));
    EXPECT_FALSE(fs::exists(folder() / (full + ".partial")));
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.bytes, k_a.size() + k_b.size());
    EXPECT_EQ(report.archive_bytes, fs::file_size(folder() / full));
    auto entry = job_state();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->last_status, RunStatus::ok);
    EXPECT_EQ(entry->last_snapshot, full);
    // A successful run sets both times to the same value; a failed one leaves last_success alone,
    // as the verification test shows.
    EXPECT_EQ(entry->last_run, entry->last_success);
    EXPECT_EQ(entry->runs_since_test, 1u);
    EXPECT_TRUE(contains(read_file(state() / "vardok.log"), "[web] succeeded (full)"));

    // The file grows from 1000 to 1007 bytes, so the change shows in its size as well as in its
    // content.
    write_file(source() / "a.txt", k_a + "changed");
    const auto second = run_job();
    ASSERT_EQ(second.code, 0) << second.out << second.err;
    report = last_report();
    EXPECT_EQ(report.kind, archive::BackupKind::diff);
    ASSERT_TRUE(report.snapshot);
    EXPECT_TRUE(ends_with(*report.snapshot, ".diff.tar.zst")) << *report.snapshot;
    // `files` counts the whole tree that the backup stands for, `stored_files` only what this
    // archive holds itself: 2 and 1 here.
    EXPECT_EQ(report.files, 2u);
    EXPECT_EQ(report.stored_files, 1u);  // b.txt lies in the base
    EXPECT_EQ(job_state()->runs_since_test, 2u);

    EXPECT_EQ(run_job().code, 0);
    EXPECT_EQ(last_report().kind, archive::BackupKind::diff);
    // A full and two differentials after it: full_every 3 makes the next one full.
    EXPECT_EQ(run_job().code, 0);
    EXPECT_EQ(last_report().kind, archive::BackupKind::full);
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(history().size(), 4u);
}

// Takes away the sources of the base's file list one by one. First the copy in the state folder
// goes, which leaves only the manifest inside the encrypted archive. Then the key changes too, so
// that one cannot be read either and the run has to fall back to a full backup.
TEST_F(Run, DifferentialBaseFromInsideAnEncryptedArchiveWhenTheCopyIsGone) {
    write_file(home() / "key", "a passphrase of some length\n");
    write_settings(job_table(
        "web", "mode = \"differential\"\nencryption_key_file = '" + (home() / "key").string() + "'"));
    ASSERT_EQ(run_job().code, 0);
    const std::string full = *last_report().snapshot;
    EXPECT_TRUE(ends_with(full, ".tar.zst.enc")) << full;
    // The sidecar of an encrypted archive lists nothing; the state folder's copy lists everything.
    const auto sidecar =
        archive::manifest_from_json(read_file(folder() / (archive::snapshot_stem(full) + ".manifest.json")));
    ASSERT_TRUE(sidecar);
    // The flag tells a list that was left out on purpose from a backup that has no files.
    EXPECT_TRUE(sidecar->files_omitted);
    EXPECT_TRUE(sidecar->files.empty());
    EXPECT_TRUE(sidecar->sources.empty());
    const fs::path copy = state() / "manifests" / "web" / (archive::snapshot_stem(full) + ".manifest.json");
    const auto copied = archive::manifest_from_json(read_file(copy));
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->files.size(), 2u);

    // With this copy gone and the sidecar empty, the next run can learn the base's files only by
    // decrypting the archive.
    fs::remove(copy);
    write_file(source() / "a.txt", "new");
    const auto second = run_job();
    ASSERT_EQ(second.code, 0) << second.out;
    const auto report = last_report();
    EXPECT_EQ(report.kind, archive::BackupKind::diff);
    // gtest evaluates the streamed part only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    // Only a.txt is stored, which proves that the list was really read: without it b.txt could not
    // be recognised as unchanged.
    EXPECT_EQ(report.stored_files, 1u);
    // A wrong key now: the base cannot be read, the run warns and makes a full backup.
    fs::remove(state() / "manifests" / "web" / (archive::snapshot_stem(*report.snapshot) + ".manifest.json"));
    // Every backup in the destination loses its copy, the full one included. fs::remove returns
    // false for a file that does not exist and does not throw, so a copy already gone does no
    // harm.
    for (const auto& name : names()) {
        fs::remove(state() / "manifests" / "web" / (archive::snapshot_stem(name) + ".manifest.json"));
    }
    write_file(home() / "key", "another passphrase, not the first\n");
    const auto third = run_job();
    EXPECT_EQ(third.code, 0) << third.out;
    const auto last = last_report();
    EXPECT_EQ(last.kind, archive::BackupKind::full);
    ASSERT_EQ(last.warnings.size(), 1u);
    // The warning names the full backup although a differential is newer, because a differential
    // is built on the last full one. The run still ends with exit code 0: an unreadable base costs
    // space, not the backup.
    EXPECT_EQ(last.warnings[0], "the manifest of " + full + " could not be read; a full backup is taken");
    EXPECT_TRUE(contains(third.out, "[web] warning: the manifest of " + full)) << third.out;
}

TEST_F(Run, PruningBeforeTheBackupAndRetentionAfterIt) {
    // Full A, diff B, diff C, full D, diff E: keep 3 deletes A, B and C before the new backup.
    const auto a = make_archive("web", source(), folder(), 1, Codec::zstd);
    // The last argument is the full backup that a differential builds on: B and C need A, E needs
    // D. Deleting A while keeping B or C would leave a differential that cannot be restored.
    const auto b = make_archive("web", source(), folder(), 2, Codec::zstd, std::nullopt, a);
    const auto c = make_archive("web", source(), folder(), 3, Codec::zstd, std::nullopt, a);
    const auto d = make_archive("web", source(), folder(), 4, Codec::zstd);
    const auto e = make_archive("web", source(), folder(), 5, Codec::zstd, std::nullopt, d);
    write_settings(job_table("web", "keep = 3\nprune_before = true"));
    const auto outcome = run_job();
    ASSERT_EQ(outcome.code, 0) << outcome.out;
    auto report = last_report();
    // Pruning first has to leave room for the backup to come: keep 3 means two old ones may stay.
    // Of A to E those are D and E, and A can go because both differentials built on it go as well.
    EXPECT_EQ(report.deleted, (std::vector<std::string>{a.name, b.name, c.name}));
    EXPECT_FALSE(fs::exists(folder() / (archive::snapshot_stem(a.name) + ".manifest.json")));
    EXPECT_EQ(names(), (std::vector<std::string>{d.name, e.name, *report.snapshot}));
    EXPECT_TRUE(contains(outcome.out, "3 old backups deleted")) << outcome.out;

    // Without prune_before, retention after the backup: keep 2 leaves the new one and the previous.
    write_settings(job_table("web", "keep = 2"));
    // Must be saved before `report` is replaced by the next run's report.
    const std::string previous = *report.snapshot;
    ASSERT_EQ(run_job().code, 0);
    report = last_report();
    // Four backups exist after this run: D, E, the previous one and the new one. The last two are
    // full backups that need neither D nor E, so both can be deleted.
    EXPECT_EQ(report.deleted, (std::vector<std::string>{d.name, e.name}));
    EXPECT_EQ(names(), (std::vector<std::string>{previous, *report.snapshot}));
    // The state folder keeps the manifest copies of existing backups only.
    EXPECT_EQ(count_files(state() / "manifests" / "web"), 2u);
}

TEST_F(Run, DeduplicatedJobTwiceStoresNoNewChunk) {
    // Adds 500000 bytes in two long runs, so the chunks outweigh the index and the size comparison
    // below is clear.
    write_file(source() / "big.bin", std::string(300000, 'x') + std::string(200000, 'y'));
    write_file(home() / "key", "a passphrase of some length\n");
    write_settings(
        job_table("web", "mode = \"dedup\"\nencryption_key_file = '" + (home() / "key").string() + "'"));
    const auto first = run_job();
    ASSERT_EQ(first.code, 0) << first.out;
    const auto one = last_report();
    EXPECT_EQ(one.kind, archive::BackupKind::dedup);
    ASSERT_TRUE(one.snapshot);
    EXPECT_TRUE(ends_with(*one.snapshot, ".snap.enc"));
    EXPECT_EQ(one.files, 3u);
    const std::size_t chunks = count_files(folder() / "chunks");
    EXPECT_GT(chunks, 0u);

    const auto second = run_job();
    ASSERT_EQ(second.code, 0) << second.out;
    const auto two = last_report();
    // The source has not changed, so every chunk of the second run is already in the repository
    // and the count stays the same.
    EXPECT_EQ(count_files(folder() / "chunks"), chunks);
    // Only the index file is new: the archive bytes are its size.
    EXPECT_EQ(two.archive_bytes, fs::file_size(folder() / *two.snapshot));
    // The first run's figure also covers the chunks it wrote, so it must be larger than the
    // second's, which is an index alone.
    EXPECT_LT(two.archive_bytes, one.archive_bytes);
    EXPECT_EQ(names().size(), 2u);

    // keep 1: the first snapshot goes, and its chunks with it once nothing else names them.
    fs::remove(source() / "big.bin");
    // Both earlier snapshots go, since keep 1 leaves only the new one. The chunks of big.bin were
    // named by those two alone and become unused, while the chunks of the two small files are
    // still named by the third snapshot.
    write_settings(job_table(
        "web", "mode = \"dedup\"\nkeep = 1\nencryption_key_file = '" + (home() / "key").string() + "'"));
    const auto third = run_job();
    ASSERT_EQ(third.code, 0) << third.out;
    const auto three = last_report();
    EXPECT_EQ(three.deleted.size(), 2u);
    ASSERT_EQ(three.warnings.size(), 1u);
    EXPECT_TRUE(contains(three.warnings[0], "unused data chunks deleted")) << three.warnings[0];
    // The cleanup is reported as a warning, yet the status stays ok: a warning by itself does not
    // turn a run into a partial one.
    EXPECT_EQ(three.status, RunStatus::ok);
    EXPECT_EQ(names().size(), 1u);
}

// The command overwrites the first byte of the first `aaaa` in the archive with 98, the letter b.
// The length stays the same and the tar structure stays intact, so only a check of the file
// contents can notice it.
TEST_F(Run, AFailedVerificationDeletesTheBackup) {
    // The snapshot's remove command runs after the archive is written and before it is verified:
    // here it damages the archive, as a bad disk would.
    const std::string damage =
        "/usr/bin/python3 -c \"import glob; p = glob.glob('" + folder().string() +
        "/*.tar')[0]; b = bytearray(open(p, 'rb').read()); b[b.find(b'aaaa')] = 98; open(p, 'wb').write(b)\"";
    // No compression, so that the run of a's can be found in the archive and its name ends in
    // .tar, as the glob expects. post_command must stand before the [job.snapshot] header or it
    // would belong to that table. The triple quotes let the command carry both kinds of quotes.
    // create does nothing and the map points the source at itself, so the live files are read.
    const std::string extra =
        "compression = \"none\"\npost_command = 'echo \"[$VARDOK_STATUS|$VARDOK_FILE]\" > " +
        (home() / "post.txt").string() + "'\n[job.snapshot]\ncreate = 'true'\nremove = '''" + damage +
        "'''\nmap = [['" + source().string() + "', '" + source().string() + "']]";
    write_settings(job_table("web", extra));
    const auto outcome = run_job();
    EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
    const auto report = last_report();
    EXPECT_EQ(report.status, RunStatus::failed);
    EXPECT_FALSE(report.snapshot);
    ASSERT_TRUE(report.error);
    EXPECT_TRUE(report.error->starts_with("verification failed, the backup was deleted: ")) << *report.error;
    EXPECT_TRUE(contains(*report.error, "a.txt")) << *report.error;
    // Nothing at all may be left, so the sidecar has to go together with the damaged archive.
    EXPECT_EQ(count_files(folder()), 0u);
    // post_command runs after a failure too. The file variable is empty because no backup remains
    // to be named.
    EXPECT_EQ(read_file(home() / "post.txt"), "[failed|]\n");
    const auto entry = job_state();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->last_status, RunStatus::failed);
    EXPECT_FALSE(entry->last_snapshot);
    EXPECT_FALSE(entry->last_success);
    // A failed run does not count towards the next restore test.
    EXPECT_EQ(entry->runs_since_test, 0u);
}

// The two commands weigh differently. A failing pre_command stops the run before any backup and
// gives exit code 1; a failing post_command comes after a finished backup and only adds a warning.
TEST_F(Run, PreCommandAndPostCommandFailures) {
    write_settings(
        job_table("web", "pre_command = 'exit 3'\npost_command = 'echo post $VARDOK_JOB $VARDOK_STATUS'"));
    const auto pre = run_job();
    EXPECT_EQ(pre.code, 1);
    EXPECT_TRUE(contains(pre.out, "[web] running pre_command\n")) << pre.out;
    EXPECT_TRUE(contains(pre.out, "post web failed\n")) << pre.out;
    auto report = last_report();
    EXPECT_EQ(report.error, "pre_command: command exited with code 3");
    // No kind is recorded when the run stops this early, although the printed summary still says
    // (full). Not even the destination folder has been created.
    EXPECT_FALSE(report.kind);
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(
        contains(pre.out, "[web] failed (full): 0 files (0 stored), 0 B -> 0 B, 0 s - error: pre_command: "))
        << pre.out;

    // A pre_command of blanks only counts as none, so the line announcing it must not appear.
    write_settings(job_table("web", "pre_command = '  '\npost_command = 'exit 4'"));
    const auto post = run_job();
    EXPECT_EQ(post.code, 0) << post.out;
    EXPECT_FALSE(contains(post.out, "running pre_command"));
    report = last_report();
    EXPECT_EQ(report.status, RunStatus::ok);
    EXPECT_EQ(report.warnings, (std::vector<std::string>{"post_command: command exited with code 4"}));
    EXPECT_TRUE(contains(post.out, "[web] warning: post_command: command exited with code 4\n")) << post.out;
    EXPECT_EQ(job_state()->last_status, RunStatus::ok);
}

TEST_F(Run, ALockedJobIsSkipped) {
    write_settings(job_table("web"));
    // The test process itself holds the lock while the program runs, which stands in for a second
    // run of the same job. It has to stay held until release() below.
    auto lock = job::lock_job(state(), "web");
    ASSERT_TRUE(lock) << lock.error();
    const auto outcome = run_job();
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(contains(outcome.out, "[web] started\n"));
    EXPECT_TRUE(contains(outcome.out, "[web] skipped: job \"web\" is already running\n")) << outcome.out;
    EXPECT_FALSE(contains(outcome.out, "failed"));
    // A skipped run leaves no record in the state or the history, so it cannot hide the result of
    // the run that holds the lock. Only the output and exit code 1 tell of it.
    EXPECT_FALSE(fs::exists(state() / "state.json"));
    EXPECT_FALSE(fs::exists(state() / "history.jsonl"));
    EXPECT_FALSE(fs::exists(folder()));
    lock->release();
    // Same settings, lock released: the run goes through, so the lock alone caused the skip.
    EXPECT_EQ(run_job().code, 0);
}

TEST_F(Run, TooLittleSpaceForABackupLikeTheLastOne) {
    write_settings(job_table("web"));
    // A sparse earlier backup twice the size of the free space makes the new one look too big.
    fs::create_directories(folder());
    const auto free = job::disk_free_bytes(folder());
    ASSERT_TRUE(free);
    const fs::path reference = folder() / "web-20250101-020000.tar.zst";
    // resize_file works only on an existing file, so an empty one is created first. With 10 GB
    // free it then claims 20 GB while taking up almost no space.
    write_file(reference, "");
    std::error_code ec;
    fs::resize_file(reference, *free * 2, ec);
    // Some file systems limit the size of a file. That says nothing about the program, so the test
    // is skipped, not failed.
    if (ec) {
        GTEST_SKIP() << "this file system refuses a sparse file of " << *free * 2 << " bytes";
    }
    const auto outcome = run_job();
    EXPECT_EQ(outcome.code, 1);
    const auto report = last_report();
    ASSERT_TRUE(report.error);
    EXPECT_TRUE(report.error->starts_with("not enough disk space: about ")) << *report.error;
    EXPECT_TRUE(ends_with(*report.error, " free (" + folder().string() + ")")) << *report.error;
    // Unlike after a failed pre_command, the kind is set: it is already chosen when the space is
    // checked.
    EXPECT_EQ(report.kind, archive::BackupKind::full);
    // The refusal comes before anything is written, and the earlier backup is left in place.
    EXPECT_EQ(names(), (std::vector<std::string>{"web-20250101-020000.tar.zst"}));

    write_settings(job_table("web", "space_check = false\nkeep = 5"));
    EXPECT_EQ(run_job().code, 0);
}

TEST_F(Run, AStateFileThatCannotBeReplacedLeavesNoHistoryLine) {
    write_settings(job_table("web"));
    // A directory with something in it stands where the state file belongs, so no file can be
    // moved over it. Error 21 is EISDIR on Linux.
    fs::create_directories(state() / "state.json" / "in-the-way");
    const auto outcome = run_job();
    EXPECT_EQ(outcome.code, 0) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "[web] succeeded (full)")) << outcome.out;
    EXPECT_TRUE(contains(outcome.out, "[web] warning: Is a directory (os error 21)\n")) << outcome.out;
    // The history line is written only after the state has been saved, so it is missing here.
    // last_report() would find nothing; the checks use the output and the destination instead.
    EXPECT_FALSE(fs::exists(state() / "history.jsonl"));
    EXPECT_EQ(names().size(), 1u);
}

// With restore_test_every = 2 the counter stands at 1 after the first run, so no test is due. The
// second run brings it to 2, tests the backup and sets it back to 0.
TEST_F(Run, TheRestoreTestRunsWhenDue) {
    write_settings(job_table("web", "restore_test_every = 2"));
    const auto first = run_job();
    ASSERT_EQ(first.code, 0);
    EXPECT_FALSE(contains(first.out, "restore test"));
    EXPECT_FALSE(last_report().restore_test);
    EXPECT_EQ(job_state()->runs_since_test, 1u);

    const auto second = run_job();
    ASSERT_EQ(second.code, 0) << second.out;
    EXPECT_TRUE(contains(second.out, "[web] restore test\n")) << second.out;
    EXPECT_EQ(last_report().restore_test, true);
    EXPECT_EQ(job_state()->runs_since_test, 0u);
    // The folder that the test restores into must be removed afterwards, or each test would leave
    // a full copy of the data.
    EXPECT_FALSE(fs::exists(state() / "restore-test" / "web"));
}

TEST_F(Run, TheNotificationReachesTheWebhookOnProblemsOnlyUnlessAlwaysAsked) {
    HttpPeer peer;
    // The text ends inside the [general.notify] table, so a further key such as `on` can be
    // appended directly. The job table has to come after it.
    const std::string notify = "[general.notify]\nwebhook = \"" + peer.base_url() + "/hook\"\n";
    // Fixes the host name that appears in the message, so the expected text is the same on every
    // machine.
    const EnvChanges host = {{"COMPUTERNAME", "backup-host"}};
    write_settings("[general]\n" + notify + "\n" + job_table("web", "post_command = 'exit 5'"));
    next_second();
    ASSERT_EQ(run({"run", "web"}, host).code, 0);
    // The run has a warning from post_command but its status is ok, and by default that is not
    // worth a message.
    EXPECT_TRUE(peer.requests().empty());

    write_settings("[general]\n" + notify + "\n" + job_table("web", "pre_command = 'exit 1'"));
    next_second();
    ASSERT_EQ(run({"run", "web"}, host).code, 1);
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/hook");
    EXPECT_TRUE(contains(requests[0].body,
                         "\"text\":\"Vardok Backup - backup-host - web: failed\\n[web] failed (full)"))
        << requests[0].body;
    EXPECT_TRUE(contains(requests[0].body, "error: pre_command: command exited with code 1"))
        << requests[0].body;

    // "always": an ok run is told too; the body is the summary and each warning on its own line.
    write_settings("[general]\n" + notify + "on = \"always\"\n\n" +
                   job_table("web", "post_command = 'exit 5'"));
    next_second();
    ASSERT_EQ(run({"run", "web"}, host).code, 0);
    requests = peer.requests();
    // The peer keeps all requests it has received, so the new one is at index 1.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(contains(requests[1].body,
                         "\"text\":\"Vardok Backup - backup-host - web: succeeded\\n[web] succeeded (full)"))
        << requests[1].body;
    // The doubled backslash matches the escaped newline within the JSON string. The closing quote
    // shows that the warning is the last thing in the text.
    EXPECT_TRUE(contains(requests[1].body, " s\\npost_command: command exited with code 5\""))
        << requests[1].body;

    // A receiver that fails is logged and changes nothing.
    peer.script({http_reply(500)});
    next_second();
    // The settings still say "always", so this run does send a message and meets the scripted
    // error reply.
    const auto failed = run({"run", "web"}, host);
    EXPECT_EQ(failed.code, 0);
    EXPECT_TRUE(contains(failed.out, "notification could not be sent: webhook: HTTP 500")) << failed.out;
    EXPECT_EQ(last_report().status, RunStatus::ok);
}

TEST_F(Run, RemoteCopiesToTheS3ServerTheFirstTargetFailing) {
    S3rverPeer peer("backups");
    write_file(home() / "s3-secret", "S3RVER\n");
    write_file(home() / "wrong-secret", "not the secret\n");
    // Builds one remote table. The leading newline ends whatever line stands before it, so targets
    // can be appended to each other or to a plain key. keep = 2 applies to this target only, not
    // to the local folder.
    auto target = [&](const std::string& secret, const std::string& prefix) {
        return "\n[[job.remote]]\nkind = \"s3\"\nendpoint = \"" + peer.endpoint() +
               "\"\nbucket = \"backups\"\nprefix = \"" + prefix +
               "\"\naccess_key = \"S3RVER\"\nsecret_key_file = '" + (home() / secret).string() +
               "'\nkeep = 2\n";
    };
    // The bad target comes first on purpose: its failure must not keep the second one from getting
    // its copy.
    write_settings(job_table("web", target("wrong-secret", "bad") + target("s3-secret", "site")));
    const auto first = run_job();
    EXPECT_EQ(first.code, 2) << first.out;
    auto report = last_report();
    EXPECT_EQ(report.status, RunStatus::partial);
    // Only the target that worked is listed; the failed one appears among the warnings. The two
    // objects sent are the archive and its manifest.
    EXPECT_EQ(report.remotes, (std::vector<std::string>{"s3://backups/site: 2 sent, 0 deleted"}));
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_TRUE(report.warnings[0].starts_with("s3://backups/bad: ")) << report.warnings[0];
    EXPECT_TRUE(contains(first.out, "[web] warning: s3://backups/bad: ")) << first.out;
    const fs::path remote = peer.data_folder() / "backups" / "site" / "web";
    const std::string name = *report.snapshot;
    // The test server keeps the body of an object in a file with this suffix, so the upload can be
    // checked on disk.
    EXPECT_TRUE(fs::exists(remote / (name + "._S3rver_object"))) << remote;
    EXPECT_TRUE(fs::exists(remote / (archive::snapshot_stem(name) + ".manifest.json._S3rver_object")));

    // With the good target alone the run is ok; the target keeps its own two backups.
    write_settings(job_table("web", target("s3-secret", "site")));
    // Together with the first run this makes three backups. The target keeps two, so the last run
    // deletes the oldest there, while all three stay in the local folder.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(run_job().code, 0);
    }
    report = last_report();
    EXPECT_EQ(report.status, RunStatus::ok);
    EXPECT_EQ(report.remotes, (std::vector<std::string>{"s3://backups/site: 2 sent, 1 deleted"}));
    EXPECT_FALSE(fs::exists(remote / (name + "._S3rver_object")));
    EXPECT_EQ(names().size(), 3u);

    // A deduplicating job sends its repository: repo.json, its chunks, the index and its sidecar.
    write_settings(job_table("dd", "mode = \"dedup\"" + target("s3-secret", "site")));
    ASSERT_EQ(run_job("dd").code, 0);
    report = last_report();
    const std::size_t chunks = count_files(folder("dd") / "chunks");
    EXPECT_EQ(report.remotes, (std::vector<std::string>{"s3://backups/site: " + std::to_string(chunks + 3) +
                                                        " sent, 0 deleted"}));
    EXPECT_TRUE(fs::exists(peer.data_folder() / "backups" / "site" / "dd" / "repo.json._S3rver_object"));
}

// One failed job gives 1, otherwise one partial job gives 2, otherwise the code is 0. Failure wins
// over partial although its number is smaller, so the result is neither the highest code nor the
// last one.
TEST_F(Run, ExitCodesOverSeveralJobs) {
    // One source exists and the other does not, which makes this job end as partial.
    const std::string partial = "[[job]]\nname = \"b\"\nsources = ['" + source().string() + "', '" +
                                (home() / "missing").string() + "']\ndestination = '" + dest().string() +
                                "'\n\n";
    const std::string failing = job_table("c", "pre_command = 'exit 1'");
    const std::string disabled = job_table("d", "enabled = false");

    write_settings(job_table("a") + partial + failing + disabled);
    next_second();
    auto all = run({"run", "--all"});
    EXPECT_EQ(all.code, 1) << all.out;
    EXPECT_TRUE(contains(all.out, "[a] succeeded")) << all.out;
    EXPECT_TRUE(contains(all.out, "[b] partial")) << all.out;
    EXPECT_TRUE(contains(all.out, "[c] failed")) << all.out;
    EXPECT_FALSE(contains(all.out, "[d]")) << all.out;

    // The failing job now comes first and the jobs after it end better; the exit code must still
    // be 1.
    write_settings(failing + job_table("a") + partial);
    next_second();
    EXPECT_EQ(run({"calistir", "--hepsi"}).code, 1);

    write_settings(job_table("a") + partial + disabled);
    next_second();
    EXPECT_EQ(run({"run", "--all"}).code, 2);
    // A disabled job named on the command line runs.
    next_second();
    const auto named = run({"run", "d"});
    EXPECT_EQ(named.code, 0) << named.out;
    EXPECT_TRUE(contains(named.out, "[d] succeeded")) << named.out;
    EXPECT_FALSE(contains(named.out, "[a]")) << named.out;
}

TEST_F(Run, CommandErrors) {
    // `settings` tells whether a valid settings file with the job web exists when the command
    // runs; `err` is the complete expected text on stderr.
    struct Case {
        std::vector<std::string> args;
        bool settings;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"run", "web"},
         false,
         "error: " + config_path().string() +
             ": No such file or directory (os error 2)\nFor a sample settings file: vardok init\n"},
        {{"run"}, true, "error: a job name or --all is required\n"},
        {{"run", "nightly"}, true, "error: there is no job named \"nightly\". Jobs: web\n"},
        // The program refuses what run does not take rather than drop it.
        {{"run", "--ALL"}, true, "error: run: unknown option \"--ALL\"\n"},
        {{"run", "web", "--all"}, true, "error: run: unexpected argument \"--all\"\n"},
    };
    for (const auto& c : cases) {
        // Each case starts without a settings file, so none depends on the case before it.
        fs::remove(config_path());
        if (c.settings) {
            write_settings(job_table("web"));
        }
        const auto outcome = run(c.args);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err) << c.args.back();
    }
    // The table lacks sources and destination, so the settings themselves are refused before any
    // job starts.
    write_settings("[[job]]\nname = \"web\"\n");
    const auto all = run({"run", "--all"});
    EXPECT_EQ(all.code, 1);
    EXPECT_TRUE(all.err.starts_with("error: ")) << all.err;
    // With no enabled job nothing runs.
    write_settings(job_table("web", "enabled = false"));
    const auto none = run({"run", "--all"});
    // Having nothing to do is a success, not an error.
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace vardok::test
