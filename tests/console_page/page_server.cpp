/*
 * Speaks just enough HTTP/1.1 for one browser and one driver, and starts that driver under Node.
 * An acceptor thread hands each connection to a worker thread, which reads one request, answers it
 * and closes the socket. GET requests are answered from the embedded assets, POST requests from
 * the back end, which the workers share and may call at the same time. The server lives for one
 * scenario, and its destructor waits for the acceptor and then for the workers, so the back end
 * must outlive it.
 */
#include "tests/console_page/page_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "console/ui/app_context.hpp"
#include "console/ui/assets.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "platform/process.hpp"

namespace vardok::test {

namespace {

// Limit for head and body together, tested before each read, so the buffer can pass it by at most
// one read of 16384 bytes.
constexpr std::size_t k_max_request = 8 * 1024 * 1024;

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the browser into an error return; without it SIGPIPE would end the whole test
        // process.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            // Gives up silently, as a peer that has gone away cannot be answered.
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Any status other than 200 and 204 gets the phrase "Not Found", so a new status needs its own
// text here. An empty `policy` sends no policy header.
void answer(int fd, int status, std::string_view type, std::string_view body, std::string_view policy = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : status == 204 ? " No Content" : " Not Found") + "\r\n";
    head += "Content-Type: " + std::string(type) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    if (!policy.empty()) {
        head += "Content-Security-Policy: " + std::string(policy) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    send_all(fd, head);
    send_all(fd, body);
}

// Changes ASCII letters only and never the length, so a position found in the result is also valid
// in the original text.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Reads one request: head and body (by Content-Length). False on a broken connection.
bool read_request(int fd, std::string& method, std::string& target, std::string& body) {
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    while (true) {
        // The head is parsed once, when its closing blank line has arrived; later rounds only wait
        // for the rest of the body.
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                // Header names are case-insensitive, so the search uses a lowered copy. Method and
                // target are cut from `data` itself and keep their case.
                const std::string head = lower(data.substr(0, head_end));
                // The leading line break ties the match to the start of a header line, so a name
                // that merely ends in content-length is not taken. Without the header the length
                // stays 0.
                const auto at = head.find("\r\ncontent-length:");
                if (at != std::string::npos) {
                    // 17 is the length of the search text: two characters of line break and
                    // fifteen of "content-length:". stoul skips the space that follows and stops
                    // at the line end.
                    length = std::stoul(head.substr(at + 17));
                }
                const auto line_end = data.find("\r\n");
                const std::string line = data.substr(0, line_end);
                const auto first = line.find(' ');
                const auto second = line.find(' ', first + 1);
                if (first == std::string::npos || second == std::string::npos) {
                    return false;
                }
                method = line.substr(0, first);
                // For "POST /invoke/job_get HTTP/1.1" the spaces are at 4 and 20, so the target is
                // the 15 characters from position 5.
                target = line.substr(first + 1, second - first - 1);
            }
        }
        // The 4 is the blank line that ends the head. Bytes beyond the stated length are dropped.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + length) {
            body = data.substr(head_end + 4, length);
            return true;
        }
        if (data.size() > k_max_request) {
            return false;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the peer closed before the request was complete.
        if (got <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(got));
    }
}

// A body that is not valid JSON counts as an empty argument object, so the command still runs and
// judges the missing arguments itself.
util::JsonValue parse_or_empty(const std::string& body) {
    auto value = util::parse_json(body);
    return value ? *value : util::JsonValue::object();
}

// A missing member and one that is not a string both give an empty string.
std::string member_text(const util::JsonValue& object, std::string_view name) {
    const auto* value = object.find(name);
    return value != nullptr && value->type() == util::JsonType::string ? value->as_string() : std::string();
}

}  // namespace

PageServer::PageServer(console::Backend& backend) : m_backend(backend) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, which getsockname reads back below.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 64) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(m_listen);
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // before this.
        throw std::runtime_error("the page server could not listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, when the socket listens and the port is known. Connections made before the
    // first accept wait in the queue.
    m_acceptor = std::thread([this] { accept_loop(); });
}

PageServer::~PageServer() {
    // The order matters: once the acceptor has ended no worker can be added, so the list can be
    // joined safely. The workers never take m_lock, so holding it while waiting for them cannot
    // deadlock.
    m_stop = true;
    m_acceptor.join();
    ::close(m_listen);
    std::lock_guard guard(m_lock);
    for (auto& worker : m_workers) {
        worker.join();
    }
}

