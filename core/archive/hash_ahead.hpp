#pragma once
// A worker thread that applies SHA-256 updates in the order they are posted, so that hashing a
// large file overlaps reading it and writing it into the compressed archive stream.
//
// Owned by one create_archive call: the thread starts with the first post and is joined by the
// destructor, before the call returns. Only the owning thread posts and waits.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>

#include "core/crypto/digest.hpp"

namespace vardok::archive {

class HashAhead {
  public:
    HashAhead() = default;
    ~HashAhead();
    HashAhead(const HashAhead&) = delete;
    HashAhead& operator=(const HashAhead&) = delete;

    // Queues digest.update(data) and returns its ticket (counted from 1). `digest` and the bytes of
    // `data` must stay valid and unchanged until wait() for that ticket has returned. When the
    // system cannot start the thread, the update is applied at once and the ticket is 0.
    [[nodiscard]] std::uint64_t post(crypto::Sha256& digest, std::span<const std::uint8_t> data);

    // Returns once the update of `ticket` and every one before it are applied (at once for 0).
    void wait(std::uint64_t ticket);

  private:
    struct Update {
        crypto::Sha256* digest;
        std::span<const std::uint8_t> data;
    };

    void run();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::condition_variable m_applied;
    std::deque<Update> m_queue;
    std::uint64_t m_last_posted = 0;
    std::uint64_t m_last_applied = 0;
    bool m_stop = false;
    bool m_idle = false;       // the worker waits for a post
    bool m_waiting = false;    // the owner waits for an update
    bool m_no_thread = false;  // the thread could not be started: post() hashes at once
    std::thread m_thread;
};

}  // namespace vardok::archive
