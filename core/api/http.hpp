#pragma once
// The management interface's own HTTP/1.1: reading the one request of a connection and writing the
// one reply, with the exact bytes the interface's clients rely on.
//
// clang-format off
// Request, read through an 8 KiB buffer:
//   line         := byte* LF | byte* <end of stream>     ; must be valid UTF-8
//   request      := request-line header-line{0,100} [blank-line] body
//   request-line := method WS target [WS anything]        ; words split at runs of Unicode white
//                                                         ; space; a missing word is empty
//   header-line  := name ":" value                         ; name trimmed, ASCII letters lowered;
//                                                         ; value trimmed; no ":" = ignored
//   authorization   the value of the last such line (empty when none)
//   content-length  the last such line, ["+"] digits without 64-bit overflow, else 0
//   body         := min(content-length, 65536) bytes, read and dropped
//
// Reading stops:
//   request line: read error, invalid UTF-8 or time-out       -> closed, no reply
//                 end of stream before any byte               -> served, empty method and target
//   header lines: read error, end of stream, a blank line, or
//                 the 100th line                              -> served with what was read
//   body:         end of stream or read error                 -> served
//   any line longer than 16 KiB (without its LF)              -> closed, no reply
//   head and body not in within the deadline (15 s in all)    -> head: closed, no reply;
//                                                                body: served
//
// Reply:
//   "HTTP/1.1 " code " " reason CRLF
//   "Content-Type: application/json" CRLF
//   "Content-Length: " body-bytes CRLF
//   "Connection: close" CRLF
//   CRLF
//   body                       ; compact JSON, members in byte order of names, no final line end
//   reasons: 200 OK, 202 Accepted, 401 Unauthorized, 404 Not Found, every other code "Error"
// clang-format on

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/transport.hpp"
#include "core/util/json_value.hpp"

namespace vardok::api {

inline constexpr std::size_t k_read_buffer = 8 * 1024;
inline constexpr std::size_t k_max_header_lines = 100;
inline constexpr std::size_t k_max_body_read = 64 * 1024;
inline constexpr std::size_t k_max_line = 16 * 1024;

// What the interface keeps of one request.
struct ApiRequest {
    std::string method;
    std::string target;
    std::string authorization;
    std::uint64_t content_length = 0;
};

// Reads one request by the rules above from `stream`, whose reads must already be bounded by the
// connection's deadline. None: the connection is to be closed without a reply.
[[nodiscard]] std::optional<ApiRequest> read_api_request(Transport& stream);

// The words of `text`, split at runs of Unicode white space.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);

// An unsigned decimal with an optional leading "+", no other sign, no blanks, no overflow.
[[nodiscard]] std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// The reason phrase of a status code.
[[nodiscard]] std::string_view reason_phrase(std::uint16_t code);

// The complete reply text of `code` with `body`.
[[nodiscard]] std::string format_api_response(std::uint16_t code, const util::JsonValue& body);

// The object {"error": text}.
[[nodiscard]] util::JsonValue error_body(std::string_view text);

}  // namespace vardok::api
