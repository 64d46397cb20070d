#pragma once
// Worker threads that open the files of a walk ahead of the thread that writes the archive, and
// read and hash the small ones whole, so that the per-file system calls and the hashing of many
// small files overlap each other and the tar framing and compression on the calling thread.
//
// Owned by one create_archive call: the threads start with the first post and are joined by the
// destructor, before the call returns (threads started after the process lowered its priority
// inherit that priority). Only the owning thread posts and takes; results are taken in the order
// of the posts, so the archive and its manifest are those of the one-thread walk.
//
// Memory: each worker has one read buffer of k_archive_read_buffer bytes, and the results not yet
// taken hold at most `budget` bytes of file data together: a file that does not fit beside them is
// only opened, and read on the owner's thread like a large one. At most `window` posts are
// outstanding.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/result.hpp"
#include "platform/file.hpp"

namespace vardok::archive {

// What a worker made of one file.
struct AheadFile {
    // open_regular's result: an error (the file becomes a skipped record), none (a FIFO, socket or
    // device: nothing to store) or the open file with its metadata.
    Result<std::optional<std::pair<platform::File, platform::FileInfo>>> opened =
        std::optional<std::pair<platform::File, platform::FileInfo>>();
    // When the file's size was at most the limit: its data was read here. `data` holds exactly the
    // size's bytes as the archive stores them (a file that ended early completed with zeros, one
    // that grew cut), `changed` and `sha256` (lower-case hexadecimal) are as the sized reader gives
    // them. A read error is kept in `read_error`; the file is then no longer needed.
    bool whole = false;
    std::vector<std::uint8_t> data;
    bool changed = false;
    std::string sha256;
    std::optional<std::string> read_error;
};

class ReadAhead {
  public:
    // `fault`, when set, is called before each read of a file with its path and the bytes read so
    // far (tests make reads fail with it); it runs on the workers.
    using Fault = std::function<Status(const std::filesystem::path&, std::uint64_t)>;

    ReadAhead(unsigned workers, std::size_t whole_limit, std::size_t window, std::size_t budget, Fault fault);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    [[nodiscard]] std::size_t window() const { return m_window; }

    // Whether another post fits the window.
    [[nodiscard]] bool has_room() const { return m_posted - m_taken < m_window; }

    // Whether the window is empty enough to be filled again: posts go in batches of half the
    // window, so that a worker is woken once per batch rather than once per file.
    [[nodiscard]] bool wants_posts() const { return m_posted - m_taken <= m_window / 2; }

    // Queues the opening (and, for a small file, the reading) of `path`, with the final link
    // followed or not, and returns its ticket (counted from 1); the workers see it after the next
    // start(). When the system starts no thread, the work is done when the ticket is taken.
    [[nodiscard]] std::uint64_t post(std::filesystem::path path, bool follow);

    // Lets the workers at the posts made since the last call.
    void start();

    // Waits for the ticket's result and hands it over. Tickets are taken in the order of the posts.
    [[nodiscard]] AheadFile take(std::uint64_t ticket);

  private:
    struct Job {
        std::filesystem::path path;
        bool follow = false;
        std::size_t reserved = 0;  // bytes of the budget its data holds
        bool started = false;
        bool done = false;
        AheadFile result;
    };

    void run();
    void work(Job& job, std::vector<std::uint8_t>& buffer);
    // Takes `size` bytes of the budget when they fit.
    [[nodiscard]] bool reserve(std::size_t size);
    void start_threads();

    const unsigned m_workers;
    const std::size_t m_whole_limit;
    const std::size_t m_window;
    const std::size_t m_budget;
    const Fault m_fault;

    std::mutex m_mutex;
    std::condition_variable m_posted_cv;
    std::condition_variable m_done_cv;
    // Jobs from ticket m_taken + 1 on; unique_ptr so that a worker's reference survives pushes.
    std::deque<std::unique_ptr<Job>> m_jobs;
    std::size_t m_next_job = 0;  // index into m_jobs of the first job no worker has started
    std::uint64_t m_posted = 0;
    std::uint64_t m_taken = 0;
    std::uint64_t m_started = 0;  // posts the workers have been told of
    std::size_t m_held = 0;       // bytes of the budget taken by results not yet handed over
    bool m_stop = false;
    bool m_no_thread = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vardok::archive
