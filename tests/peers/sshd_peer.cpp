/*
 * Runs a private OpenSSH server on loopback, for sftp only, and prepares the client side to match.
 * The SshdPeer constructor fills a temporary folder with keys, a home and an sftp wrapper script,
 * then calls start() with fresh ports until one attempt succeeds; stop() ends the server and
 * deletes the folder. Tests reach the wrapper by putting client_path() first on PATH, which
 * PathGuard does and later undoes. The wrapper notes each call's arguments and batch file, then
 * runs the real sftp.
 */
#include "tests/peers/sshd_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

// Passed to posix_spawn so that sshd gets the test's own environment.
extern char** environ;

namespace vardok::test {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as empty text; start() counts on this when it polls the log.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& path, const std::string& text, fs::perms perms) {
    // The temporary stream closes here, so the text is on file before the mode changes, even to
    // one without write permission.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, perms);
}

// A port that was free a moment ago on 127.0.0.1.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("sshd: socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick a free one, which getsockname() then reports.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("sshd: no free port");
    }
    ::close(fd);
    // The socket is closed by now, so another process may take the port before sshd does; the
    // constructor's retries cover that.
    return ntohs(address.sin_port);
}

// The first `sftp` on PATH that is not in `skip`.
fs::path real_sftp(const fs::path& skip) {
    const char* path = std::getenv("PATH");
    std::string list = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        // The last entry has no colon after it, so npos is cut to the list's size. For "/a:/bin"
        // the entries are 0 to 2 and 3 to 7; start then becomes 8, beyond the size of 7, and the
        // loop ends.
        const std::size_t end = std::min(list.find(':', start), list.size());
        const fs::path folder = list.substr(start, end - start);
        // The wrapper's own folder has to be skipped: a wrapper that found itself as the real sftp
        // would execute itself for ever.
        if (!folder.empty() && folder != skip && ::access((folder / "sftp").c_str(), X_OK) == 0) {
            return folder / "sftp";
        }
        start = end + 1;
    }
    return "/usr/bin/sftp";
}

// Uses the effective user, the one sshd will run as; the name goes into the AllowUsers line.
std::string current_user() {
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr) {
        throw std::runtime_error("sshd: no account name for the current user");
    }
    return entry->pw_name;
}

}  // namespace

SshdPeer::SshdPeer() : m_user(current_user()) {
    std::random_device random;
    m_folder = fs::temp_directory_path() /
               ("vardok-sshd-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    fs::create_directories(m_folder / "home");
    fs::create_directories(client_path());

    const fs::path fixtures = fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "ssh";
    // Checked-out files carry the checkout's modes; sshd and ssh refuse private keys others can read.
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    // The keys are copied rather than used in place, so that their modes can be set without
    // touching the checkout.
    write_text(m_folder / "host_key", read_text(fixtures / "host_ed25519"), owner_only);
    write_text(user_key(), read_text(fixtures / "user_ed25519"), owner_only);
    // The host's private key is a well-formed key that no account authorizes.
    write_text(unknown_key(), read_text(fixtures / "host_ed25519"), owner_only);
    write_text(m_folder / "authorized_keys", read_text(fixtures / "user_ed25519.pub"), owner_only);

    const fs::path sftp = real_sftp(client_path());
    // The wrapper writes its arguments one per line, so "sftp -b /tmp/x host" leaves three lines.
    // Each call overwrites the record of the one before. The batch file is copied only when -b is
    // the first argument. -F /dev/null and the known-hosts options shut out the developer's own
    // ssh settings, and exec hands the real program's exit status straight to the caller. The file
    // must be executable to be found on PATH.
    write_text(client_path() / "sftp",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > '" +
                   last_arguments().string() +
                   "'\n"
                   "if [ \"$1\" = -b ] && [ -f \"$2\" ]; then cp \"$2\" '" +
                   last_batch().string() +
                   "'; fi\n"
                   "exec '" +
                   sftp.string() + "' -F /dev/null -o 'UserKnownHostsFile=" + known_hosts().string() +
                   "' -o GlobalKnownHostsFile=/dev/null \"$@\"\n",
               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                   fs::perms::others_exec);

    // sshd started by root insists on its privilege separation folder, which a fresh container lacks.
    if (::geteuid() == 0) {
        ::mkdir("/run/sshd", 0755);
    }
    // Each attempt asks for a new port, because the previous one may have been taken in between.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start(free_port())) {
            return;
        }
    }
    // Read before stop(), which deletes the log together with the folder.
    const std::string log = read_text(m_folder / "sshd.log");
    // The destructor does not run when the constructor throws, so this cleans up by hand.
    stop();
    throw std::runtime_error("sshd did not start: " + log);
}

