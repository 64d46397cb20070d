/*
 * Runs send_notification against HTTP and SMTP peers on this computer and compares two things: the
 * list of failure texts it returns and the requests or mails the peers recorded. A test fills
 * config::Notify with the channels to use, and where needed a NotifyTransport that points Telegram
 * at a peer, shortens time-outs or adds a trusted certificate. An empty list means that nothing
 * failed, which is also the result when nothing was due, so the tests count what arrived as well.
 * Peers get their script before the send, and their records add up over several sends.
 */
#include "core/notify/notify.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/util/unicode.hpp"
#include "platform/env.hpp"
#include "tests/peers/http_peer.hpp"
#include "tests/peers/smtp_peer.hpp"

namespace vardok::notify {
namespace {

using test::http_drop;
using test::http_redirect;
using test::http_reply;
using test::http_stall;
using test::HttpPeer;

// A directory for one test's token, password and certificate files, removed again when the object
// goes out of scope. The process id in its name keeps test runs in parallel processes apart;
// within one process, objects that live at the same time need different names.
class Scratch {
  public:
    explicit Scratch(const std::string& name)
        : m_path(std::filesystem::temp_directory_path() /
                 ("vardok-notify-" + name + "-" + std::to_string(::getpid()))) {
        // Clears what an earlier run with the same process id may have left behind, so that a file
        // meant to be missing really is missing.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~Scratch() { std::filesystem::remove_all(m_path); }
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path write(const std::string& name, const std::string& text) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed out. Binary mode keeps line ends such as CR LF byte for byte.
        std::ofstream(m_path / name, std::ios::binary) << text;
        return m_path / name;
    }

  private:
    std::filesystem::path m_path;
};

// The last field marks the event as a problem, so it passes the default gate. The body has two
// lines so that the tests can see its line break turn into an escape in JSON and into CR LF in
// mail.
NotifyEvent problem_event() {
    return NotifyEvent{"Vardok - host - docs: failed", "1 file, 2 B\nwarning one", true};
}

// A port on which nothing listens.
int closed_port() {
    // The peer is destroyed on return, after its port number has been copied into the result.
    HttpPeer gone;
    return gone.port();
}

// The request count grows over the whole test: 0 after the harmless event, 1 after the problem,
// and 2 once the setting is "always" and the harmless event is due as well.
TEST(Notify, GateSendsOnlyWhatIsDue) {
    HttpPeer peer;
    config::Notify settings;
    settings.webhook = peer.base_url() + "/hook";
    NotifyEvent fine{"title", "body", false};

    EXPECT_TRUE(send_notification(settings, fine).empty());  // on = problems
    EXPECT_EQ(peer.requests().size(), 0u);
    EXPECT_TRUE(send_notification(settings, problem_event()).empty());
    EXPECT_EQ(peer.requests().size(), 1u);
    settings.on = config::NotifyOn::always;
    EXPECT_TRUE(send_notification(settings, fine).empty());
    EXPECT_EQ(peer.requests().size(), 2u);

    // No channel at all: nothing, also for a problem; a token file alone is no channel.
    config::Notify none;
    none.telegram_token_file = "/nonexistent/token";
    EXPECT_TRUE(send_notification(none, problem_event()).empty());
    // A chat without a token file passes the gate but sends and reports nothing.
    config::Notify half;
    half.telegram_chat = "42";
    EXPECT_TRUE(send_notification(half, problem_event()).empty());
    EXPECT_EQ(peer.requests().size(), 2u);
}

TEST(Notify, WebhookPostsTextAndContentCutToCharacters) {
    EXPECT_EQ(webhook_json("a\"b\\c\n\x01"), R"({"text":"a\"b\\c\n\u0001","content":"a\"b\\c\n\u0001"})");

