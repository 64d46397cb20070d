/*
 * Hands hash updates to one worker through a queue guarded by a mutex. Tickets are running counts:
 * with one worker taking updates in order, comparing the applied count with a ticket tells whether
 * it is done.
 */
#include "core/archive/hash_ahead.hpp"

#include <system_error>

namespace vardok::archive {

HashAhead::~HashAhead() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        // Updates still queued are dropped, so wait() must come first for any digest that is
        // needed.
        m_stop = true;
    }
    m_posted.notify_one();
    m_thread.join();
}

std::uint64_t HashAhead::post(crypto::Sha256& digest, std::span<const std::uint8_t> data) {
    if (!m_thread.joinable() && !m_no_thread) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            m_no_thread = true;  // the system starts no thread: hash here, at once
        }
    }
    if (m_no_thread) {
        digest.update(data);
        return 0;
    }
    const std::lock_guard lock(m_mutex);
    m_queue.push_back(Update{.digest = &digest, .data = data});
    // The flag changes under the mutex, so skipping the signal to a busy worker loses nothing: it
    // checks the queue again before sleeping.
    if (m_idle) {
        m_posted.notify_one();
    }
    return ++m_last_posted;
}

void HashAhead::wait(std::uint64_t ticket) {
    std::unique_lock lock(m_mutex);
    m_waiting = true;
    m_applied.wait(lock, [&] { return m_last_applied >= ticket; });
    m_waiting = false;
}

void HashAhead::run() {
    std::unique_lock lock(m_mutex);
    while (true) {
        while (!m_stop && m_queue.empty()) {
            m_idle = true;
            m_posted.wait(lock);
            m_idle = false;
        }
        if (m_stop) {
            return;  // the owner has waited for every update it needs
        }
        const Update update = m_queue.front();
        m_queue.pop_front();
        // Hashing runs unlocked so that the owner can keep posting.
        lock.unlock();
        update.digest->update(update.data);
        lock.lock();
        ++m_last_applied;
        if (m_waiting) {
            m_applied.notify_one();
        }
    }
}

}  // namespace vardok::archive
