#include "core/archive/read_ahead.hpp"

#include <algorithm>
#include <system_error>

#include "core/archive/archive_entries.hpp"

namespace vardok::archive {

ReadAhead::ReadAhead(unsigned workers, std::size_t whole_limit, std::size_t window, std::size_t budget,
                     Fault fault)
    : m_workers(std::max(workers, 1u)),
      m_whole_limit(whole_limit),
      m_window(std::max<std::size_t>(window, 1)),
      m_budget(budget),
      m_fault(std::move(fault)) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_posted_cv.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void ReadAhead::start_threads() {
    try {
        while (m_threads.size() < m_workers) {
            m_threads.emplace_back([this] { run(); });
        }
    } catch (const std::system_error&) {
        // The system starts no (further) thread: the ones running do the work, and with none the
        // owner does it when it takes each ticket.
        m_no_thread = m_threads.empty();
    }
}

std::uint64_t ReadAhead::post(std::filesystem::path path, bool follow) {
    if (m_threads.empty() && !m_no_thread) {
        start_threads();
    }
    auto job = std::make_unique<Job>();
    job->path = std::move(path);
    job->follow = follow;
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    return ++m_posted;
}

void ReadAhead::start() {
    if (m_started == m_posted) {
        return;
    }
    const std::uint64_t fresh = m_posted - m_started;
    m_started = m_posted;
    if (fresh == 1) {
        m_posted_cv.notify_one();
    } else {
        m_posted_cv.notify_all();
    }
}

AheadFile ReadAhead::take(std::uint64_t ticket) {
    start();  // a post not yet told of must not be waited for
    std::unique_lock lock(m_mutex);
    // Tickets come in order: the wanted job is the first one kept.
    (void)ticket;
    Job& job = *m_jobs.front();
    if (!job.started && (m_no_thread || m_threads.empty())) {
        job.started = true;
        ++m_next_job;
        lock.unlock();
        std::vector<std::uint8_t> buffer(k_archive_read_buffer);
        work(job, buffer);
        lock.lock();
        job.done = true;
    }
    m_done_cv.wait(lock, [&] { return job.done; });
    // The caller writes the data out and drops it before it takes the next ticket.
    m_held -= job.reserved;
    AheadFile result = std::move(job.result);
    m_jobs.pop_front();
    --m_next_job;
    ++m_taken;
    return result;
}

void ReadAhead::run() {
    std::vector<std::uint8_t> buffer;
    std::unique_lock lock(m_mutex);
    while (true) {
        m_posted_cv.wait(lock, [&] { return m_stop || m_next_job < m_jobs.size(); });
        if (m_stop) {
            return;  // the owner takes nothing more: what is left is dropped with the jobs
        }
        Job& job = *m_jobs[m_next_job++];
        job.started = true;
        lock.unlock();
        if (buffer.empty()) {
            buffer.resize(k_archive_read_buffer);
        }
        work(job, buffer);
        lock.lock();
        job.done = true;
        m_done_cv.notify_all();
    }
}

bool ReadAhead::reserve(std::size_t size) {
    const std::lock_guard lock(m_mutex);
    if (m_held + size > m_budget) {
        return false;
    }
    m_held += size;
    return true;
}

void ReadAhead::work(Job& job, std::vector<std::uint8_t>& buffer) {
    AheadFile& out = job.result;
    out.opened = platform::File::open_regular(job.path, job.follow);
    if (!out.opened || !*out.opened) {
        return;
    }
    auto& [file, info] = **out.opened;
    if (info.size > m_whole_limit || !reserve(static_cast<std::size_t>(info.size))) {
        return;  // read on the owner's thread, as a large file
    }
    job.reserved = static_cast<std::size_t>(info.size);
    out.whole = true;
    SizedHashingReader reader(file, info.size, nullptr, buffer);
    if (m_fault) {
        reader.set_read_fault([&](std::uint64_t done) { return m_fault(job.path, done); });
    }
    out.data.reserve(static_cast<std::size_t>(info.size));
    while (true) {
        auto piece = reader.next_piece(static_cast<std::size_t>(info.size));
        if (!piece) {
            out.read_error = std::move(piece).error();
            break;
        }
        if (piece->empty()) {
            out.changed = reader.changed();
            out.sha256 = reader.hex_digest();
            break;
        }
        out.data.insert(out.data.end(), piece->begin(), piece->end());
    }
    file = platform::File();  // the data is here: let the handle go at once
}

}  // namespace vardok::archive
