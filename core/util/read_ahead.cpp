/*
 * Passes a stream on as blocks through the queue m_ready. With a thread, run calls fill until the
 * stream closes, read takes blocks from the front, and emptied buffers return through m_spare.
 * Without one, read calls fill itself when the queue is empty. The current block, its offset and
 * m_closed are touched on the caller's side alone, so they need no lock.
 */
#include "core/util/read_ahead.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

namespace vardok::util {

ReadAheadReader::ReadAheadReader(std::unique_ptr<Reader> inner, bool thread) : m_inner(std::move(inner)) {
    if (!thread) {
        return;
    }
    try {
        m_thread = std::thread([this] { run(); });
        m_threaded = true;
    } catch (const std::system_error&) {
        m_threaded = false;  // the reader's thread reads the blocks
    }
}

ReadAheadReader::~ReadAheadReader() {
    if (m_threaded) {
        {
            // Setting the flag under the mutex keeps the wake-up from falling between the thread's
            // check and its wait. A read already running below is finished before the join
            // returns.
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_freed.notify_all();
        m_thread.join();
    }
}

bool ReadAheadReader::fill(std::vector<std::uint8_t> buffer, std::deque<Block>& out) {
    buffer.resize(k_read_ahead_block);
    // The same reads whatever happens around them: the block's rest, until it is full.
    Block last;
    std::size_t used = 0;
    while (used < buffer.size()) {
        auto got = m_inner->read(std::span(buffer).subspan(used));
        if (!got) {
            last.error = std::move(got).error();
            break;
        }
        if (*got == 0) {
            last.end = true;
            break;
        }
        used += *got;
    }
    buffer.resize(used);
    // Bytes read before an end or error go out first as a block of their own: 300 KiB gives blocks
    // of 256 and 44 KiB, then the closing one.
    if (used > 0) {
        out.push_back(Block{std::move(buffer), false, std::nullopt});
    }
    const bool closed = last.end || last.error;
    if (closed) {
        out.push_back(std::move(last));
    }
    return closed;
}

void ReadAheadReader::run() {
    while (true) {
        std::vector<std::uint8_t> buffer;
        {
            std::unique_lock lock(m_mutex);
            // One fill can add a data block and the closing block, so a queue of 15 may grow to
            // 17.
            m_freed.wait(lock, [this] { return m_stop || m_ready.size() < k_read_ahead_blocks; });
            if (m_stop) {
                return;
            }
            if (!m_spare.empty()) {
                buffer = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
        // Filled without the lock, so the reader can take ready blocks during a slow read.
        std::deque<Block> filled;
        const bool closed = fill(std::move(buffer), filled);
        {
            const std::lock_guard lock(m_mutex);
            std::move(filled.begin(), filled.end(), std::back_inserter(m_ready));
        }
        m_filled.notify_one();
        if (closed) {
            return;
        }
    }
}

Result<std::size_t> ReadAheadReader::read(std::span<std::uint8_t> out) {
    // Once closed, no further block arrives, so waiting for one would hang.
    if (out.empty() || m_closed) {
        return std::size_t{0};
    }
    if (m_offset == m_current.data.size()) {
        if (m_threaded) {
            std::unique_lock lock(m_mutex);
            if (!m_current.data.empty()) {
                m_spare.push_back(std::move(m_current.data));
            }
            m_filled.wait(lock, [this] { return !m_ready.empty(); });
            m_current = std::move(m_ready.front());
            m_ready.pop_front();
            lock.unlock();
            m_freed.notify_one();
        } else {
            // The closing block may still be queued from the last fill; filling again would read
            // past the end.
            if (m_ready.empty()) {
                (void)fill(std::move(m_current.data), m_ready);
            }
            m_current = std::move(m_ready.front());
            m_ready.pop_front();
        }
        m_offset = 0;
        if (m_current.error) {
            m_closed = true;
            return fail(std::move(*m_current.error));
        }
        if (m_current.end) {
            m_closed = true;
            return std::size_t{0};
        }
    }
    // A call stays within one block and may return less than asked; data blocks are not empty, so
    // 0 still means the end.
    const std::size_t count = std::min(out.size(), m_current.data.size() - m_offset);
    std::memcpy(out.data(), m_current.data.data() + m_offset, count);
    m_offset += count;
    return count;
}

}  // namespace vardok::util