    // Exactly 1900 characters is still within the limit, so content is not cut.
    const std::string exact(1900, 'x');
    EXPECT_EQ(webhook_json(exact), "{\"text\":\"" + exact + "\",\"content\":\"" + exact + "\"}");
    // 1901 characters whose 1900th is "é" (two bytes): content ends with the whole "é".
    const std::string long_text = std::string(1899, 'x') + "\xC3\xA9" + "y";
    ASSERT_EQ(util::code_point_count(long_text), 1901u);
    // The text field stays whole; only content is cut. The first 1900 characters take 1901 bytes
    // here, so a cut after 1900 bytes would leave half of the "é" and break the UTF-8.
    EXPECT_EQ(webhook_json(long_text),
              "{\"text\":\"" + long_text + "\",\"content\":\"" + std::string(1899, 'x') + "\xC3\xA9\"}");

    HttpPeer peer;
    config::Notify settings;
    settings.webhook = peer.base_url() + "/hooks/abc?x=1";
    EXPECT_TRUE(send_notification(settings, problem_event()).empty());
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The query string must reach the server along with the path, since a webhook address may
    // depend on it.
    EXPECT_EQ(requests[0].target, "/hooks/abc?x=1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "vardok/0.1.0");
    // Title and body are joined by one line feed before the JSON is built.
    EXPECT_EQ(requests[0].body, webhook_json("Vardok - host - docs: failed\n1 file, 2 B\nwarning one"));
}

TEST(Notify, TelegramSendsTheChatAsTextAndTheTrimmedToken) {
    Scratch scratch("telegram");
    // Only the first line counts, and the blanks and the CR around it are trimmed. If any of them
    // stayed, they would end up in the request path, which is built from the token.
    const auto token = scratch.write("token", "  123:ABC-def \r\nsecond line\n");
    HttpPeer peer;
    config::Notify settings;
    settings.telegram_token_file = token;
    settings.telegram_chat = "-100200300";
    NotifyTransport transport;
    transport.telegram_base = peer.base_url();
    peer.script({http_reply(200, "{\"ok\":true}")});
    EXPECT_TRUE(send_notification(settings, problem_event(), transport).empty());
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/bot123:ABC-def/sendMessage");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The chat id is sent as a JSON string, so the minus sign and digits pass through as they were
    // configured.
    EXPECT_EQ(requests[0].body,
              R"({"chat_id":"-100200300","text":"Vardok - host - docs: failed\n1 file, 2 B\nwarning one"})");
}

TEST(Notify, TelegramFailuresSayOnlyNetworkOrTheStatus) {
    Scratch scratch("telegram-fail");
    const auto token = scratch.write("token", "999:SECRET\n");
    config::Notify settings;
    settings.telegram_token_file = token;
    settings.telegram_chat = "42";
    NotifyTransport transport;
    // Limits how long the stalled peer below can hold up the test.
    transport.request_timeout = std::chrono::milliseconds(400);

    struct Case {
        const char* name;
        std::vector<test::PeerStep> steps;
        const char* expected;
    };
    std::vector<Case> cases;
    // The reply body repeats the token, yet the expected text has only the status: what the server
    // says must not get into the failure, because the token is a secret.
    cases.push_back({"not found", {http_reply(404, "{\"description\":\"999:SECRET\"}")}, "telegram: 404"});
    cases.push_back({"server error", {http_reply(502)}, "telegram: 502"});
    cases.push_back({"dropped", {http_drop()}, "telegram: network"});
    cases.push_back({"time-out", {http_stall()}, "telegram: network"});
    // The peer does answer here, but with a sixth redirect, one more than is followed. No final
    // status exists, so this counts as a network failure.
    cases.push_back({"redirects past the limit",
                     {http_redirect(302, "/1"), http_redirect(302, "/2"), http_redirect(302, "/3"),
                      http_redirect(302, "/4"), http_redirect(302, "/5"), http_redirect(302, "/6")},
                     "telegram: network"});
    // Not const, because the steps are moved out of the case into the peer.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer;
        peer.script(std::move(c.steps));
        transport.telegram_base = peer.base_url();
        EXPECT_EQ(send_notification(settings, problem_event(), transport),
                  std::vector<std::string>{c.expected});
    }
    transport.telegram_base = "http://127.0.0.1:" + std::to_string(closed_port());
    EXPECT_EQ(send_notification(settings, problem_event(), transport),
              std::vector<std::string>{"telegram: network"});

