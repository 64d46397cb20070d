/*
 * Delivers one event over the configured channels in turn and collects one text for each channel
 * that fails. send_notification decides whether anything is due, builds the chat text and the HTTP
 * client that the webhook and Telegram share, and calls one sender per channel, going on to the
 * next after a failure. The two chat senders return a text only on failure and judge a reply by
 * its status alone. send_email works from the event itself, because the title becomes the subject
 * there, and its error gets the channel prefix from the caller.
 */
#include "core/notify/notify.hpp"

#include <algorithm>

#include "core/archive/manifest.hpp"
#include "core/crypto/key_file.hpp"
#include "core/notify/mail_message.hpp"
#include "core/util/ascii.hpp"
#include "core/util/http_client.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/smtp_client.hpp"
#include "core/util/unicode.hpp"
#include "platform/env.hpp"

namespace vardok::notify {
namespace {

// The first `count` code points of `text`.
std::string_view first_chars(std::string_view text, std::size_t count) {
    // `pos` is a byte offset that each decode moves past one character, so the cut never falls
    // inside a multi-byte one: for two characters of "aéb" it goes 0, 1, 3 and the view holds
    // three bytes. The result points into `text`, which must outlive it.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
        (void)util::decode_utf8(text, pos);
    }
    return text.substr(0, pos);
}

util::HttpRequest json_post(std::string url, std::string body) {
    util::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    // The senders look only at the status, so the reply's body need not be kept.
    request.body_mode = util::HttpBodyMode::discard;
    return request;
}

std::optional<std::string> send_webhook(util::HttpClient& client, const std::string& url,
                                        const std::string& message) {
    auto reply = client.send(json_post(url, webhook_json(message)));
    // Without a reply there is no status to report, so the client's own error text stands in for
    // it.
    if (!reply) {
        return "webhook: " + reply.error().text;
    }
    if (reply->status >= 400) {
        return "webhook: HTTP " + std::to_string(reply->status);
    }
    return std::nullopt;
}

std::optional<std::string> send_telegram(util::HttpClient& client, const NotifyTransport& transport,
                                         const std::filesystem::path& token_file, const std::string& chat,
                                         const std::string& message) {
    // An unreadable token file ends this channel before any request is made.
    auto token = crypto::read_secret_file(token_file);
    if (!token) {
        return "telegram: " + token.error();
    }
    auto reply = client.send(
        json_post(transport.telegram_base + "/bot" + *token + "/sendMessage", telegram_json(chat, message)));
    // The error text is dropped because the request URL contains the token, and a network error
    // could quote that URL.
    if (!reply) {
        return std::string("telegram: network");
    }
    if (reply->status >= 400) {
        return "telegram: " + std::to_string(reply->status);
    }
    return std::nullopt;
}

// This computer's DNS name when it can stand in EHLO, else the address literal of 127.0.0.1.
std::string ehlo_name() {
    const auto name = platform::dns_host_name();
    // `name` is tested first because the later terms dereference it. A name such as "my_pc" fails
    // on the underscore and gives the address literal.
    const bool usable = name && name->size() <= 253 && name->front() != '.' && name->front() != '-' &&
                        std::all_of(name->begin(), name->end(), [](char c) {
                            return util::is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   c == '-' || c == '.';
                        });
    return usable ? *name : "[127.0.0.1]";
}

// Addresses, message text and server settings are checked before the password file is read, and
// the first failure ends the e-mail with nothing sent.
Status send_email(const config::Email& email, const NotifyTransport& transport, const NotifyEvent& event) {
    MailMessage message;
    auto from = parse_mailbox(email.from);
    if (!from) {
        return fail("from: " + from.error());
    }
    message.from = std::move(*from);
    // One address that does not parse stops the mail for all recipients, so no partial delivery
    // starts here.
    for (const auto& entry : email.to) {
        auto to = parse_mailbox(entry);
        if (!to) {
            return fail("to: " + to.error());
        }
        message.to.push_back(std::move(*to));
    }
    message.date = util::local_now();
    message.subject = event.title;
    message.body = event.body;
    std::string text;
    // An empty recipient list is caught here, since the formatter refuses it.
    VARDOK_TRY_ASSIGN(text, format_mail_message(message));

    util::SmtpOptions options;
    options.server = email.server;
    options.port = email.port;
    switch (email.security) {
        case config::EmailSecurity::starttls:
            options.security = util::SmtpSecurity::starttls;
            break;
        case config::EmailSecurity::tls:
            options.security = util::SmtpSecurity::tls;
            break;
        case config::EmailSecurity::none:
            options.security = util::SmtpSecurity::none;
            break;
    }
    options.ehlo_name = ehlo_name();
    options.operation_timeout = transport.smtp_timeout;
    options.extra_ca_file = transport.extra_ca_file;
    VARDOK_TRY(util::smtp_check_server(options));
    // Without a user there is no login and the password file is not even read; a user without a
    // password file logs in with an empty password.
    if (email.user) {
        std::string password;
        if (email.password_file) {
            VARDOK_TRY_ASSIGN(password, crypto::read_secret_file(*email.password_file));
        }
        options.login = util::SmtpLogin{*email.user, std::move(password)};
    }
    // The SMTP envelope takes bare addresses; display names appear only in the headers already
    // written into `text`.
    std::vector<std::string> recipients;
    recipients.reserve(message.to.size());
    for (const auto& to : message.to) {
        recipients.push_back(to.address);
    }
    return util::smtp_send(options, message.from.address, recipients, text);
}

}  // namespace