std::string PageServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void PageServer::accept_loop() {
    while (!m_stop) {
        pollfd wait{m_listen, POLLIN, 0};
        // The timeout of 100 ms bounds how long the loop can overlook m_stop; a blocking accept
        // would leave the destructor waiting.
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard guard(m_lock);
        // The worker owns `fd` and closes it after serve, whichever way serve returns. Finished
        // threads stay in the list until the destructor joins them.
        m_workers.emplace_back([this, fd] {
            serve(fd);
            ::close(fd);
        });
    }
}

void PageServer::serve(int fd) {
    std::string method;
    std::string target;
    std::string body;
    if (!read_request(fd, method, target, body)) {
        return;
    }
    // "/index.html?x=1" becomes "/index.html"; with neither mark in the target, find_first_of
    // gives npos and the whole target is kept.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    constexpr std::string_view json_type = "application/json";
    if (method == "GET") {
        const std::string asset_path = path == "/" ? std::string(console::ui::k_start_path) : path;
        const auto& table = console::ui::embedded_assets();
        const auto* asset = console::ui::find_asset(table, asset_path);
        if (asset == nullptr && asset_path == "/favicon.ico") {
            answer(fd, 204, "image/x-icon", "");  // the browser asks for it on its own; the page has none
            return;
        }
        if (asset == nullptr) {
            answer(fd, 404, "text/plain", "not found");
            return;
        }
        auto bytes = console::ui::asset_bytes(*asset);
        if (!bytes) {
            answer(fd, 404, "text/plain", bytes.error());
            return;
        }
        answer(fd, 200, console::ui::media_type(asset->path), *bytes,
               console::ui::content_security_policy(table, asset->path));
        return;
    }
    if (method != "POST") {
        answer(fd, 404, "text/plain", "not found");
        return;
    }
    const util::JsonValue args = parse_or_empty(body);
    if (path.starts_with("/invoke/")) {
        // The prefix has 8 characters, so "/invoke/job_get" calls job_get. A refused command is
        // still answered with 200 and "ok": false, which keeps it apart from an unknown path.
        const auto reply = m_backend.invoke(path.substr(8), args);
        auto out = util::JsonValue::object();
        out.set("ok", util::JsonValue::boolean(reply.has_value()));
        if (reply) {
            out.set("value", *reply);
        } else {
            out.set("error", util::JsonValue::string(reply.error()));
        }
        answer(fd, 200, json_type, util::to_json(out));
    } else if (path == "/test/task") {
        // Adds the task straight to the back end's state, so it stays unfinished until the
        // scenario posts to /test/finish with the returned id.
        const auto id = m_backend.state().tasks->add_task(member_text(args, "kind"), member_text(args, "job"),
                                                          member_text(args, "target"));
        auto out = util::JsonValue::object();
        out.set("id", util::JsonValue::u64(id));
        answer(fd, 200, json_type, util::to_json(out));
    } else if (path == "/test/finish") {
        const auto* id = args.find("id");
        const auto* ok = args.find("ok");
        // Without a numeric id nothing is finished, yet the answer is the same null. A missing
        // "ok" finishes the task as failed.
        if (id != nullptr && id->type() == util::JsonType::number) {
            m_backend.state().tasks->finish_task(static_cast<std::uint64_t>(id->as_number().as_f64()),
                                                 ok != nullptr && ok->as_bool(),
                                                 member_text(args, "message"));
        }
        answer(fd, 200, json_type, "null");
    } else {
        answer(fd, 404, "text/plain", "not found");
    }
}

void run_page_scenario(console::Backend& backend, const std::filesystem::path& browser_dir,
                       const std::string& scenario, const std::string& options) {
    // Must stay alive until run_captured returns, because the driver calls it all that time.
    PageServer server(backend);
    const auto artefacts = std::filesystem::path(VARDOK_BINARY_DIR) / "artefacts" / "console_page";
    platform::ProcessRequest request;
    request.program = "node";
    // The driver gets these by position, so their order must match what page_driver.js reads.
    request.args = {std::string(VARDOK_SOURCE_DIR) + "/tests/console_page/page_driver.js",
                    scenario,
                    server.base_url(),
                    artefacts.string(),
                    browser_dir.string(),
                    options};
    auto output = platform::run_captured(request);
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(output->exit_code, 0) << output->out << output->err;
    // The comparison is exact: any extra output on stdout fails the test, so diagnostics belong on
    // stderr, which is shown with the failure.
    EXPECT_EQ(output->out, "ok\n") << output->err;
}

}  // namespace vardok::test