    // An unreadable token file: its path and the system's text, and no request.
    settings.telegram_token_file = scratch.path() / "missing";
    // The base still points to the closed port, so a request sent in spite of the missing file
    // would have given "telegram: network" instead.
    EXPECT_EQ(send_notification(settings, problem_event(), transport),
              std::vector<std::string>{"telegram: " + (scratch.path() / "missing").string() +
                                       ": No such file or directory (os error 2)"});
}

// Unlike Telegram, whose token is part of the address, this channel passes on libcurl's error text
// after the prefix. Only the start is compared, and the checks in the loop make sure that whatever
// follows does not give the address away.
TEST(Notify, WebhookFailuresNameTheStatusOrTheNetworkButNeverTheAddress) {
    config::Notify settings;
    NotifyTransport transport;
    transport.request_timeout = std::chrono::milliseconds(400);
    struct Case {
        const char* name;
        std::vector<test::PeerStep> steps;
        const char* expected_start;
    };
    std::vector<Case> cases;
    cases.push_back({"bad request", {http_reply(400)}, "webhook: HTTP 400"});
    // The secret part of the address is put into the reply body too, so the test also notices if
    // the server's answer is copied into the failure.
    cases.push_back({"server error", {http_reply(500, "hooks/SECRET")}, "webhook: HTTP 500"});
    cases.push_back({"dropped", {http_drop()}, "webhook: Server returned nothing"});
    cases.push_back({"time-out", {http_stall()}, "webhook: Timeout was reached"});
    cases.push_back({"redirects past the limit",
                     {http_redirect(307, "/1"), http_redirect(307, "/2"), http_redirect(307, "/3"),
                      http_redirect(307, "/4"), http_redirect(307, "/5"), http_redirect(307, "/6")},
                     "webhook: Number of redirects hit maximum amount"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpPeer peer;
        peer.script(std::move(c.steps));
        settings.webhook = peer.base_url() + "/hooks/SECRET";
        const auto failures = send_notification(settings, problem_event(), transport);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].starts_with(c.expected_start)) << failures[0];
        EXPECT_EQ(failures[0].find("SECRET"), std::string::npos) << failures[0];
        EXPECT_EQ(failures[0].find("http"), std::string::npos) << failures[0];
    }

    // Five redirects are followed; a 307 keeps the POST and its body.
    HttpPeer peer;
    // Five redirects and the final reply make six requests, numbered 0 to 5 below. Status 204
    // counts as success although it has no body.
    peer.script({http_redirect(307, "/1"), http_redirect(307, "/2"), http_redirect(307, "/3"),
                 http_redirect(307, "/4"), http_redirect(307, "/5"), http_reply(204)});
    settings.webhook = peer.base_url() + "/start";
    EXPECT_TRUE(send_notification(settings, problem_event(), transport).empty());
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[5].method, "POST");
    EXPECT_EQ(requests[5].body, requests[0].body);
}

TEST(Notify, HttpsChannelsVerifyTheServerCertificate) {
    Scratch scratch("https");
    const auto certificate = test::make_test_certificate(scratch.path());
    const auto token = scratch.write("token", "1:T\n");
    HttpPeer peer(certificate);
    config::Notify settings;
    settings.webhook = peer.base_url() + "/hook";
    settings.telegram_token_file = token;
    settings.telegram_chat = "7";
    NotifyTransport transport;
    transport.telegram_base = peer.base_url();
    // The peer's own certificate is handed over as the trusted one. One peer serves both channels,
    // which is why a single send leaves two requests.
    transport.extra_ca_file = certificate.cert;
    EXPECT_TRUE(send_notification(settings, problem_event(), transport).empty());
    EXPECT_EQ(peer.requests().size(), 2u);

    // Without the test certificate among the trusted ones both fail.
    transport.extra_ca_file.reset();
    const auto failures = send_notification(settings, problem_event(), transport);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_TRUE(failures[0].starts_with("webhook: ")) << failures[0];
    EXPECT_EQ(failures[1], "telegram: network");
    // Still two: the certificate is refused during the TLS handshake, before any request with the
    // token or the webhook path is sent.
    EXPECT_EQ(peer.requests().size(), 2u);
}

