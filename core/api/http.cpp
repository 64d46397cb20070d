/*
 * Reads one request from a Transport and formats the one reply. read_api_request takes the request
 * line, the headers and the body in that order through a single LineReader, whose buffer may
 * already hold bytes of the next part, so reading from the stream directly in between would lose
 * data. Only the method, the target and two headers are kept. The reply is built as one string,
 * with the JSON body written first because its length goes into the head.
 */
#include "core/api/http.hpp"

#include <array>
#include <limits>
#include <vector>

#include "core/util/json_writer.hpp"
#include "core/util/unicode.hpp"

namespace vardok::api {

namespace {

// The callers weigh these differently: error and too_long on the request line drop the request,
// while among the header lines only too_long does, and end or error just finish the headers.
enum class LineOutcome { line, end, error, too_long };

class LineReader {
  public:
    explicit LineReader(Transport& stream) : m_stream(stream) {}

    // One line, its line feed included when there is one. `end` only when not a byte came.
    LineOutcome read_line(std::string& line) {
        line.clear();
        for (;;) {
            // The buffer is refilled only once all of it has been used, so bytes that arrived
            // together with an earlier line are not overwritten.
            if (m_pos == m_len) {
                auto got = m_stream.read(m_buffer);
                if (!got) {
                    return LineOutcome::error;
                }
                if (*got == 0) {
                    // A last line that the stream ends without a line feed still counts as a line.
                    return line.empty() ? LineOutcome::end : checked(line);
                }
                m_pos = 0;
                m_len = *got;
            }
            const std::size_t start = m_pos;
            while (m_pos < m_len && m_buffer[m_pos] != '\n') {
                ++m_pos;
            }
            const bool found = m_pos < m_len;
            if (found) {
                ++m_pos;
            }
            line.append(reinterpret_cast<const char*>(m_buffer.data() + start), m_pos - start);
            // The line feed is not counted: 16384 bytes plus a line feed pass, 16385 do not.
            // Checking after each piece keeps a line that never ends from growing more than one
            // buffer past the limit.
            const std::size_t content = line.size() - (found ? 1 : 0);
            if (content > k_max_line) {
                return LineOutcome::too_long;
            }
            if (found) {
                // UTF-8 is checked on the whole line and not on each piece, because a character of
                // several bytes may be split between two reads.
                return checked(line);
            }
        }
    }

    // Reads and drops up to `count` bytes; stops early at the end of the stream or an error.
    void skip(std::uint64_t count) {
        // Buffered bytes are used up before the stream is read again: with a count of 100 and 30
        // bytes left in the buffer, 30 are dropped at once and 70 remain to be read.
        while (count > 0) {
            if (m_pos == m_len) {
                auto got = m_stream.read(m_buffer);
                if (!got || *got == 0) {
                    return;
                }
                m_pos = 0;
                m_len = *got;
            }
            const std::uint64_t take = std::min<std::uint64_t>(count, m_len - m_pos);
            m_pos += static_cast<std::size_t>(take);
            count -= take;
        }
    }

  private:
    static LineOutcome checked(const std::string& line) {
        return util::is_valid_utf8(line) ? LineOutcome::line : LineOutcome::error;
    }

    Transport& m_stream;
    std::array<std::uint8_t, k_read_buffer> m_buffer{};
    // The unread bytes are those from m_pos up to m_len, and m_pos never exceeds m_len. Equal
    // values mean that nothing is left, so the initial zeros make the first call read.
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

}  // namespace

// The words are views into the given text and are valid only as long as it is.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::optional<std::size_t> word_start;
    while (pos < text.size()) {
        // decode_utf8 moves pos past the character, so its first byte is remembered here; a word
        // then ends before a white space character of several bytes, not inside it.
        const std::size_t here = pos;
        const char32_t c = util::decode_utf8(text, pos);
        if (util::is_white_space(c)) {
            if (word_start) {
                words.push_back(text.substr(*word_start, here - *word_start));
                word_start.reset();
            }
        } else if (!word_start) {
            word_start = here;
        }
    }
    if (word_start) {
        words.push_back(text.substr(*word_start));
    }
    return words;
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
    // Only one sign is removed: "+" alone is then empty and "++1" fails at the digit test, so both
    // give none.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    constexpr auto k_max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. The maximum is 18446744073709551615: with value
        // 1844674407370955161 a digit 5 still passes, while for a digit 6 the bound drops to
        // 1844674407370955160 and the number is refused.
        if (value > (k_max - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ApiRequest> read_api_request(Transport& stream) {
    LineReader reader(stream);
    ApiRequest request;
    std::string line;
    std::string request_line;
    switch (reader.read_line(request_line)) {
        case LineOutcome::error:
        case LineOutcome::too_long:
            return std::nullopt;
        case LineOutcome::end:
        case LineOutcome::line:
            break;
    }
    for (std::size_t count = 0; count < k_max_header_lines; ++count) {
        const LineOutcome outcome = reader.read_line(line);
        if (outcome == LineOutcome::too_long) {
            return std::nullopt;
        }
        // The trim also removes the line end, so a line of just CR LF counts as blank.
        if (outcome != LineOutcome::line || util::trim(line).empty()) {
            break;
        }
        // The first colon separates name and value, so "Host: a:80" gives the value "a:80".
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string name = util::ascii_lower(util::trim(std::string_view(line).substr(0, colon)));
        const std::string_view value = util::trim(std::string_view(line).substr(colon + 1));
        if (name == "authorization") {
            request.authorization = std::string(value);
        } else if (name == "content-length") {
            request.content_length = parse_decimal_u64(value).value_or(0);
        }
    }
    if (request.content_length != 0) {
        // Only the amount read is capped; content_length keeps the announced number. For 100000,
        // 65536 bytes are dropped and the field still says 100000.
        reader.skip(std::min<std::uint64_t>(request.content_length, k_max_body_read));
    }
    // The words point into the local request_line, so they are copied into the request before
    // returning.
    const auto words = split_words(request_line);
    if (!words.empty()) {
        request.method = std::string(words[0]);
    }
    if (words.size() > 1) {
        request.target = std::string(words[1]);
    }
    return request;
}

std::string_view reason_phrase(std::uint16_t code) {
    switch (code) {
        case 200:
            return "OK";
        case 202:
            return "Accepted";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        default:
            return "Error";
    }
}

std::string format_api_response(std::uint16_t code, const util::JsonValue& body) {
    std::string json;
    util::JsonWriter writer(json, util::JsonStyle::compact);
    // Sorting here makes the output independent of the order in which the members were set.
    writer.value(body, util::JsonMemberOrder::sorted);
    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + std::string(reason_phrase(code)) + "\r\n";
    out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(json.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += json;
    return out;
}

util::JsonValue error_body(std::string_view text) {
    util::JsonValue body = util::JsonValue::object();
    body.set("error", util::JsonValue::string(std::string(text)));
    return body;
}

}  // namespace vardok::api
