#pragma once
// Notifications about runs and stale jobs, over the channels of [general.notify]: a webhook
// (a JSON POST), a Telegram chat (Bot API sendMessage) and e-mail (SMTP).
//
// clang-format off
//   webhook   POST <webhook URL as configured>   Content-Type: application/json
//             {"text":"<title>\n<body>","content":"<the first 1900 code points of text>"}
//   telegram  POST <base>/bot<token>/sendMessage  Content-Type: application/json
//             {"chat_id":"<telegram_chat as configured>","text":"<title>\n<body>"}
//   e-mail    subject = title, body = body (see mail_message.hpp)
// clang-format on
//
// Failure texts start with "webhook: ", "telegram: " or "e-mail: " and never hold a URL, token or
// password: a webhook failure names the status ("HTTP 500") or the network failure; Telegram says
// only "network" or the status code.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"

namespace vardok::notify {

struct NotifyEvent {
    std::string title;  // one line
    std::string body;   // lines separated by line feeds
    bool problem = false;
};

// How the channels reach their services. The defaults are those of the program; only tests change
// them (a loopback Telegram service, a test certificate, short time-outs).
struct NotifyTransport {
    std::string telegram_base = "https://api.telegram.org";
    std::optional<std::filesystem::path> extra_ca_file;
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds request_timeout{30'000};  // each webhook or Telegram request
    std::chrono::milliseconds smtp_timeout{30'000};     // each network operation of the e-mail
};

inline constexpr std::size_t k_webhook_content_chars = 1900;
inline constexpr long k_notify_max_redirects = 5;

// Sends the event over every configured channel once, one after the other, and returns the
// failures in channel order (webhook, Telegram, e-mail), at most one each; empty when nothing
// failed or nothing was due. Blocks the calling thread for as long as the services take; keeps
// nothing between calls and touches no shared state.
[[nodiscard]] std::vector<std::string> send_notification(const config::Notify& settings,
                                                         const NotifyEvent& event,
                                                         const NotifyTransport& transport = {});

// The message of the two chat channels: the title, a line feed, the body.
[[nodiscard]] std::string chat_message(const NotifyEvent& event);

// The webhook's JSON body and Telegram's, as sent.
[[nodiscard]] std::string webhook_json(const std::string& message);
[[nodiscard]] std::string telegram_json(const std::string& chat, const std::string& message);

}  // namespace vardok::notify