// ---- e-mail ---------------------------------------------------------------------------------

config::Email email_to(int port, config::EmailSecurity security) {
    config::Email email;
    email.server = "127.0.0.1";
    email.port = static_cast<std::uint16_t>(port);
    email.security = security;
    email.from = "Vardok Backup <backup@example.com>";
    email.to = {"ops@example.com", "Jane Doe <jane@example.org>"};
    return email;
}

// The received message with its Date header checked and taken out.
std::string without_date(const std::string& data) {
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns a string.
    EXPECT_TRUE(data.starts_with("Date: ")) << data;
    const auto end = data.find("\r\n");
    const std::string date = data.substr(6, end - 6);
    // "Sun, 27 Dec 2026 01:02:03 +0100"
    EXPECT_EQ(date.size(), 31u) << date;
    return data.substr(end + 2);
}

TEST(NotifyEmail, SendsTheMessageInEverySecurityModeWithEitherLogin) {
    Scratch scratch("smtp");
    const auto certificate = test::make_test_certificate(scratch.path());
    // The line end has to be trimmed while the blank inside the password stays, or the login at
    // the peer would fail.
    const auto password = scratch.write("password", "s3cret pass\n");
    struct Case {
        const char* name;
        config::EmailSecurity security;
        bool secure;
        bool starttls;
        const char* method;
    };
    const Case cases[] = {
        {"starttls with PLAIN", config::EmailSecurity::starttls, false, true, "PLAIN"},
        {"starttls with LOGIN", config::EmailSecurity::starttls, false, true, "LOGIN"},
        {"implicit TLS with PLAIN", config::EmailSecurity::tls, true, false, "PLAIN"},
        {"implicit TLS with LOGIN", config::EmailSecurity::tls, true, false, "LOGIN"},
        {"plain with PLAIN", config::EmailSecurity::none, false, false, "PLAIN"},
        {"plain with LOGIN", config::EmailSecurity::none, false, false, "LOGIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmtpPeerConfig peer_config;
        peer_config.secure = c.secure;
        peer_config.starttls = c.starttls;
        peer_config.certificate = certificate;
        // The peer offers just one method, so the client has to use the one this case is about.
        peer_config.auth = {c.method};
        peer_config.users = {{"backup-user", "s3cret pass"}};
        test::SmtpPeer peer(scratch.path() / c.name, peer_config);
        config::Notify settings;
        settings.email = email_to(peer.port(), c.security);
        settings.email->user = "backup-user";
        settings.email->password_file = password;
        NotifyTransport transport;
        transport.extra_ca_file = certificate.cert;
        const auto failures = send_notification(settings, problem_event(), transport);
        // GoogleTest evaluates the streamed part only when the check fails, and then the list has
        // a first element, so at(0) does not throw on success.
        EXPECT_TRUE(failures.empty()) << failures.at(0);
        const auto mails = peer.received();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_EQ(mails[0].method, c.method);
        EXPECT_EQ(mails[0].user, "backup-user");
        // With STARTTLS the session begins in plain text, but by the time the mail is handed over
        // it must be encrypted, just as with implicit TLS.
        EXPECT_EQ(mails[0].secure, c.security != config::EmailSecurity::none);
        EXPECT_EQ(mails[0].from, "backup@example.com");
        // The envelope has bare addresses; the display names appear only in the From and To
        // headers checked below.
        EXPECT_EQ(mails[0].to, (std::vector<std::string>{"ops@example.com", "jane@example.org"}));
        // EHLO names this computer (or 127.0.0.1 when its name cannot stand there).
        const auto host = platform::dns_host_name();
        EXPECT_TRUE(mails[0].ehlo == host || mails[0].ehlo == "[127.0.0.1]") << mails[0].ehlo;
        // The body ends without a line break, but the received data ends with CR LF, because the
        // dot that closes an SMTP message has to stand on a line of its own.
        EXPECT_EQ(without_date(mails[0].data),
                  "From: Vardok Backup <backup@example.com>\r\n"
                  "To: ops@example.com, Jane Doe <jane@example.org>\r\n"
                  "Subject: Vardok - host - docs: failed\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n"
                  "Content-Transfer-Encoding: 7bit\r\n"
                  "\r\n"
                  "1 file, 2 B\r\n"
                  "warning one\r\n");
    }
}

TEST(NotifyEmail, TranslatedTitlesAndBodiesAreEncodedAndCannotAddHeaders) {
    Scratch scratch("smtp-encoding");
    test::SmtpPeer peer(scratch.path(), {});
    config::Notify settings;
    settings.email = email_to(peer.port(), config::EmailSecurity::none);
    settings.email->to = {"ops@example.com"};
    // The title tries to smuggle in a Bcc header through its line break. The body has a line that
    // is just a dot, which SMTP would take for the end of the message, and one that starts with a
    // dot.
    const NotifyEvent event{"Vardok - sunucu - belgeler: başarısız\r\nBcc: victim@example.com",
                            "Günlük\n.\n.dotted line", true};
    EXPECT_TRUE(send_notification(settings, event).empty());
    const auto mails = peer.received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"ops@example.com"});  // no Bcc recipient
    const std::string data = without_date(mails[0].data);
    EXPECT_EQ(data.find("\r\nBcc:"), std::string::npos) << data;
    // The title is encoded with its line break inside, so the break travels as data and starts no
    // header. The first word takes 45 bytes: 40 up to the end of the first line, 2 for CR LF and 3
    // for "Bcc"; the rest goes into the second word. In base64, no body line starts with a dot.
    EXPECT_EQ(data,
              "From: Vardok Backup <backup@example.com>\r\n"
              "To: ops@example.com\r\n"
              "Subject: =?utf-8?B?VmFyZG9rIC0gc3VudWN1IC0gYmVsZ2VsZXI6IGJhxZ9hcsSxc8Sxeg0KQmNj?=\r\n"
              " =?utf-8?B?OiB2aWN0aW1AZXhhbXBsZS5jb20=?=\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "R8O8bmzDvGsNCi4NCi5kb3R0ZWQgbGluZQ==\r\n");
}

