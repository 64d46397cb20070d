/*
 * TCP over IPv4 and IPv6 on blocking sockets, with time limits where the caller asks for them.
 * Text becomes addresses in resolve_host_port, and an address then goes to Socket::connect or
 * Listener::bind, whose accept yields further Sockets. Socket and Listener each own one handle,
 * with -1 meaning none, and hand it on only by moving. Deadlines are kept by polling before the
 * call that could block, and calls interrupted by a signal are mostly repeated.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/error.hpp"

namespace vardok::platform {

namespace {

// Fills `storage` for the address's family and returns the length that connect and bind must be
// given for it. The address bytes are already in network order and are copied as they are; only
// the port needs converting.
socklen_t to_sockaddr(const SocketAddress& address, sockaddr_storage& storage) {
    std::memset(&storage, 0, sizeof storage);
    if (address.ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(address.port);
        in6->sin6_scope_id = address.scope_id;
        std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
        return sizeof(sockaddr_in6);
    }
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
    return sizeof(sockaddr_in);
}

// The reverse of to_sockaddr; none for a family other than IPv4 and IPv6.
std::optional<SocketAddress> from_sockaddr(const sockaddr* raw) {
    SocketAddress address;
    if (raw->sa_family == AF_INET) {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(raw);
        address.port = ntohs(in4->sin_port);
        std::memcpy(address.bytes.data(), &in4->sin_addr, 4);
        return address;
    }
    if (raw->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(raw);
        address.ipv6 = true;
        address.port = ntohs(in6->sin6_port);
        address.scope_id = in6->sin6_scope_id;
        std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
        return address;
    }
    return std::nullopt;
}

// Accepts digits only, so signs and spaces are refused. Five digits give at most 99999, which
// cannot overflow 32 bits; the range check then refuses 65536 and above, while "00080" passes as
// 80.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Status set_timeout(int handle, int option, std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // The remainder in milliseconds becomes microseconds: 1500 ms gives tv_sec 1 and tv_usec
    // 500000. The system takes a value of zero as no time limit.
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(handle, SOL_SOCKET, option, &value, sizeof value) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

// Milliseconds left until `deadline`, rounded up, at least 0.
int millis_until(SteadyTime deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounded down, the last 0.4 ms would become a poll of 0 and end the wait early. The clamp
    // keeps the narrowing to poll's int from overflowing.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(ms);
}

// Waits until `handle` is ready for `events`, at most until `deadline`. False on time-out.
Result<bool> wait_ready(int handle, short events, SteadyTime deadline) {
    for (;;) {
        pollfd entry{handle, events, 0};
        // The time left is worked out anew on each pass, so repeated signals cannot stretch the
        // wait beyond the deadline.
        const int ready = ::poll(&entry, 1, millis_until(deadline));
        // poll also reports errors and hang-ups here, so true means that the next call has
        // something to report, not that it will succeed.
        if (ready > 0) {
            return true;
        }
        if (ready == 0) {
            return false;
        }
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
}

}  // namespace

// For IPv4 the whole 127.x.x.x block counts; for IPv6 only ::1, fifteen zero bytes followed by a
// 1.
bool SocketAddress::is_loopback() const {
    if (!ipv6) {
        return bytes[0] == 127;
    }
    for (std::size_t i = 0; i < 15; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return bytes[15] == 1;
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
    // The brackets separate the colons of an IPv6 address from the one before the port, as in
    // [::1]:8080. The scope id is not part of the text.
    std::string out = ipv6 ? "[" + std::string(text) + "]" : std::string(text);
    out += ':';
    out += std::to_string(port);
    return out;
}

Result<std::vector<SocketAddress>> resolve_host_port(std::string_view text) {
    std::string host;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string_view::npos) {
            return fail("invalid socket address");
        }
        // In "[::1]:80" the "]:" is found at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
    } else {
        // The last colon separates the port: "localhost:443" splits at 9.
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return fail("invalid socket address");
        }
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    const auto port = parse_port(port_text);
    if (!port) {
        return fail("invalid port value");
    }
    // c_str() ends at the first NUL for getaddrinfo, so a host with one inside would be looked up
    // as a shorter, different name.
    if (host.find('\0') != std::string::npos) {
        return fail("invalid socket address");
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the lookup would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means that the real cause is in errno.
        if (rc == EAI_SYSTEM) {
            return fail(last_os_error_text());
        }
        return fail(std::string("failed to look up address information: ") + ::gai_strerror(rc));
    }
    std::vector<SocketAddress> out;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (auto address = from_sockaddr(entry->ai_addr)) {
            // The lookup was given no service, so its entries carry no port and the parsed one is
            // put into each.
            address->port = *port;
            out.push_back(*address);
        }
    }
    ::freeaddrinfo(found);
    return out;
}

Socket::~Socket() {
    close();
}

// The source is left with -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this test a self-move would close the handle it is meant to keep.
    if (this != &other) {
        close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void Socket::close() noexcept {
    if (m_handle >= 0) {
        ::close(m_handle);
        // Makes a second close, such as the destructor's after an explicit one, do nothing.
        m_handle = -1;
    }
}

// The socket starts non-blocking so that `timeout` can limit the handshake, which a blocking
// connect would leave to the system. Early returns close it through the Socket's destructor.
Result<Socket> Socket::connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    sockaddr_storage storage{};
    const socklen_t length = to_sockaddr(address, storage);
    Socket socket(::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open()) {
        return fail(last_os_error_text());
    }
    if (::connect(socket.m_handle, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        if (errno != EINPROGRESS) {
            return fail(last_os_error_text());
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto ready_got = wait_ready(socket.m_handle, POLLOUT, deadline);
        if (!ready_got) {
            return fail(std::move(ready_got).error());
        }
        const bool ready = std::move(*ready_got);
        if (!ready) {
            return fail(os_error_text(ETIMEDOUT));
        }
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded or,
        // for example, was refused.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.m_handle, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return fail(last_os_error_text());
        }
        if (error != 0) {
            return fail(os_error_text(error));
        }
    }
    // Back to blocking: write_all, and read without a deadline, count on calls that wait and would
    // report EAGAIN as a failure.
    const int flags = ::fcntl(socket.m_handle, F_GETFL);
    if (flags < 0 || ::fcntl(socket.m_handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(last_os_error_text());
    }
    return socket;
}

Status Socket::set_receive_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(m_handle, SO_RCVTIMEO, timeout);
}

Status Socket::set_send_timeout(std::chrono::milliseconds timeout) {
    return set_timeout(m_handle, SO_SNDTIMEO, timeout);
}

// Returns as soon as some bytes are there, perhaps fewer than `out` holds; 0 for a non-empty `out`
// means that the peer has finished sending. Without a deadline only the receive timeout limits the
// wait.
Result<std::size_t> Socket::read(std::span<std::uint8_t> out, std::optional<SteadyTime> deadline) {
    for (;;) {
        if (deadline) {
            auto ready_got = wait_ready(m_handle, POLLIN, *deadline);
            if (!ready_got) {
                return fail(std::move(ready_got).error());
            }
            const bool ready = std::move(*ready_got);
            if (!ready) {
                return fail(os_error_text(ETIMEDOUT));
            }
        }
        const ssize_t got = ::recv(m_handle, out.data(), out.size(), 0);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
}

// send may take only part of the data, so the loop goes on from `done`. After a failure some of
// the data may already have been sent, and the caller is not told how much.
Status Socket::write_all(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        const ssize_t sent = ::send(m_handle, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_os_error_text());
        }
        done += static_cast<std::size_t>(sent);
    }
    return ok();
}

// Tells the peer that no more data will come, while read still works for its answer.
void Socket::shutdown_write() noexcept {
    if (m_handle >= 0) {
        ::shutdown(m_handle, SHUT_WR);
    }
}

Result<SocketAddress> Socket::peer_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getpeername(m_handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return fail(last_os_error_text());
    }
    auto address = from_sockaddr(reinterpret_cast<const sockaddr*>(&storage));
    if (!address) {
        return fail(os_error_text(EAFNOSUPPORT));
    }
    return *address;
}

Listener::~Listener() {
    if (m_handle >= 0) {
        ::close(m_handle);
    }
}

Listener::Listener(Listener&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        if (m_handle >= 0) {
            ::close(m_handle);
        }
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

Result<Listener> Listener::bind(const SocketAddress& address, int backlog) {
    sockaddr_storage storage{};
    const socklen_t length = to_sockaddr(address, storage);
    // Owned from the start, so a failing step below closes it on return, after the error text has
    // been taken.
    Listener listener(::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.m_handle < 0) {
        return fail(last_os_error_text());
    }
    // Has to be set before bind. It lets a restarted program take its port again while old
    // connections still linger in TIME_WAIT.
    const int on = 1;
    if (::setsockopt(listener.m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return fail(last_os_error_text());
    }
    if (::bind(listener.m_handle, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
        return fail(last_os_error_text());
    }
    if (::listen(listener.m_handle, backlog) != 0) {
        return fail(last_os_error_text());
    }
    return listener;
}

// After a bind to port 0 this gives the port that the system chose.
Result<SocketAddress> Listener::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (::getsockname(m_handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return fail(last_os_error_text());
    }
    auto address = from_sockaddr(reinterpret_cast<const sockaddr*>(&storage));
    if (!address) {
        return fail(os_error_text(EAFNOSUPPORT));
    }
    return *address;
}

Result<std::pair<Socket, std::optional<SocketAddress>>> Listener::accept() {
    for (;;) {
        sockaddr_storage storage{};
        // accept4 overwrites the length with the size it used, so it is reset on each pass.
        socklen_t length = sizeof storage;
        const int handle = ::accept4(m_handle, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
        if (handle >= 0) {
            // A peer address of another family gives none, but the connection is still handed
            // over.
            return std::pair{Socket(handle), from_sockaddr(reinterpret_cast<const sockaddr*>(&storage))};
        }
        if (errno != EINTR) {
            return fail(last_os_error_text());
        }
    }
}

}  // namespace vardok::platform
