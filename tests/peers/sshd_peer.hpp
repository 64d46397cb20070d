#pragma once
// OpenSSH's sshd on loopback for tests of the SFTP back end: started on a free port with its own
// configuration, the fixed test host key (tests/fixtures/ssh/host_ed25519) and one authorized user
// key (tests/fixtures/ssh/user_ed25519), key logins only, for the account that runs the tests.
// Every login gets only the server's own SFTP service, starting in home(), a folder of the test.
// Stopped and removed when the object goes.
//
// The sftp program of the back end is reached through the search path. client_path() is a folder
// holding an `sftp` that keeps the real program's behaviour but records each run (its arguments
// one a line in last_arguments(), its batch file in last_batch()) and keeps the known host keys in
// known_hosts() instead of the account's own ~/.ssh: put it in front of PATH (PathGuard).

#include <filesystem>
#include <optional>
#include <string>

namespace vardok::test {

class SshdPeer {
  public:
    // Throws std::runtime_error when sshd cannot be started.
    SshdPeer();
    ~SshdPeer();
    SshdPeer(const SshdPeer&) = delete;
    SshdPeer& operator=(const SshdPeer&) = delete;

    [[nodiscard]] int port() const { return m_port; }
    // The account the server lets in (the one running the tests).
    [[nodiscard]] const std::string& user() const { return m_user; }
    // The login folder of every session.
    [[nodiscard]] std::filesystem::path home() const { return m_folder / "home"; }
    // The authorized private key, and one the server does not know (both mode 0600).
    [[nodiscard]] std::filesystem::path user_key() const { return m_folder / "user_key"; }
    [[nodiscard]] std::filesystem::path unknown_key() const { return m_folder / "unknown_key"; }
    // The fixed host key's public line, as a known_hosts entry would hold it after the host.
    [[nodiscard]] std::string host_key_line() const;
    [[nodiscard]] std::string user_key_line() const;

    [[nodiscard]] std::filesystem::path client_path() const { return m_folder / "bin"; }
    [[nodiscard]] std::filesystem::path known_hosts() const { return m_folder / "known_hosts"; }
    [[nodiscard]] std::filesystem::path last_arguments() const { return m_folder / "last-arguments"; }
    [[nodiscard]] std::filesystem::path last_batch() const { return m_folder / "last-batch"; }

  private:
    bool start(int port);
    void stop();

    std::filesystem::path m_folder;
    std::string m_user;
    int m_pid = -1;
    int m_port = 0;
};

// Sets PATH for the life of the object and puts the old value back afterwards.
class PathGuard {
  public:
    explicit PathGuard(const std::string& value);
    // `folder` in front of the current PATH.
    static PathGuard prepend(const std::filesystem::path& folder);
    ~PathGuard();
    PathGuard(PathGuard&& other) noexcept;
    PathGuard(const PathGuard&) = delete;
    PathGuard& operator=(const PathGuard&) = delete;
    PathGuard& operator=(PathGuard&&) = delete;

  private:
    std::optional<std::string> m_old;
    bool m_active = true;
};

}  // namespace vardok::test