TEST(NotifyEmail, LoginIsUsedExactlyWhenAUserIsSet) {
    Scratch scratch("smtp-login");
    test::SmtpPeerConfig peer_config;
    peer_config.auth = {"PLAIN"};
    // The account has an empty password, so the first login succeeds only if a missing password
    // file is treated as an empty password.
    peer_config.users = {{"nopass", ""}};
    test::SmtpPeer peer(scratch.path(), peer_config);
    config::Notify settings;
    settings.email = email_to(peer.port(), config::EmailSecurity::none);

    // A user without a password file logs in with an empty password.
    settings.email->user = "nopass";
    EXPECT_TRUE(send_notification(settings, problem_event()).empty());
    // No user: no login, and the password file is not read (it does not even exist).
    settings.email->user.reset();
    settings.email->password_file = scratch.path() / "missing";
    EXPECT_TRUE(send_notification(settings, problem_event()).empty());
    const auto mails = peer.received();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].user, "nopass");
    // The peer recorded neither a user nor a method, so the second mail went out without any
    // login.
    EXPECT_EQ(mails[1].user, "");
    EXPECT_EQ(mails[1].method, "");

    // A user with an unreadable password file: its path and the system's text.
    settings.email->user = "nopass";
    // The setting still names the missing file from the step before. It did no harm without a
    // user, but now that a user is set it is read and ends the send.
    EXPECT_EQ(send_notification(settings, problem_event()),
              std::vector<std::string>{"e-mail: " + (scratch.path() / "missing").string() +
                                       ": No such file or directory (os error 2)"});
}

