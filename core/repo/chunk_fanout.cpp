#include "core/repo/chunk_fanout.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/crypto/digest.hpp"

namespace vardok::repo {

namespace {

// One file being hashed: the chunks read and waiting for their turn, and the hash so far.
struct ActiveFile {
    std::size_t next = 0;                                // the next step of the file to hash
    std::unordered_map<std::size_t, ChunkRead> parked;   // by step number within the file
    bool busy = false;                                   // a worker is hashing into it
    std::optional<crypto::Sha256> hasher;
    FileHash hash;
};

class FileHasher {
  public:
    FileHasher(const Repo& repo, std::span<const IndexFile* const> files, unsigned workers)
        : m_repo(repo), m_files(files), m_steps(chunk_steps(files)), m_window(std::size_t{2} * workers),
          m_done() {}

    void run(unsigned workers, const std::function<bool(std::size_t, FileHash&&)>& judge) {
        std::vector<std::thread> threads;
        threads.reserve(workers);
        for (unsigned k = 0; k < workers; ++k) {
            try {
                threads.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        if (threads.empty()) {
            // No thread could be started: the calling thread does the work, then judges.
            m_single = true;
            work();
        }
        for (std::size_t i = 0; i < m_files.size(); ++i) {
            FileHash hash;
            {
                std::unique_lock lock(m_mutex);
                m_file_done.wait(lock, [&] { return m_done.contains(i); });
                const auto found = m_done.find(i);
                hash = std::move(found->second);
                m_done.erase(found);
            }
            if (!judge(i, std::move(hash))) {
                break;
            }
        }
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_work_ready.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

  private:
    void work() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_work_ready.wait(lock, [&] {
                return m_stop || m_next >= m_steps.size() || m_single || m_in_flight < m_window;
            });
            if (m_stop || m_next >= m_steps.size()) {
                return;
            }
            const std::size_t index = m_next++;
            const ChunkStep& step = m_steps[index];
            ++m_in_flight;
            ActiveFile& file = m_active[step.file];
            const bool skip = file.hash.error.has_value();  // a chunk after the file's failure
            lock.unlock();
            ChunkRead read;
            if (step.has_chunk() && !skip) {
                read.data = read_chunk(m_repo, m_files[step.file]->chunks[step.chunk], &read.failure);
            }
            lock.lock();
            ActiveFile& same = m_active[step.file];
            same.parked.emplace(step.has_chunk() ? step.chunk : 0, std::move(read));
            if (!same.busy) {
                hash_in_line(step.file, same, lock);
            }
        }
    }

    // Hashes the parked chunks of `file` that are next in line; called and returning with `lock`
    // held, which it drops while hashing. The file's entry may be erased on return.
    void hash_in_line(std::size_t index, ActiveFile& file, std::unique_lock<std::mutex>& lock) {
        file.busy = true;
        const std::size_t steps = std::max<std::size_t>(m_files[index]->chunks.size(), 1);
        while (true) {
            const auto found = file.parked.find(file.next);
            if (found == file.parked.end()) {
                break;
            }
            ChunkRead read = std::move(found->second);
            file.parked.erase(found);
            const bool has_chunk = !m_files[index]->chunks.empty();
            // Only this worker changes the file's hash while it is busy; its error is set under the
            // lock, since other workers look at it to pass over the file's later chunks.
            const bool failed_before = file.hash.error.has_value();
            lock.unlock();
            std::optional<std::string> error;
            if (has_chunk && !failed_before) {
                if (!read.data) {
                    error = std::move(read.data).error();
                } else {
                    if (!file.hasher) {
                        file.hasher.emplace();
                    }
                    file.hasher->update(*read.data);
                    file.hash.size += read.data->size();
                }
            }
            const ChunkFailure failure = read.failure;
            read = ChunkRead{};  // the chunk's memory goes before the lock is taken again
            if (file.next + 1 == steps && !failed_before && !error) {
                if (!file.hasher) {
                    file.hasher.emplace();
                }
                file.hash.sha256 = crypto::hex_lower(file.hasher->finish());
            }
            lock.lock();
            if (error) {
                file.hash.error = std::move(error);
                file.hash.failure = failure;
            }
            ++file.next;
            --m_in_flight;
            m_work_ready.notify_one();
            if (file.next == steps) {
                m_done[index] = std::move(file.hash);
                m_active.erase(index);
                m_file_done.notify_one();
                return;
            }
        }
        file.busy = false;
    }

    const Repo& m_repo;
    std::span<const IndexFile* const> m_files;
    const std::vector<ChunkStep> m_steps;
    const std::size_t m_window;

    std::mutex m_mutex;
    std::condition_variable m_work_ready;  // workers wait here for room in the window
    std::condition_variable m_file_done;   // the calling thread waits here for the next file
    std::size_t m_next = 0;                // the next step to read
    std::size_t m_in_flight = 0;           // steps read or being read and not hashed yet
    std::unordered_map<std::size_t, ActiveFile> m_active;
    std::unordered_map<std::size_t, FileHash> m_done;  // hashed files the calling thread has not judged
    bool m_stop = false;
    bool m_single = false;  // the calling thread works alone, without a window
};

}  // namespace

void hash_files_in_order(const Repo& repo, std::span<const IndexFile* const> files, unsigned workers,
                         const std::function<bool(std::size_t, FileHash&&)>& judge) {
    FileHasher hasher(repo, files, std::max(workers, 1U));
    hasher.run(std::max(workers, 1U), judge);
}

}  // namespace vardok::repo
