/*
 * Splits a byte stream between two buffers of equal capacity: write() fills one while a worker
 * thread writes the other to the file. hand_over() swaps them under the mutex once m_busy is
 * false; setting m_busy then gives m_handed and the file to the worker. An error of the worker
 * stays in m_error and comes back from a later hand_over() or drain(), both of which finish() runs
 * before it finishes the file.
 */
#include "core/archive/write_behind.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace vardok::archive {

// The capacity is at least 1: with 0, write() would find no room and loop forever.
WriteBehindFile::WriteBehindFile(std::unique_ptr<util::Writer> file, std::size_t capacity)
    : m_file(std::move(file)), m_capacity(std::max<std::size_t>(capacity, 1)) {
    m_filling.reserve(m_capacity);
}

// A buffer already handed over is still written, as run() looks at m_busy before it stops; bytes
// left in m_filling without finish() are dropped.
WriteBehindFile::~WriteBehindFile() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void WriteBehindFile::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_cv.wait(lock, [&] { return m_stop || m_busy; });
        if (m_busy) {
            lock.unlock();
            // Only the worker touches the file while a buffer is handed over.
            Status done = m_file->write(m_handed);
            lock.lock();
            if (!done && !m_error) {
                m_error = std::move(done).error();
            }
            m_handed.clear();
            m_busy = false;
            m_cv.notify_all();
            continue;
        }
        return;  // stopped with nothing handed over
    }
}

Status WriteBehindFile::drain() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return !m_busy; });
    if (m_error) {
        return fail(*m_error);
    }
    return ok();
}

Status WriteBehindFile::hand_over() {
    if (m_filling.empty()) {
        return drain();
    }
    if (!m_thread.joinable() && !m_no_thread) {
        try {
            // With the full capacity reserved in both buffers, later swaps exchange storage
            // without allocating.
            m_handed.reserve(m_capacity);
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_no_thread = true;  // the system starts no thread: write here
        }
    }
    if (m_no_thread) {
        Status done = m_file->write(m_filling);
        m_filling.clear();
        return done;
    }
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return !m_busy; });
        if (m_error) {
            return fail(*m_error);
        }
        std::swap(m_filling, m_handed);
        m_busy = true;
    }
    m_cv.notify_all();
    m_filling.clear();
    return ok();
}

// With a capacity of 4, 10 bytes make two full buffers to hand over and leave 2 in m_filling.
Status WriteBehindFile::write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const std::size_t room = m_capacity - m_filling.size();
        const std::size_t n = std::min(room, data.size());
        m_filling.insert(m_filling.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        data = data.subspan(n);
        if (m_filling.size() == m_capacity) {
            VARDOK_TRY(hand_over());
        }
    }
    return ok();
}

Status WriteBehindFile::finish() {
    VARDOK_TRY(hand_over());
    VARDOK_TRY(drain());
    return m_file->finish();
}

}  // namespace vardok::archive