TEST(NotifyEmail, FailuresOfTheExchange) {
    Scratch scratch("smtp-fail");
    const auto certificate = test::make_test_certificate(scratch.path());
    // A second certificate under a name of its own. The client trusts it while the peer presents
    // the first one, so having some extra trusted certificate is not enough.
    const auto other = test::make_test_certificate(scratch.path(), "IP:127.0.0.1", "other");
    const auto password = scratch.write("password", "right\n");
    const auto wrong = scratch.write("wrong", "WRONG-PASSWORD\n");

    struct Case {
        const char* name;
        test::SmtpPeerConfig peer;
        config::EmailSecurity security;
        std::filesystem::path password_file;
        std::optional<std::filesystem::path> trusted;
        const char* expected_start;
    };
    test::SmtpPeerConfig no_starttls;
    no_starttls.auth = {"PLAIN"};
    no_starttls.users = {{"u", "right"}};
    // The other peers are copies of no_starttls, so its login data must be complete before this
    // point; later changes to it would not reach them.
    test::SmtpPeerConfig starttls = no_starttls;
    starttls.starttls = true;
    starttls.certificate = certificate;
    test::SmtpPeerConfig implicit = no_starttls;
    implicit.secure = true;
    implicit.certificate = certificate;
    test::SmtpPeerConfig rejecting = no_starttls;
    rejecting.reject_rcpt = "ops@example.com";
    // In the first case the peer would take the login without TLS, so falling back to plain text
    // would deliver the mail; the failure shows that the password is not sent that way. In the
    // last case only the first of two recipients is refused, yet the whole mail fails and nothing
    // reaches the second.
    const Case cases[] = {
        {"STARTTLS required but not offered", no_starttls, config::EmailSecurity::starttls, password,
         certificate.cert, "e-mail: Requested SSL level failed"},
        {"wrong password", starttls, config::EmailSecurity::starttls, wrong, certificate.cert,
         "e-mail: Login denied"},
        {"untrusted certificate with STARTTLS", starttls, config::EmailSecurity::starttls, password,
         other.cert, "e-mail: SSL peer certificate or SSH remote key was not OK"},
        {"untrusted certificate with implicit TLS", implicit, config::EmailSecurity::tls, password,
         std::nullopt, "e-mail: SSL peer certificate or SSH remote key was not OK"},
        {"implicit TLS against a plain server", no_starttls, config::EmailSecurity::tls, password,
         certificate.cert, "e-mail: SSL connect error"},
        {"recipient refused", rejecting, config::EmailSecurity::none, password, std::nullopt,
         "e-mail: Failed sending data to the peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::SmtpPeer peer(scratch.path() / c.name, c.peer);
        config::Notify settings;
        settings.email = email_to(peer.port(), c.security);
        settings.email->user = "u";
        settings.email->password_file = c.password_file;
        NotifyTransport transport;
        transport.extra_ca_file = c.trusted;
        transport.smtp_timeout = std::chrono::seconds(5);
        const auto failures = send_notification(settings, problem_event(), transport);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_TRUE(failures[0].starts_with(c.expected_start)) << failures[0];
        EXPECT_EQ(failures[0].find("WRONG-PASSWORD"), std::string::npos) << failures[0];
        // "right" is the password in the cases that do not use the wrong one, so between them the
        // two searches cover both password files.
        EXPECT_EQ(failures[0].find("right"), std::string::npos) << failures[0];
        EXPECT_TRUE(peer.received().empty());
    }
}

TEST(NotifyEmail, AServerThatNeverGreetsTimesOut) {
    // In SMTP the server speaks first, so a peer that stays silent keeps the client waiting for
    // the greeting until smtp_timeout ends the attempt. No mail content is involved.
    HttpPeer silent;  // accepts the connection and never says a word
    silent.script({http_stall()});
    config::Notify settings;
    settings.email = email_to(silent.port(), config::EmailSecurity::none);
    NotifyTransport transport;
    transport.smtp_timeout = std::chrono::seconds(1);
    const auto failures = send_notification(settings, problem_event(), transport);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("e-mail: Timeout was reached")) << failures[0];
}

