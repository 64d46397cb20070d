// What the deduplicating backup makes durable and in which order, what a killed run leaves, and
// the removal of those leftovers before the next run.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/write_events.hpp"
#include "core/repo/dedup_backup.hpp"
#include "core/repo/index.hpp"
#include "core/repo/leftovers.hpp"
#include "core/repo/repo.hpp"
#include "tests/repo/dedup_support.hpp"

namespace vardok::repo::test {
namespace {

using archive::WriteEvent;

// The seam takes a plain function, so what it sees goes through these.
std::vector<WriteEvent>* g_events = nullptr;
// The event and the occurrence at which a child process kills itself. They are set in the child
// after the fork, so the parent's values stay as they are.
WriteEvent g_kill_event = WriteEvent::index_written;
int g_kill_at = 0;
// Matching events so far. The parent does not count, so each forked child starts from 0.
int g_kill_seen = 0;

// Needs g_events to point to a live vector, which ObservedWrites sees to.
void record_event(WriteEvent event) {
    g_events->push_back(event);
}

// The event is compared first, so other events do not advance the counter. SIGKILL cannot be
// caught: no destructor or clean-up code runs, and the files stay as they are at that moment.
void kill_at_chosen_event(WriteEvent event) {
    if (event == g_kill_event && ++g_kill_seen == g_kill_at) {
        ::raise(SIGKILL);
    }
}

// Records write events for as long as the object lives. There is one global observer and one
// global vector, so two of these must not overlap.
class ObservedWrites {
  public:
    // The vector is set before the observer is installed, so the first event already has a place
    // to go. The caller's vector must outlive this object.
    explicit ObservedWrites(std::vector<WriteEvent>& events) {
        g_events = &events;
        archive::set_write_observer(record_event);
    }
    // Runs in the opposite order: the observer goes first, so no event can reach a null vector.
    ~ObservedWrites() {
        archive::set_write_observer(nullptr);
        g_events = nullptr;
    }
    // The destructor of a copy would remove the observer while the original is still recording.
    ObservedWrites(const ObservedWrites&) = delete;
    ObservedWrites& operator=(const ObservedWrites&) = delete;
};

// Every file below `root` whose name ends in `suffix`, relative to root.
std::vector<std::string> files_ending(const fs::path& root, std::string_view suffix) {
    std::vector<std::string> out;
    // Throws if root does not exist, so a caller must know that the folder is there. Links to
    // folders are not followed.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().filename().string().ends_with(suffix)) {
            out.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    // Directory order is unspecified; sorting makes the result comparable.
    std::sort(out.begin(), out.end());
    return out;
}

class Durability : public ::testing::Test {
  protected:
    fs::path source() const { return m_dir.path() / "data"; }
    fs::path repo() const { return m_dir.path() / "backups" / "job"; }

    // Four files of one chunk each, none compressible.
    void write_sources() const {
        // Seeds 100 to 103 give each file its own content. With a single seed all four would share
        // one chunk and the counts of 4 below would not hold.
        for (int i = 0; i < 4; ++i) {
            write_bytes(source() / ("f" + std::to_string(i)), random_bytes(64 << 10, 100 + i));
        }
    }