std::string chat_message(const NotifyEvent& event) {
    return event.title + "\n" + event.body;
}

std::string webhook_json(const std::string& message) {
    std::string out;
    util::JsonWriter w(out);
    w.begin_object();
    w.key("text");
    w.string(message);
    w.key("content");
    // The limit is applied to the raw message before the writer escapes it, so no JSON escape is
    // cut in half, though the escaped text may be longer than the limit.
    w.string(first_chars(message, k_webhook_content_chars));
    w.end_object();
    return out;
}

std::string telegram_json(const std::string& chat, const std::string& message) {
    std::string out;
    util::JsonWriter w(out);
    w.begin_object();
    w.key("chat_id");
    // The chat goes out as a JSON string even when it is all digits, so the configured text
    // arrives unchanged.
    w.string(chat);
    w.key("text");
    w.string(message);
    w.end_object();
    return out;
}

std::vector<std::string> send_notification(const config::Notify& settings, const NotifyEvent& event,
                                           const NotifyTransport& transport) {
    std::vector<std::string> failures;
    if (!settings.webhook && !settings.telegram_chat && !settings.email) {
        return failures;
    }
    // The empty list returned here looks the same to the caller as a successful delivery.
    if (!event.problem && settings.on == config::NotifyOn::problems) {
        return failures;
    }
    const std::string message = chat_message(event);
    // Both settings are needed; one alone leaves the channel unused and adds no failure text.
    const bool telegram = settings.telegram_token_file && settings.telegram_chat;
    if (settings.webhook || telegram) {
        util::HttpClientOptions options;
        options.connect_timeout = transport.connect_timeout;
        options.request_timeout = transport.request_timeout;
        options.max_redirects = k_notify_max_redirects;
        options.extra_ca_file = transport.extra_ca_file;
        options.user_agent = "vardok/" + std::string(archive::k_app_version);
        util::HttpClient client(options);
        if (settings.webhook) {
            if (auto failure = send_webhook(client, *settings.webhook, message)) {
                failures.push_back(std::move(*failure));
            }
        }
        if (telegram) {
            if (auto failure = send_telegram(client, transport, *settings.telegram_token_file,
                                             *settings.telegram_chat, message)) {
                failures.push_back(std::move(*failure));
            }
        }
    }
    if (settings.email) {
        if (auto sent = send_email(*settings.email, transport, event); !sent) {
            // Prefixes add up from the inside: a recipient with a bad domain gives "invalid
            // domain", then "to: invalid domain", and finally "e-mail: to: invalid domain".
            failures.push_back("e-mail: " + sent.error());
        }
    }
    return failures;
}

}  // namespace vardok::notify
