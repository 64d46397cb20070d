/*
 * Plays both sides of an exchange: it starts the interface inside the test process, then speaks
 * raw HTTP to it over real sockets. SetUp lays out the settings and the state folder, start builds
 * the server on them and records its port, and exchange opens a new connection to that port for
 * each request, so start must come before exchange or get. Names the server queues wait in
 * m_queue, where a test reads them back. The file helpers and run_tool need no server.
 */
#include "tests/api/api_support.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace vardok::test {

// The destination goes between the quotes unescaped, so it must hold no quotation mark or
// backslash.
std::string settings_text(const std::filesystem::path& destination) {
    return "[general]\nlanguage = \"en\"\n\n[general.api]\nlisten = \"127.0.0.1:0\"\n\n"
           "[[job]]\nname = \"web\"\nsources = [\"/nonexistent/src\"]\ndestination = \"" +
           destination.string() +
           "\"\nschedule = \"0 2 * * *\"\n\n"
           "[[job]]\nname = \"db\"\nsources = [\"/nonexistent/db\"]\ndestination = \"" +
           destination.string() + "\"\nmode = \"dedup\"\n";
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives an empty text, just like an empty file.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void ApiServerTest::SetUp() {
    ::setenv("VARDOK_LANG", "en", 1);
    m_config = m_dir.path() / "vardok.toml";
    m_state = m_dir.path() / "state";
    std::filesystem::create_directories(m_state);
    write_text(m_config, settings_text(m_dir.path() / "dest"));
}

std::uint16_t ApiServerTest::start(std::string_view listen, bool tls, api::ApiLimits limits) {
    // Made before the context, which takes its sender; a second start replaces the queue, and
    // names still waiting in the old one are gone.
    m_queue.emplace();
    api::ApiContext context;
    context.queue = m_queue->sender();
    context.config_path = m_config;
    context.state_dir = m_state;
    context.token = m_token;
    context.limits = limits;
    std::optional<api::ApiTls> tls_part;
    if (tls) {
        auto made = api::load_or_create_api_tls(m_state);
        EXPECT_TRUE(made.has_value()) << made.error();
        m_tls = *made;
        tls_part = *made;
    }
    auto bound = api::start_api_server(listen, std::move(context), std::move(tls_part));
    EXPECT_TRUE(bound.has_value()) << bound.error();
    // With port 0 in `listen` the system picks a free port, so later connections must use this
    // one.
    m_port = bound ? bound->port : 0;
    return m_port;
}

std::string ApiServerTest::exchange(std::string_view bytes, bool close_write,
                                    std::chrono::milliseconds wait) const {
    auto addresses = platform::resolve_host_port("127.0.0.1:" + std::to_string(m_port));
    EXPECT_TRUE(addresses.has_value());
    auto socket = platform::Socket::connect(addresses->front(), std::chrono::seconds(10));
    EXPECT_TRUE(socket.has_value()) << socket.error();
    (void)socket->set_receive_timeout(wait);
    (void)socket->write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    // The half-close tells the server that no more request bytes follow, while the reply can still
    // be read.
    if (close_write) {
        socket->shutdown_write();
    }
    std::string out;
    std::uint8_t buffer[4096];
    for (;;) {
        auto got = socket->read(buffer);
        // A close, an error and a receive time-out all end the loop alike, so an empty result does
        // not tell them apart. The time-out covers each read, not the whole exchange.
        if (!got || *got == 0) {
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer), *got);
    }
    return out;
}

std::string ApiServerTest::get(std::string_view method, std::string_view target) const {
    return exchange(std::string(method) + " " + std::string(target) +
                    " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + std::string(k_token) + "\r\n\r\n");
}

// Tests compare these bytes whole, so header order matters. Content-Length counts bytes:
// {"queued":"web"} gives 16.
std::string ApiServerTest::reply(int code, std::string_view reason, std::string_view body) {
    return "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

ProgramRun run_tool(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input,
                    const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
    platform::ProcessRequest request;
    request.program = program;
    request.args = args;
    request.input = input;
    request.environment = env;
    auto output = platform::run_captured(request);
    if (!output) {
        // A program that could not be run also gives -1, with the reason in err.
        return ProgramRun{-1, "", output.error()};
    }
    return ProgramRun{output->exit_code.value_or(-1), output->out, output->err};
}

}  // namespace vardok::test