    TempDir m_dir;
};

TEST_F(Durability, TheVolumeIsFlushedBeforeEveryIndexEvenWhenARunStoresNoChunk) {
    write_sources();
    std::vector<WriteEvent> events;
    {
        // The scope ends the recording before the events are evaluated.
        ObservedWrites observed(events);
        const CreatedSnapshot first = backup_ok(request_for(repo(), {source()}));
        EXPECT_EQ(index_of(first.file.path).new_chunks, 4U);
        // One second later gives the snapshot a name of its own. The sources are unchanged, so all
        // its chunks are already stored and the run has nothing but its index and sidecar to
        // write.
        const CreatedSnapshot second = backup_ok(request_for(repo(), {source()}, k_first_run + 1));
        EXPECT_EQ(index_of(second.file.path).new_chunks, 0U);
    }
    int indexes = 0;
    int flushes_since_index = 0;
    for (const WriteEvent event : events) {
        if (event == WriteEvent::volume_synced) {
            ++flushes_since_index;
        } else if (event == WriteEvent::index_written) {
            ++indexes;
            EXPECT_GE(flushes_since_index, 1) << "index " << indexes << " written without a flush before it";
            // A flush counts for the next index only. Flush, index, flush, index passes; flush,
            // flush, index, index fails at the second index.
            flushes_since_index = 0;
        }
    }
    EXPECT_EQ(indexes, 2);
    EXPECT_EQ(std::count(events.begin(), events.end(), WriteEvent::sidecar_written), 2);
}

TEST_F(Durability, ASidecarThatCannotBeWrittenAfterTheIndexIsAWarning) {
    write_sources();
    // Works out the name the backup will choose from the same job, time and kind, because the
    // obstacle must be in place before the run. The check of created.file.name below confirms that
    // the guess was right.
    const std::string name = archive::snapshot_file_name("job", at(k_first_run), archive::BackupKind::dedup,
                                                         archive::Codec::none, false);
    const fs::path sidecar = repo() / (archive::snapshot_stem(name) + ".manifest.json");
    // A folder with a file in it takes the place of the sidecar, so no file can be put under that
    // name.
    fs::create_directories(sidecar);
    write_bytes(sidecar / "kept", "x");

    const CreatedSnapshot created = backup_ok(request_for(repo(), {source()}));
    EXPECT_EQ(created.warnings, std::vector<std::string>{sidecar.string() + ": Is a directory (os error 21)"});
    EXPECT_EQ(created.file.name, name);
    // The index was complete before the sidecar failed, so the snapshot is listed and can be read
    // in full.
    const auto listed = archive::list_snapshots(repo(), "job");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ(index_of(created.file.path).files.size(), 4U);
    // The temporary file of the failed sidecar must not stay behind either.
    EXPECT_TRUE(files_ending(repo(), ".tmp").empty());
}

TEST_F(Durability, AGoodRunWritesItsSidecarAndWarnsOfNothing) {
    write_sources();
    const CreatedSnapshot created = backup_ok(request_for(repo(), {source()}));
    EXPECT_TRUE(created.warnings.empty());
    const auto sidecar = archive::read_sidecar_manifest(created.file);
    ASSERT_TRUE(sidecar.has_value()) << sidecar.error();
    EXPECT_EQ(*sidecar, created.manifest);
}

// A run killed at a chosen point, then the clean-up and a run that succeeds.
struct KillPoint {
    // Becomes part of the test name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* label;
    WriteEvent event;
    // Counted from 1, because the counter is raised before it is compared. With 0 the child would
    // never be killed.
    int occurrence;
    std::size_t temporaries;  // chunk temporaries the killed run leaves
    bool index_left;          // whether the killed run's index exists
};

class KilledRun : public Durability, public ::testing::WithParamInterface<KillPoint> {};

// Follows one kill point through three stages: what the killed run leaves, what the clean-up
// removes, and whether the next run ends with a complete store.
TEST_P(KilledRun, LeavesNothingBehindAfterTheNextRun) {
    const KillPoint& point = GetParam();
    write_sources();
    // The child works on a copy of the memory but on the same files. Its observer and counters
    // vanish with it, while what it wrote to disk is there for the parent to inspect.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        g_kill_event = point.event;
        g_kill_at = point.occurrence;
        archive::set_write_observer(kill_at_chosen_event);
        (void)backup_to_repo(request_for(repo(), {source()}));
        ::_exit(3);  // the chosen point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells the intended kill from a normal exit. Status 3 means that the backup returned before
    // reaching the chosen event, so the checks below would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    EXPECT_EQ(files_ending(repo() / "chunks", ".tmp").size(), point.temporaries);
    const auto killed = archive::list_snapshots(repo(), "job");
    ASSERT_TRUE(killed.has_value()) << killed.error();
    // The index alone makes a snapshot show up in the listing; the run killed right after writing
    // it has no sidecar yet.
    EXPECT_EQ(killed->size(), point.index_left ? 1U : 0U);

    const LeftoversRemoved removed = remove_run_leftovers(repo(), "job");
    // Chunks that already have their final name are not leftovers, nor is a finished index, so the
    // count is that of the temporaries.
    EXPECT_EQ(removed.files, point.temporaries);
    EXPECT_TRUE(files_ending(repo(), ".tmp").empty());

    // Ten seconds later, so that the name differs from that of an index the killed run may have
    // left.
    const CreatedSnapshot good = backup_ok(request_for(repo(), {source()}, k_first_run + 10));
    EXPECT_TRUE(good.warnings.empty());
    EXPECT_TRUE(files_ending(repo(), ".tmp").empty());
    EXPECT_TRUE(files_ending(repo(), ".partial").empty());
    // Every chunk the new index names is there under its name.
    const auto present = list_chunk_ids(repo());
    for (const IndexFile& file : index_of(good.file.path).files) {
        for (const ChunkId& id : file.chunks) {
            EXPECT_TRUE(present.contains(id)) << chunk_id_hex(id);
        }
    }
    // Four in total: chunks named by the killed run are used again, and none is stored under a
    // second name.
    EXPECT_EQ(chunk_files(repo()).size(), 4U);
}

// The four source files give four chunks. Killed while they are pending, the run leaves 4
// temporaries and no index; at the second rename two have their final names and 2 temporaries
// remain; after the index has been written no temporary is left and the snapshot exists.
INSTANTIATE_TEST_SUITE_P(
    Points, KilledRun,
    ::testing::Values(KillPoint{"BeforeTheFirstChunkBatchIsNamed", WriteEvent::chunks_pending, 1, 4, false},
                      KillPoint{"InTheMiddleOfTheRenames", WriteEvent::chunk_named, 2, 2, false},
                      KillPoint{"AfterTheIndexIsWritten", WriteEvent::index_written, 1, 0, true}),
    [](const auto& point) { return std::string(point.param.label); });

// Names that the clean-up removes or keeps in the job folder of job "job".
TEST_F(Durability, LeftoversAreTheJobsOwnTemporariesAndPartialArchivesOnly) {
    const std::string archive =
        archive::snapshot_file_name("job", at(k_first_run), archive::BackupKind::full, archive::Codec::zstd, false);
    const std::string stem = archive::snapshot_stem(archive);  // job-<stamp>
    // The job name "job-2" itself starts with "job-", so comparing prefixes is not enough. The
    // rest of the name has to be a time stamp for the file to belong to "job".
    const std::string other_stem = "job-2" + stem.substr(3);    // job-2-<stamp>
    // Has the form of a chunk id, 64 lowercase hex digits, and belongs in the folder named after
    // its first two.
    const std::string id(64, 'a');
    const std::vector<std::string> removed_names{
        stem + ".tar.zst.partial",
        stem + ".diff.tar.gz.enc.partial",
        stem + ".tar.partial",
        stem + ".tmp",            // index of job-<stamp>.snap
        stem + ".snap.tmp",       // index of job-<stamp>.snap.enc
        stem + ".manifest.tmp",   // sidecar
        stem + ".diff.manifest.tmp",
        "chunks/aa/" + id + ".tmp",
    };
    // Each name misses the pattern in one respect: a finished file, another job, no time stamp, no
    // chunk id, uppercase digits, or a chunk temporary outside its two-digit folder.
    const std::vector<std::string> kept_names{
        archive,
        stem + ".manifest.json",
        stem + ".snap.partial",     // no dedup snapshot is ever written as .partial
        other_stem + ".tar.zst.partial",
        other_stem + ".tmp",
        "job-notastamp.tar.partial",
        "repo.json",
        "repo.tmp",
        "notes.tmp",
        "chunks/aa/" + id,
        "chunks/aa/readme.tmp",
        "chunks/aa/" + std::string(64, 'A') + ".tmp",
        "chunks/" + id + ".tmp",
    };
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < removed_names.size(); ++i) {
        // Each file has a length of its own, from 10 to 17 bytes, 108 in all, so leaving one out
        // or counting one twice changes the sum.
        write_bytes(repo() / removed_names[i], std::string(10 + i, 'r'));
        bytes += 10 + i;
    }
    for (const std::string& name : kept_names) {
        write_bytes(repo() / name, "kept");
    }
    // A folder whose name merely contains a temporary's name; it must not add to the count.
    fs::create_directories(repo() / (stem + ".manifest.tmp.d"));
    fs::create_directories(m_dir.path() / "elsewhere");
    write_bytes(m_dir.path() / "elsewhere" / (id + ".tmp"), "not the store's");
    // The clean-up must not go through a link in the chunk store and delete files elsewhere, even
    // if their names fit.
    fs::create_directory_symlink(m_dir.path() / "elsewhere", repo() / "chunks" / "bb");

    const LeftoversRemoved removed = remove_run_leftovers(repo(), "job");
    EXPECT_EQ(removed.files, removed_names.size());
    EXPECT_EQ(removed.bytes, bytes);
    for (const std::string& name : removed_names) {
        EXPECT_FALSE(fs::exists(repo() / name)) << name;
    }
    for (const std::string& name : kept_names) {
        EXPECT_TRUE(fs::exists(repo() / name)) << name;
    }
    EXPECT_TRUE(fs::exists(m_dir.path() / "elsewhere" / (id + ".tmp")));

    // A second pass finds nothing; a folder that does not exist is nothing to do.
    EXPECT_EQ(remove_run_leftovers(repo(), "job").files, 0U);
    EXPECT_EQ(remove_run_leftovers(m_dir.path() / "missing", "job").files, 0U);
}

}  // namespace
}  // namespace vardok::repo::test