TEST(NotifyEmail, AddressesAndRecipientsAreCheckedBeforeAnyConnection) {
    // Nothing listens on the port: a connection attempt would give a different text.
    const int port = closed_port();
    struct Case {
        const char* name;
        std::string from;
        std::vector<std::string> to;
        std::string server;
        const char* expected;
    };
    // The prefix names the setting at fault, from or to; a missing recipient has no address to
    // blame and gets the text of format_mail_message unchanged. In the second recipient the last @
    // separates "c@" from the domain, which makes it an invalid user, and the good first recipient
    // does not save the send.
    const Case cases[] = {
        {"no recipient",
         "a@example.com",
         {},
         "127.0.0.1",
         "e-mail: missing destination address, invalid envelope"},
        {"from without domain",
         "backup",
         {"b@example.com"},
         "127.0.0.1",
         "e-mail: from: missing domain or user"},
        {"from with a bad domain",
         "a@exa mple.com",
         {"b@example.com"},
         "127.0.0.1",
         "e-mail: from: invalid domain"},
        {"second recipient bad",
         "a@example.com",
         {"b@example.com", "c@@example.com"},
         "127.0.0.1",
         "e-mail: to: invalid user"},
        {"line break in a display name",
         "Evil\r\nBcc: x@example.com <a@example.com>",
         {"b@example.com"},
         "127.0.0.1",
         "e-mail: from: invalid display name"},
        {"unbalanced brackets",
         "a@example.com>",
         {"b@example.com"},
         "127.0.0.1",
         "e-mail: from: invalid mailbox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config::Notify settings;
        settings.email = email_to(port, config::EmailSecurity::starttls);
        settings.email->from = c.from;
        settings.email->to = c.to;
        settings.email->server = c.server;
        EXPECT_EQ(send_notification(settings, problem_event()), std::vector<std::string>{c.expected});
    }
    // A server name that cannot be used: the mail library's text, before the password file.
    config::Notify settings;
    settings.email = email_to(port, config::EmailSecurity::tls);
    settings.email->server = "bad host\r\nname";
    settings.email->user = "u";
    settings.email->password_file = "/nonexistent/password";
    const auto failures = send_notification(settings, problem_event());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with("e-mail: ")) << failures[0];
    // Had the password file been read first, the failure would contain its path, and with it this
    // word.
    EXPECT_EQ(failures[0].find("nonexistent"), std::string::npos) << failures[0];
}

// Each channel is set up to fail in its own way, so the list shows that a failure does not stop
// the channels after it. The order is webhook, Telegram, e-mail.
TEST(Notify, EveryChannelIsTriedAndFailuresComeInChannelOrder) {
    Scratch scratch("all");
    const auto token = scratch.write("token", "5:TOKEN\n");
    // Two separate peers, so that each can be given its own status and its requests are counted
    // apart.
    HttpPeer webhook;
    HttpPeer telegram;
    webhook.script({http_reply(500)});
    telegram.script({http_reply(404)});
    config::Notify settings;
    settings.webhook = webhook.base_url() + "/hook";
    settings.telegram_token_file = token;
    settings.telegram_chat = "1";
    // Both HTTP peers are alive and hold their ports at this point, so the closed port cannot be
    // one of theirs.
    settings.email = email_to(closed_port(), config::EmailSecurity::none);
    NotifyTransport transport;
    transport.telegram_base = telegram.base_url();
    const auto failures = send_notification(settings, problem_event(), transport);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "webhook: HTTP 500");
    EXPECT_EQ(failures[1], "telegram: 404");
    EXPECT_TRUE(failures[2].starts_with("e-mail: Couldn't connect to server")) << failures[2];
    // One request also means that a refused message is not tried again.
    EXPECT_EQ(telegram.requests().size(), 1u);
}

}  // namespace
}  // namespace vardok::notify
