#pragma once
// A real SMTP server on loopback for the e-mail tests: the npm smtp-server, run by
// tests/peers/smtp_peer.js under node, recording every message it accepts.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/http_peer.hpp"

namespace vardok::test {

struct SmtpPeerConfig {
    bool secure = false;    // TLS from the first byte
    bool starttls = false;  // STARTTLS offered (needs `certificate`)
    std::optional<TestCertificate> certificate;
    std::vector<std::string> auth;  // offered AUTH methods ("PLAIN", "LOGIN"); empty: no AUTH
    std::map<std::string, std::string> users;
    std::string reject_rcpt;  // a recipient answered with 550
};

struct ReceivedMail {
    std::string ehlo;
    bool secure = false;
    std::string method;  // AUTH method used; empty without AUTH
    std::string user;
    std::string from;
    std::vector<std::string> to;
    std::string data;  // the message bytes as the server got them (after dot-unstuffing)
};

class SmtpPeer {
  public:
    // Starts the server with its files in `folder` (created when missing); waits until it listens.
    // Throws std::runtime_error when it cannot be started.
    SmtpPeer(const std::filesystem::path& folder, const SmtpPeerConfig& config);
    ~SmtpPeer();
    SmtpPeer(const SmtpPeer&) = delete;
    SmtpPeer& operator=(const SmtpPeer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] std::vector<ReceivedMail> received() const;

  private:
    std::filesystem::path m_record;
    int m_pid = -1;
    int m_port = 0;
};

}  // namespace vardok::test
