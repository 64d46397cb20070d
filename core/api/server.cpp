#include "core/api/server.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/api/tls.hpp"
#include "core/i18n/catalogue.hpp"

namespace vardok::api {

namespace {

// The connection threads of one acceptor, each counted from its start until it has ended. A place
// is held as long as its thread exists, not only while it serves: a thread that has answered still
// has its context to release and its own end to run, and under a steady stream of short requests
// such ending threads would pile up beyond any limit if their places were given back earlier. So
// each thread, once it has served, hands itself to a reaper thread, which joins it (waits for its
// end) and only then frees its place.
//
// Lives as long as the acceptor, that is, as long as the process: it is never destroyed.
class ConnectionThreads {
  public:
    // Threads started and not yet ended.
    [[nodiscard]] std::size_t size() const { return m_count.load(); }

    // Starts `serve` on a thread of its own. Throws std::system_error when the system starts no
    // thread (then nothing is counted).
    template <class Serve>
    void start(Serve serve) {
        if (!m_reaper.joinable()) {
            m_reaper = std::thread([this] { reap(); });
        }
        auto slot = std::make_shared<Slot>();
        m_count.fetch_add(1);
        try {
            std::thread thread([this, slot, serve = std::move(serve)]() mutable {
                serve();
                served(*slot);
            });
            const std::lock_guard lock(m_mutex);
            slot->thread = std::move(thread);
            if (slot->served) {
                hand_over(*slot);  // it served before it was put in its slot
            }
        } catch (const std::system_error&) {
            m_count.fetch_sub(1);
            throw;
        }
    }

  private:
    struct Slot {
        std::thread thread;  // under m_mutex
        bool served = false;
    };

    // Called by a connection thread once it has served.
    void served(Slot& slot) {
        const std::lock_guard lock(m_mutex);
        slot.served = true;
        if (slot.thread.joinable()) {
            hand_over(slot);
        }
    }

    // Under m_mutex.
    void hand_over(Slot& slot) {
        m_ending.push_back(std::move(slot.thread));
        m_ending_signal.notify_one();
    }

    // Joins the threads that have served, in the order they were handed over, all that have
    // gathered at a time; each place is free once its thread has ended.
    [[noreturn]] void reap() {
        std::vector<std::thread> ending;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_ending_signal.wait(lock, [this] { return !m_ending.empty(); });
                ending.swap(m_ending);
            }
            for (std::thread& thread : ending) {
                thread.join();
                m_count.fetch_sub(1);
            }
            ending.clear();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ending_signal;
    std::vector<std::thread> m_ending;  // under m_mutex: served, to be joined
    std::atomic<std::size_t> m_count{0};
    std::thread m_reaper;  // the acceptor's alone
};

void write_reply(Transport& stream, const ApiReply& reply) {
    const std::string text = format_api_response(reply.code, reply.body);
    (void)stream.write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Serves one request over `stream`; no reply when the request could not be read.
void serve(const ApiContext& context, Transport& stream) {
    const auto request = read_api_request(stream);
    if (!request) {
        return;
    }
    write_reply(stream, answer_api_request(context, *request));
}

// Ends the connection without losing the reply: closing a socket that still holds unread request
// bytes would reset the connection, and the peer could lose the reply it has not read yet. So the
// sending side is ended first and what the peer still sends is read and dropped, for a short while.
void linger_close(platform::Socket& socket) {
    constexpr std::size_t k_max_drain = 256 * 1024;
    socket.shutdown_write();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::array<std::uint8_t, 4096> buffer{};
    std::size_t drained = 0;
    while (drained < k_max_drain) {
        auto got = socket.read(buffer, deadline);
        if (!got || *got == 0) {
            break;
        }
        drained += *got;
    }
    socket.close();
}

}  // namespace

bool token_matches(std::string_view authorization, std::string_view token) {
    constexpr std::string_view k_scheme = "Bearer ";
    const std::string_view presented =
        authorization.starts_with(k_scheme) ? authorization.substr(k_scheme.size()) : std::string_view{};
    if (presented.size() != token.size()) {
        return false;
    }
    // Every byte is looked at whatever the earlier ones held, so the time taken tells nothing
    // about how much of a guess was right.
    volatile unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference = static_cast<unsigned char>(
            difference | (static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(token[i])));
    }
    return difference == 0;
}

const config::Job* find_job(const std::vector<config::Job>& jobs, std::string_view name) {
    for (const auto& job : jobs) {
        if (job.name == name) {
            return &job;
        }
    }
    return nullptr;
}

bool is_loopback_listen(std::string_view listen) {
    const auto addresses = platform::resolve_host_port(listen);
    if (!addresses) {
        return false;
    }
    for (const auto& address : *addresses) {
        if (!address.is_loopback()) {
            return false;
        }
    }
    return true;
}

void handle_api_connection(const ApiContext& context, platform::Socket socket) {
    (void)socket.set_receive_timeout(context.limits.receive_timeout);
    (void)socket.set_send_timeout(context.limits.send_timeout);
    SocketTransport plain(socket);
    plain.set_deadline(std::chrono::steady_clock::now() + context.limits.request_deadline);
    if (!context.tls) {
        serve(context, plain);
        linger_close(socket);
        return;
    }
    auto tls = TlsStream::server(context.tls->config, plain);
    if (!tls) {
        return;
    }
    serve(context, **tls);
    // The reply is written; only the closing alert may still wait, which the deadline must not cut.
    plain.set_deadline(std::nullopt);
    (*tls)->close_notify();
    linger_close(socket);
}

void api_accept_loop(platform::Listener listener, ApiContext context) {
    ConnectionThreads threads;
    for (;;) {
        auto accepted = listener.accept();
        if (!accepted) {
            // A full descriptor table fails every accept at once: wait instead of spinning.
            std::this_thread::sleep_for(context.limits.accept_retry);
            continue;
        }
        auto& [socket, peer] = *accepted;
        if (!peer || threads.size() >= context.limits.max_connections) {
            continue;  // the socket closes here
        }
        try {
            threads.start([connection = context, client = std::move(socket)]() mutable {
                handle_api_connection(connection, std::move(client));
            });
        } catch (const std::system_error&) {
            // No thread: the connection closes unserved.
        }
    }
}

Result<platform::SocketAddress> start_api_server(std::string_view listen, ApiContext context,
                                                 std::optional<ApiTls> tls) {
    const std::string listen_text(listen);
    auto addresses = platform::resolve_host_port(listen);
    if (!addresses) {
        return fail(tf("api.bind_failed", {{"addr", listen_text}, {"error", addresses.error()}}));
    }
    std::optional<platform::Listener> listener;
    std::string last_error = "could not resolve to any addresses";
    for (const auto& address : *addresses) {
        auto bound = platform::Listener::bind(address, k_listen_backlog);
        if (bound) {
            listener = std::move(*bound);
            break;
        }
        last_error = bound.error();
    }
    if (!listener) {
        return fail(tf("api.bind_failed", {{"addr", listen_text}, {"error", last_error}}));
    }
    auto local = listener->local_address();
    if (!local) {
        return fail(local.error());
    }
    context.tls = std::move(tls);
    try {
        std::thread([listener = std::move(*listener), context = std::move(context)]() mutable {
            api_accept_loop(std::move(listener), std::move(context));
        }).detach();
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    return *local;
}

}  // namespace vardok::api
