#pragma once
// The e-mail that a notification sends: mailbox parsing and the message text.
//
// clang-format off
//   mailbox   = [display-name] "<" addr-spec ">" / addr-spec      (white space around is ignored)
//   display-name: any text without control characters, or a quoted string ("..." with \" and \\)
//   addr-spec = local-part "@" domain
//   local-part: dot-atom of ASCII letters, digits and !#$%&'*+-/=?^_`{|}~ (no leading, trailing
//               or doubled "."), at most 64 bytes
//   domain    = label *("." label), each label 1-63 ASCII letters, digits and "-" (not at either
//               end), at most 253 bytes; or an address literal "[" 1*(digit / "." / ":" / hex) "]"
//
//   message (CRLF line ends):
//     Date: Sun, 27 Dec 2026 01:02:03 +0100
//     From: <mailbox>
//     To: <mailbox>, <mailbox>           (folded after a comma before 78 columns)
//     Subject: <title>                   (RFC 2047 "=?utf-8?B?...?=" words when it is not plain
//                                         printable ASCII, so no CR or LF can reach the header)
//     MIME-Version: 1.0
//     Content-Type: text/plain; charset=utf-8
//     Content-Transfer-Encoding: 7bit    (printable ASCII lines of at most 998 bytes; else base64
//                                         of the body with CRLF line ends, 76 columns)
//
//     <body>
// clang-format on
// Display names are written as they are when they are plain words, as a quoted string when they
// are other printable ASCII, and RFC 2047-encoded otherwise.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/date_time.hpp"
#include "core/util/result.hpp"

namespace vardok::notify {

struct Mailbox {
    std::optional<std::string> name;
    std::string address;
};

// Failure: the parser's text ("missing domain or user", "invalid user", "invalid domain",
// "invalid display name", "invalid mailbox").
[[nodiscard]] Result<Mailbox> parse_mailbox(std::string_view text);

// The mailbox as a header writes it.
[[nodiscard]] std::string format_mailbox(const Mailbox& mailbox);

// A header value: the text itself when it is printable ASCII, else RFC 2047 encoded words of whole
// characters, folded with CRLF and a blank between words.
[[nodiscard]] std::string encode_header_text(std::string_view text);

struct MailMessage {
    util::DateTime date;
    Mailbox from;
    std::vector<Mailbox> to;
    std::string subject;
    std::string body;  // lines separated by line feeds
};

// The whole message. Failure: k_smtp_no_recipient when `to` is empty.
[[nodiscard]] Result<std::string> format_mail_message(const MailMessage& message);

}  // namespace vardok::notify
