/*
 * Turns a request into HTTP/1.1 text, exchanges it over a new connection and cuts the raw reply
 * into code, head and body. A path builder runs first, refusing a bad job name, and its result
 * travels in ClientRequest to request_text. From there api_call resolves, connects and chooses
 * plain TCP or pinned TLS by whether a fingerprint is present. Both branches end in read_reply,
 * which collects bytes until the stream closes, and parse_client_reply.
 */
#include "core/api/client.hpp"

#include <array>
#include <memory>

#include "core/api/credentials.hpp"
#include "core/api/http.hpp"
#include "core/api/tls.hpp"
#include "core/api/transport.hpp"
#include "core/config/validate.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/socket.hpp"

namespace vardok::api {

namespace {

// Job names go into the path without escaping, so a path builder that takes one must call this
// before appending it.
Status check_job_name(const std::string& job) {
    if (!config::is_valid_job_name(job)) {
        return fail(config::job_problem(job, "config.bad_name"));
    }
    return ok();
}

std::string request_text(const ClientRequest& request) {
    std::string text = request.method + " " + request.path + " HTTP/1.1\r\n";
    text += "Host: " + request.address + "\r\n";
    text += "Authorization: Bearer " + request.token + "\r\n";
    text += "Content-Length: 0\r\n";
    // read_reply looks at no length header and finds the end of the reply only by the end of the
    // stream. Without this line a server may keep the connection open, and the read would wait for
    // a time-out.
    text += "Connection: close\r\n\r\n";
    return text;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// api_call compares an error with this text to recognise the size limit, so read_reply must report
// it through here. The figure is written by hand and has to follow k_max_reply_bytes.
std::string too_large() {
    return tf("api.reply_too_large", {{"limit", "16 MiB"}});
}

// Reads until the end of the stream into `out`, at most k_max_reply_bytes.
Status read_reply(Transport& stream, std::string& out, TlsStream* tls) {
    std::array<std::uint8_t, 16 * 1024> buffer{};
    for (;;) {
        auto got = stream.read(buffer);
        if (!got) {
            // An end without the closing alert before the first byte is still an error, as there
            // is no reply to keep. Plain TCP passes null and fails on every read error.
            if (tls != nullptr && tls->unexpected_end() && !out.empty()) {
                return ok();  // closed without the closing alert after the reply: its end
            }
            return fail(got.error());
        }
        if (*got == 0) {
            return ok();
        }
        // Tested before appending, so `out` never exceeds the limit: 16777216 bytes in total pass,
        // one more fails.
        if (out.size() + *got > k_max_reply_bytes) {
            return fail(too_large());
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

}  // namespace

std::string status_path() {
    return "/v1/status";
}

Result<std::string> history_path(const std::optional<std::string>& job) {
    std::string path = "/v1/history?limit=20";
    if (job) {
        VARDOK_TRY(check_job_name(*job));
        path += "&job=" + *job;
    }
    return path;
}

Result<std::string> snapshots_path(const std::string& job) {
    VARDOK_TRY(check_job_name(job));
    return "/v1/snapshots/" + job;
}

Result<std::string> run_path(const std::string& job) {
    VARDOK_TRY(check_job_name(job));
    return "/v1/run/" + job;
}

ClientReply parse_client_reply(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    // The loop has no step of its own: decode_utf8 moves `pos` forward. A replaced byte can grow
    // to the three bytes of U+FFFD, so the split below is searched in `text`, not in `bytes`.
    for (std::size_t pos = 0; pos < bytes.size();) {
        util::append_utf8(text, util::decode_utf8(bytes, pos));
    }
    ClientReply reply;
    const auto split = text.find("\r\n\r\n");
    if (split == std::string::npos) {
        reply.head = std::move(text);
    } else {
        reply.head = text.substr(0, split);
        reply.body = text.substr(split + 4);
    }
    const auto words = split_words(reply.head);
    // Five characters give at most 99999, which fits 32 bits, and the range test then guards the
    // narrowing. "200" builds up as 2, 20, 200; "70000" has an allowed length but is above 65535,
    // so the code stays 0.
    if (words.size() >= 2 && !words[1].empty() && words[1].size() <= 5) {
        std::uint32_t value = 0;
        bool digits = true;
        for (const char c : words[1]) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (digits && value <= 65535) {
            reply.code = static_cast<std::uint16_t>(value);
        }
    }
    return reply;
}

Result<ClientReply> api_call(const ClientRequest& request) {
    auto addresses = platform::resolve_host_port(request.address);
    if (!addresses) {
        return fail(request.address + ": " + addresses.error());
    }
    if (addresses->empty()) {
        return fail(request.address);
    }
    // Only the first resolved address is tried; a failed connect doesn't move on to the next.
    const platform::SocketAddress& address = addresses->front();
    auto socket = platform::Socket::connect(address, k_client_connect_timeout);
    if (!socket) {
        return fail(tf("api.connect_failed", {{"addr", request.address}, {"error", socket.error()}}));
    }
    VARDOK_TRY(socket->set_receive_timeout(k_client_receive_timeout));
    SocketTransport plain(*socket);
    // A fixed point in time, set after connecting. TLS runs over this same transport, so a server
    // sending a few bytes within each receive time-out still can't stretch the exchange beyond it.
    plain.set_deadline(std::chrono::steady_clock::now() + k_client_deadline);
    const std::string text = request_text(request);
    std::string bytes;

    if (!request.fingerprint) {
        // Must stay ahead of the write, because the request carries the token in readable form.
        // The resolved address decides, not the host name given.
        if (!address.is_loopback()) {
            return fail(tf("api.fingerprint_required", {{"addr", request.address}}));
        }
        VARDOK_TRY(plain.write_all(bytes_of(text)));
        VARDOK_TRY(read_reply(plain, bytes, nullptr));
        return parse_client_reply(bytes);
    }

    auto config = TlsClientConfig::pinned(Pinned{normalize_fingerprint(*request.fingerprint)});
    if (!config) {
        return fail(config.error());
    }
    auto tls = TlsStream::client(*config, plain, "vardok");
    if (!tls) {
        return fail(tls.error());
    }
    const auto tls_failed = [](const std::string& error) {
        return fail(tf("api.tls_failed", {{"error", error}}));
    };
    if (auto wrote = (*tls)->write_all(bytes_of(text)); !wrote) {
        return tls_failed(wrote.error());
    }
    if (auto read = read_reply(**tls, bytes, tls->get()); !read) {
        // The size limit is not a TLS failure, so its text is returned as it is, without the
        // api.tls_failed wrapping.
        if (read.error() == too_large()) {
            return fail(read.error());
        }
        return tls_failed(read.error());
    }
    return parse_client_reply(bytes);
}

}  // namespace vardok::api
