/*
 * Sends HTTP requests one at a time through a libcurl easy handle that is kept between calls.
 * HttpClient::send checks the request, describes it to curl as options, and blocks in
 * curl_easy_perform while curl calls back into the functions above it. Those callbacks share a
 * single Transfer on send's stack: read_body and seek_body supply the request body, on_header
 * builds the answer's head and decides where the body goes, and on_body follows that decision. A
 * callback that fails leaves its reason in the Transfer and returns a value that stops curl, and
 * send then turns that reason into the result.
 */
#include "core/util/http_client.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/util/ascii.hpp"
#include "core/util/curl_common.hpp"
#include "core/util/unicode.hpp"

namespace vardok::util {
namespace {

constexpr char k_protocols[] = "http,https";

// The end is trimmed of CR and LF as well, because curl hands over header lines with their
// terminator: " text/html\r\n" becomes "text/html". The result is a view into the caller's buffer,
// empty when the text is all blanks.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_token_char(char c) {
    return (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A CR or LF in a value would end the header line early, and a NUL would cut it short once it is
// passed on as a C string. The explicit length 3 keeps the NUL in the search set. An empty value
// is accepted; send has a special form for it.
bool valid_header(const HttpHeader& header) {
    return !header.name.empty() && std::all_of(header.name.begin(), header.name.end(), is_token_char) &&
           header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Everything one transfer's callbacks need.
struct Transfer {
    // Borrowed from send's caller, who keeps the request and its body alive until send returns.
    const HttpRequest* request = nullptr;
    HttpResponse response;
    // Copied from the client's options so that on_header can tell a redirect curl will follow from
    // one that is the final answer.
    long max_redirects = 0;

    // Request body.
    std::string_view memory_body;
    // Bytes of the body already handed to curl. It stays at or below length, so the subtraction in
    // read_body cannot wrap.
    std::uint64_t sent = 0;
    std::uint64_t length = 0;

    // Answer.
    bool location_seen = false;
    bool head_done = false;  // the head of the final answer is complete
    // Set by on_header only for a 2xx answer in stream mode. While it is null, on_body collects
    // into response.body instead.
    std::unique_ptr<Writer> sink;
    // The reason a callback stopped the transfer. send reports it in preference to curl's own
    // code, which would only say that a callback aborted.
    std::optional<std::string> local_error;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // Never offers more than the declared length, even if a stream has more to give. Once
    // everything is sent, room is 0 and the returned 0 tells curl the body is complete.
    const std::uint64_t room = std::min<std::uint64_t>(size * count, t.length - t.sent);
    if (room == 0) {
        return 0;
    }
    std::size_t got = 0;
    if (t.request->stream_body) {
        auto read = t.request->stream_body->reader->read(
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer), room));
        if (!read) {
            t.local_error = std::move(read).error();
            return CURL_READFUNC_ABORT;
        }
        // A stream that ends early must abort, since the length has already been announced to the
        // server. With length 1000 and 600 bytes sent, the message says the body ended 400 bytes
        // before its length.
        if (*read == 0) {
            t.local_error =
                "the request body ended " + std::to_string(t.length - t.sent) + " bytes before its length";
            return CURL_READFUNC_ABORT;
        }
        got = *read;
    } else {
        got = static_cast<std::size_t>(room);
        std::memcpy(buffer, t.memory_body.data() + t.sent, got);
    }
    t.sent += got;
    return got;
}

// Rewinding (to send the body again after a redirect or an authentication round) works only for a
// body held in memory.
int seek_body(void* user, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(user);
    // An offset equal to the length is allowed and simply leaves nothing to send.
    if (t.request->stream_body || origin != SEEK_SET || offset < 0 ||
        static_cast<std::uint64_t>(offset) > t.length) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    t.sent = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// Gives 0 unless three digits follow the first blank. on_header treats 0 like an interim status,
// as it is below 200, so such a head is never taken as final.
int parse_status(std::string_view line) {
    // "HTTP/1.1 200 OK"
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        if (!is_digit(line[i])) {
            return 0;
        }
        status = status * 10 + (line[i] - '0');
    }
    return status;
}

size_t on_header(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    const std::string_view line(buffer, total);
    // Each status line starts a new head: interim answers and followed redirects come through this
    // same callback, and their headers must not mix with those of the final answer.
    if (line.starts_with("HTTP/")) {
        t.response.status = parse_status(line);
        t.response.headers.clear();
        t.location_seen = false;
        return total;
    }
    if (line == "\r\n" || line == "\n") {
        // The blank line closes a head, and only a final one goes further. A 302 with Location is
        // passed over when max_redirects is 5, but with max_redirects 0 it is the answer the
        // caller gets.
        const int status = t.response.status;
        const bool interim = status < 200;
        const bool followed = status >= 300 && status < 400 && t.location_seen && t.max_redirects > 0;
        if (interim || followed) {
            return total;
        }
        t.head_done = true;
        const HttpBodyMode mode = t.request->body_mode;
        if (mode == HttpBodyMode::discard) {
            return 0;  // ends the exchange here; the answer's head is all that is wanted
        }
        // A status outside 2xx opens no sink, so an error page never lands in the caller's
        // destination; on_body keeps it in response.body, up to body_limit.
        if (mode == HttpBodyMode::stream && status >= 200 && status < 300) {
            if (!t.request->open_sink) {
                t.local_error = "no sink for the answer's body";
                return 0;
            }
            auto sink = t.request->open_sink();
            if (!sink) {
                t.local_error = std::move(sink).error();
                return 0;
            }
            t.sink = std::move(*sink);
            t.response.streamed = true;
        }
        return total;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return total;  // a folded continuation or junk; nothing here needs either
    }
    HttpHeader header{std::string(trim_blanks(line.substr(0, colon))),
                      std::string(trim_blanks(line.substr(colon + 1)))};
    if (ascii_iequals(header.name, "Location")) {
        t.location_seen = true;
    }
    t.response.headers.push_back(std::move(header));
    return total;
}

size_t on_body(char* buffer, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    if (t.sink) {
        auto written = t.sink->write(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(buffer), total));
        if (!written) {
            t.local_error = std::move(written).error();
            return 0;
        }
        return total;
    }
    // The inner min keeps the subtraction from wrapping. With a limit of 10, 8 bytes held and 5
    // arriving, room is 2: two bytes are kept and the body is marked truncated. The full 5 is
    // still returned, because a smaller count would make curl fail the transfer.
    const std::size_t limit = t.request->body_limit;
    const std::size_t room = limit - std::min(limit, t.response.body.size());
    t.response.body.append(buffer, std::min(room, total));
    if (total > room) {
        t.response.body_truncated = true;
    }
    return total;
}

HttpFailure network_failure(std::string text) {
    return HttpFailure{HttpFailure::Kind::network, std::move(text)};
}

HttpFailure local_failure(std::string text) {
    return HttpFailure{HttpFailure::Kind::local, std::move(text)};
}

}  // namespace

