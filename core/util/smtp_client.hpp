#pragma once
// Sending one prepared e-mail message over SMTP with libcurl: one connection, the usual dialogue
// (EHLO, STARTTLS when asked for, AUTH, MAIL FROM, RCPT TO, DATA, QUIT), then the connection is
// closed. Blocking on the calling thread; nothing is kept between calls.
//
// As with the HTTP client: no proxy (an empty one is set explicitly), no signals, certificates
// and the server's name verified against the system's roots (plus an extra CA file that only
// tests set), and no password in any error text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/result.hpp"

namespace vardok::util {

inline constexpr std::string_view k_smtp_no_recipient = "missing destination address, invalid envelope";

enum class SmtpSecurity : std::uint8_t {
    starttls,  // plain TCP, then STARTTLS, which the server must offer (else the send fails)
    tls,       // TLS from the first byte
    none,      // plain TCP throughout
};

struct SmtpLogin {
    std::string user;
    std::string password;  // may be empty
};

struct SmtpOptions {
    std::string server;  // host name or address; the TLS modes verify the certificate for it
    std::uint16_t port = 587;
    SmtpSecurity security = SmtpSecurity::starttls;
    std::optional<SmtpLogin> login;  // PLAIN or LOGIN, whichever the server offers; none: no AUTH
    // The name in EHLO: a host name or an address literal such as "[127.0.0.1]".
    std::string ehlo_name = "[127.0.0.1]";
    // Limit of connecting and of each wait for the server (a reply, or progress while sending).
    std::chrono::milliseconds operation_timeout{30'000};
    std::optional<std::filesystem::path> extra_ca_file;
};

// Checks that the server's name and port make a usable address (and, for the TLS modes, a name
// to verify the certificate for), without any connection. Failure: the mail library's text.
[[nodiscard]] Status smtp_check_server(const SmtpOptions& options);

// Sends `message` (a whole RFC 5322 message with CRLF line ends; lines starting with "." are
// escaped here) from the envelope sender `mail_from` to the envelope recipients `rcpt_to` (bare
// addresses, without angle brackets). Addresses holding CR, LF, "<" or ">" are refused, and no
// recipient gives k_smtp_no_recipient, both before
// any connection. Failure: the mail library's one-line description.
[[nodiscard]] Status smtp_send(const SmtpOptions& options, std::string_view mail_from,
                               const std::vector<std::string>& rcpt_to, std::string_view message);

}  // namespace vardok::util
