#pragma once
// The run queue: an unbounded first-in first-out channel of job names from the management
// interface's connection threads (any number of sending ends) to the service loop (the one
// receiving end). Sending never blocks; it fails only once the receiving end is gone.
//
// Thread-safe: every operation takes the channel's one mutex for a moment.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vardok::api {

namespace detail {
struct RunQueueChannel {
    std::mutex mutex;
    std::deque<std::string> names;
    bool receiver_alive = true;
};
}  // namespace detail

// A sending end. Copies are further sending ends of the same channel.
class RunQueueSender {
  public:
    RunQueueSender() = default;

    // Appends `name` behind the names already waiting. False when the receiving end is gone (or
    // this sender was default-built), in which case nothing is queued.
    bool send(std::string name) const {
        if (!m_channel) {
            return false;
        }
        const std::lock_guard lock(m_channel->mutex);
        if (!m_channel->receiver_alive) {
            return false;
        }
        m_channel->names.push_back(std::move(name));
        return true;
    }

  private:
    friend class RunQueue;
    explicit RunQueueSender(std::shared_ptr<detail::RunQueueChannel> channel)
        : m_channel(std::move(channel)) {}

    std::shared_ptr<detail::RunQueueChannel> m_channel;
};

// The receiving end, which creates the channel. Move-only; dropping it makes every send fail.
class RunQueue {
  public:
    RunQueue() : m_channel(std::make_shared<detail::RunQueueChannel>()) {}
    ~RunQueue() {
        if (m_channel) {
            const std::lock_guard lock(m_channel->mutex);
            m_channel->receiver_alive = false;
            m_channel->names.clear();
        }
    }
    RunQueue(RunQueue&&) noexcept = default;
    RunQueue& operator=(RunQueue&&) = delete;
    RunQueue(const RunQueue&) = delete;
    RunQueue& operator=(const RunQueue&) = delete;

    [[nodiscard]] RunQueueSender sender() const { return RunQueueSender(m_channel); }

    // The oldest waiting name, taken out; none when nothing waits. Never waits itself.
    [[nodiscard]] std::optional<std::string> try_receive() {
        const std::lock_guard lock(m_channel->mutex);
        if (m_channel->names.empty()) {
            return std::nullopt;
        }
        std::string name = std::move(m_channel->names.front());
        m_channel->names.pop_front();
        return name;
    }

  private:
    std::shared_ptr<detail::RunQueueChannel> m_channel;
};

}  // namespace vardok::api
