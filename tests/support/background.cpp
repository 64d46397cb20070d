/*
 * Starts the vardok program as a child process with a controlled environment, ends it, and reads
 * what it has logged so far. The constructor sends the child's output to a file, which the waiting
 * functions poll until the wanted text appears. A positive m_pid marks a child not yet waited for;
 * waiting resets it to -1, so the destructor leaves a finished child alone.
 */
#include "tests/support/background.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>

extern char** environ;

namespace vardok::test {

namespace fs = std::filesystem;

Background::Background(const fs::path& home, const std::vector<std::string>& args, const fs::path& output) {
#ifdef VARDOK_EXE
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view item(*entry);
        // Without an equals sign, find gives npos and the whole item counts as the name.
        const std::string name(item.substr(0, item.find('=')));
        if (name != "VARDOK_HOME" && name != "VARDOK_LANG" && name != "ProgramData" && name != "LANGUAGE" &&
            name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG" && name != "TZ") {
            env_text.emplace_back(item);
        }
    }
    // Added after the inherited values were filtered out, so the child does not see two entries
    // for one name.
    env_text.push_back("VARDOK_HOME=" + home.string());
    env_text.emplace_back("TZ=UTC");
    // These pointers lead into env_text, so they are taken only once it is complete; a later
    // push_back could move the strings.
    std::vector<char*> envp;
    for (auto& item : env_text) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{VARDOK_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& item : argv_text) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in order: a relative output path is resolved before the change
    // of folder, and standard error is copied from standard output only after that has been
    // redirected.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
    const int started = ::posix_spawn(&m_pid, VARDOK_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        // posix_spawn returns the error number itself and may leave the pid unspecified, so it is
        // reset to keep the destructor from signalling it.
        m_pid = -1;
        ADD_FAILURE() << "vardok could not be started: " << started;
    }
#else
    static_cast<void>(home);
    static_cast<void>(args);
    static_cast<void>(output);
    ADD_FAILURE() << "this test binary was built without the vardok program";
#endif
}

Background::~Background() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        static_cast<void>(wait());
    }
}

int Background::terminate() {
    ::kill(m_pid, SIGTERM);
    const int code = wait();
    return code;
}

int Background::wait() {
    int status = 0;
    // A signal handled by the test process can interrupt the wait; only then is it repeated.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string text_so_far(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::optional<std::string> wait_for_api_port(const fs::path& log, const std::string& host) {
    std::string pattern;
    for (const char c : host) {
        if (c == '.' || c == '[' || c == ']') {
            pattern += '\\';
        }
        pattern += c;
    }
    const std::regex listening("management API listening: " + pattern + R"(:(\d+)\n)");
    return wait_for(log, [&](const std::string& text) -> std::optional<std::string> {
        std::smatch match;
        if (std::regex_search(text, match, listening)) {
            return match[1].str();
        }
        return std::nullopt;
    });
}

}  // namespace vardok::test
