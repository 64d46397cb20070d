#pragma once
// TCP sockets: name resolution, listeners, connections with time-outs and deadlines.
//
// Error texts are the system's own (os_error_text: text and " (os error N)"), or the resolver's
// message for a name that cannot be resolved. Every socket is close-on-exec, so the children a job
// starts never inherit a connection; writes never raise SIGPIPE.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace vardok::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

// An IPv4 or IPv6 address with a port.
struct SocketAddress {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4, network order
    std::uint16_t port = 0;
    std::uint32_t scope_id = 0;  // IPv6 only

    // IPv4 127.x.x.x, or exactly the IPv6 address ::1 (an IPv4 address in IPv6 form does not
    // count).
    [[nodiscard]] bool is_loopback() const;

    // "127.0.0.1:7631", "[::1]:7631".
    [[nodiscard]] std::string to_string() const;
};

// Resolves "host:port" (a literal IPv4 address, an IPv6 address in brackets, or a name that the
// system resolver turns into addresses, in the resolver's order). The port is the part after the
// last ":" and must be a number 0 to 65535. Failure: "invalid socket address" (no ":"), "invalid
// port value", or the resolver's message. An empty list is possible.
[[nodiscard]] Result<std::vector<SocketAddress>> resolve_host_port(std::string_view text);

// One connected TCP socket. Move-only; closed when destroyed. Reading and writing may happen on
// different threads, but two readers (or two writers) must not run at once.
class Socket {
  public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Connects with a time-out for the connection to be set up (a time-out is the system's
    // "timed out" text).
    [[nodiscard]] static Result<Socket> connect(const SocketAddress& address,
                                                std::chrono::milliseconds timeout);

    [[nodiscard]] bool is_open() const { return m_handle >= 0; }

    // Time-outs of each single receive and send (SO_RCVTIMEO, SO_SNDTIMEO).
    [[nodiscard]] Status set_receive_timeout(std::chrono::milliseconds timeout);
    [[nodiscard]] Status set_send_timeout(std::chrono::milliseconds timeout);

    // Reads up to out.size() bytes; 0 means the peer closed its side. Waits at most until
    // `deadline` when one is given (then fails with the system's "timed out" text), and at most the
    // receive time-out for the data itself. Interrupted reads are repeated.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out,
                                           std::optional<SteadyTime> deadline = std::nullopt);

    // Writes all of `data`; each send waits at most the send time-out.
    [[nodiscard]] Status write_all(std::span<const std::uint8_t> data);

    // Ends the sending direction: the peer reads the end of the stream; reading goes on.
    void shutdown_write() noexcept;

    // The address of the other end.
    [[nodiscard]] Result<SocketAddress> peer_address() const;

    // Closes the socket now (also done by the destructor).
    void close() noexcept;

  private:
    friend class Listener;
    explicit Socket(int handle) : m_handle(handle) {}

    int m_handle = -1;
};

// A listening TCP socket. Move-only; closed when destroyed.
class Listener {
  public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // A socket of the address's family, bound to it (address reuse on, so a restarted service can
    // bind at once) and listening with `backlog` pending connections.
    [[nodiscard]] static Result<Listener> bind(const SocketAddress& address, int backlog);

    // The address the listener is bound to (with the actual port when port 0 was asked for).
    [[nodiscard]] Result<SocketAddress> local_address() const;

    // Waits for the next connection. The peer's address is none when it is neither IPv4 nor IPv6.
    [[nodiscard]] Result<std::pair<Socket, std::optional<SocketAddress>>> accept();

  private:
    explicit Listener(int handle) : m_handle(handle) {}

    int m_handle = -1;
};

}  // namespace vardok::platform