// The first header of that name wins, ignoring ASCII case. A header present with an empty value
// gives an empty string, not nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (ascii_iequals(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

HttpClient::HttpClient(HttpClientOptions options) : m_options(std::move(options)) {
    curl_detail::init_once();
}

HttpClient::~HttpClient() {
    if (m_handle != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(m_handle));
    }
}

// Because the handle is shared between calls, one client must not run two sends at the same time.
// Local failures are bad requests and trouble with the body reader or the sink; what curl reports
// comes back as a network failure.
HttpResult HttpClient::send(const HttpRequest& request) {
    for (const auto& header : request.headers) {
        if (!valid_header(header)) {
            return std::unexpected(local_failure("invalid request header"));
        }
    }
    if (request.stream_body && request.stream_body->reader == nullptr) {
        return std::unexpected(local_failure("no reader for the request body"));
    }
    if (m_handle == nullptr) {
        m_handle = curl_easy_init();
        if (m_handle == nullptr) {
            return std::unexpected(network_failure(curl_easy_strerror(CURLE_FAILED_INIT)));
        }
    }
    CURL* curl = static_cast<CURL*>(m_handle);
    // The previous call's options pointed at its own locals, such as its Transfer and error
    // buffer, so they have to be dropped before new ones are set.
    curl_easy_reset(curl);  // keeps the connection cache

    Transfer t;
    t.request = &request;
    t.max_redirects = m_options.max_redirects;
    if (request.stream_body) {
        t.length = request.stream_body->length;
    } else if (request.body) {
        t.memory_body = *request.body;
        t.length = request.body->size();
    }
    const bool has_body = request.stream_body.has_value() || request.body.has_value();

    Slist headers;
    bool content_type_given = false;
    const auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        // Appending to a non-empty list returns the same head, so the old pointer must be released
        // first; a plain reset would free the list it is about to hold. On failure the existing
        // list stays owned and is freed as usual.
        if (next != nullptr) {
            (void)headers.release();
            headers.reset(next);
        }
        return next != nullptr;
    };
    // An entry with nothing after the colon removes curl's own header, so curl does not announce a
    // large body with Expect and wait for a 100 answer.
    bool headers_ok = add_header("Expect:");
    for (const auto& header : request.headers) {
        // The length comes from the body alone, and a body is never chunked.
        if (ascii_iequals(header.name, "Content-Length") || ascii_iequals(header.name, "Transfer-Encoding")) {
            continue;
        }
        content_type_given = content_type_given || ascii_iequals(header.name, "Content-Type");
        // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
        headers_ok = headers_ok &&
                     add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (request.method == "POST" && !content_type_given) {
        headers_ok = headers_ok && add_header("Content-Type:");  // drops curl's form type
    }
    if (!headers_ok) {
        return std::unexpected(network_failure(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    }

    char error_buffer[CURL_ERROR_SIZE] = {};
    CURLcode code = curl_detail::apply_common(curl, k_protocols, m_options.extra_ca_file);
    const auto set = [&](auto option, auto value) {
        // After the first failure the remaining options are skipped and its code is kept for the
        // check below. curl_easy_setopt is variadic, so each value must already have the exact
        // type curl reads, hence the 1L and the casts to long.
        if (code == CURLE_OK) {
            code = curl_easy_setopt(curl, option, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS,
        static_cast<long>(m_options.request_timeout ? m_options.request_timeout->count() : 0));
    set(CURLOPT_FOLLOWLOCATION, m_options.max_redirects > 0 ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, m_options.max_redirects);
    set(CURLOPT_USERAGENT, m_options.user_agent.empty() ? "vardok" : m_options.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_READFUNCTION, &read_body);
    set(CURLOPT_READDATA, &t);
    set(CURLOPT_SEEKFUNCTION, &seek_body);
    set(CURLOPT_SEEKDATA, &t);
    const auto length = static_cast<curl_off_t>(t.length);
    // Method names are compared exactly. HEAD ignores any body, while a GET or DELETE that has one
    // takes the upload branch. A PUT without a body is sent as an upload of length 0.
    if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, length);
    } else if (has_body || request.method == "PUT") {
        set(CURLOPT_UPLOAD, 1L);
        set(CURLOPT_INFILESIZE_LARGE, length);
        // An upload goes out as PUT by default, so any other method has to be named.
        if (request.method != "PUT") {
            set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    } else {
        set(CURLOPT_HTTPGET, 1L);
        if (request.method != "GET") {
            set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }
    if (code != CURLE_OK) {
        return std::unexpected(network_failure(curl_detail::failure_text(code, error_buffer)));
    }

    code = curl_easy_perform(curl);
    if (t.local_error) {
        return std::unexpected(local_failure(std::move(*t.local_error)));
    }
    // In discard mode on_header stops curl on purpose once the final head is in, and curl reports
    // that as a write error. head_done separates this from a write error before the head was
    // complete.
    if (code == CURLE_WRITE_ERROR && t.head_done && request.body_mode == HttpBodyMode::discard) {
        code = CURLE_OK;
    }
    if (code != CURLE_OK) {
        return std::unexpected(network_failure(curl_detail::failure_text(code, error_buffer)));
    }
    if (request.body_mode == HttpBodyMode::discard) {
        t.response.body.clear();
    }
    // finish is called only after the whole body has arrived. On every earlier failure the sink is
    // destroyed without it.
    if (t.sink) {
        auto finished = t.sink->finish();
        if (!finished) {
            return std::unexpected(local_failure(std::move(finished).error()));
        }
    }
    // The move is needed because a member of a local is not moved implicitly on return.
    return std::move(t.response);
}

}  // namespace vardok::util