SshdPeer::~SshdPeer() {
    stop();
}

// Writes a configuration for this port, spawns sshd and watches its log. Returns true once it
// listens and false when it exits or the time runs out; throws when it cannot be spawned at all.
bool SshdPeer::start(int port) {
    const fs::path config = m_folder / "sshd_config";
    // When the tests run as root, AllowUsers names root, so root must be let in, though by key
    // only.
    const std::string root_login = ::geteuid() == 0 ? "PermitRootLogin prohibit-password\n" : "";
    // StrictModes is off because the key file lies under the temp directory, whose owner and modes
    // sshd would otherwise check. ForceCommand turns each session into sftp starting in home(),
    // whatever command the client asks for.
    write_text(config,
               "ListenAddress 127.0.0.1:" + std::to_string(port) + "\n" + "HostKey " +
                   (m_folder / "host_key").string() + "\n" + "AuthorizedKeysFile " +
                   (m_folder / "authorized_keys").string() + "\n" + "AllowUsers " + m_user + "\n" +
                   root_login +
                   "PidFile none\n"
                   "UsePAM no\n"
                   "StrictModes no\n"
                   "PubkeyAuthentication yes\n"
                   "PasswordAuthentication no\n"
                   "KbdInteractiveAuthentication no\n"
                   "AllowTcpForwarding no\n"
                   "AllowAgentForwarding no\n"
                   "X11Forwarding no\n"
                   "PermitTTY no\n"
                   "Subsystem sftp internal-sftp\n"
                   "ForceCommand internal-sftp -d " +
                   home().string() + "\n" + "LogLevel INFO\n",
               fs::perms::owner_read | fs::perms::owner_write);

    const fs::path log = m_folder / "sshd.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncated on each start, so the log shows the current attempt only and an old line cannot
    // pass for this server's.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must follow the action above, as it copies the log's descriptor; -e makes sshd log to
    // standard error.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -D keeps sshd in the foreground, so the spawned pid is the server itself and can be
    // signalled and waited for. sshd expects to be started by its absolute path.
    std::vector<std::string> args = {"/usr/sbin/sshd", "-D", "-e", "-f", config.string()};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error(std::string("sshd could not be started: ") + std::strerror(spawned));
    }
    m_pid = pid;

    // sshd says so in its log once it listens; a port taken in between makes it exit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(log).find("Server listening on") != std::string::npos) {
            m_port = port;
            return true;
        }
        int status = 0;
        // WNOHANG returns 0 while sshd still runs and its pid once it has exited.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The pid is reaped and the system may reuse it; -1 keeps stop() from signalling a
            // stranger.
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void SshdPeer::stop() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        // Waits for sshd to exit before its folder goes; a signal that interrupts the wait just
        // restarts it.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    // Errors are swallowed because the destructor comes through here and must not throw.
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

std::string SshdPeer::host_key_line() const {
    const fs::path fixtures = fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "ssh";
    std::string line = read_text(fixtures / "host_ed25519.pub");
    // Cuts the key file's trailing comment, which starts at " vardok", and the line end with it,
    // leaving the key type and the key.
    return line.substr(0, line.find(" vardok"));
}

std::string SshdPeer::user_key_line() const {
    const fs::path fixtures = fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "ssh";
    std::string line = read_text(fixtures / "user_ed25519.pub");
    // Same cut as in host_key_line(), here for the user's public key.
    return line.substr(0, line.find(" vardok"));
}

PathGuard::PathGuard(const std::string& value) {
    // m_old stays empty when PATH was not set, which tells the destructor to unset it again.
    if (const char* old = std::getenv("PATH")) {
        m_old = old;
    }
    ::setenv("PATH", value.c_str(), 1);
}

PathGuard PathGuard::prepend(const fs::path& folder) {
    const char* old = std::getenv("PATH");
    // With PATH "/usr/bin" and folder "/tmp/x" the new value is "/tmp/x:/usr/bin", so programs in
    // the folder win and the others are still found. An unset PATH gets the usual system folders.
    return PathGuard(folder.string() + ":" + (old != nullptr ? old : "/usr/bin:/bin"));
}

PathGuard::PathGuard(PathGuard&& other) noexcept : m_old(std::move(other.m_old)), m_active(other.m_active) {
    // Only one guard may restore PATH. Testing m_old would not do, since a moved-from optional
    // still counts as holding a value.
    other.m_active = false;
}

// Puts back the value seen at construction, so nested guards must end in reverse order. The change
// affects the whole process, including children started meanwhile.
PathGuard::~PathGuard() {
    if (!m_active) {
        return;
    }
    if (m_old) {
        ::setenv("PATH", m_old->c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

}  // namespace vardok::test
