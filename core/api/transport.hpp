#pragma once
// The byte stream one management-interface exchange runs over: a plain TCP connection or a TLS
// connection on top of one. One thread uses a transport at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/util/result.hpp"
#include "platform/socket.hpp"

namespace vardok::api {

class Transport {
  public:
    virtual ~Transport() = default;

    // Reads up to out.size() bytes; 0 means the other end has closed the stream. Errors are texts
    // ready to show.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;

    // Writes all of `data`.
    [[nodiscard]] virtual Status write_all(std::span<const std::uint8_t> data) = 0;
};

// A connected socket read with an optional deadline that bounds every read (and so the sum of
// them): no read waits past it.
class SocketTransport final : public Transport {
  public:
    explicit SocketTransport(platform::Socket& socket) : m_socket(socket) {}

    void set_deadline(std::optional<platform::SteadyTime> deadline) { m_deadline = deadline; }

    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override {
        return m_socket.read(out, m_deadline);
    }
    [[nodiscard]] Status write_all(std::span<const std::uint8_t> data) override {
        return m_socket.write_all(data);
    }

  private:
    platform::Socket& m_socket;
    std::optional<platform::SteadyTime> m_deadline;
};

}  // namespace vardok::api
