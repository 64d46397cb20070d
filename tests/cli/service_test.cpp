// service-run as the system starts it: in the background, reached through its management interface
// with the remote command, and stopped by a termination request. The service command's words.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/json_reader.hpp"
#include "core/util/json_value.hpp"
#include "tests/cli/program.hpp"

extern char** environ;

namespace vardok::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// vardok started without waiting for it, standard output and error into `output`.
class Background {
  public:
    Background(const fs::path& home, const std::vector<std::string>& args, const fs::path& output) {
        std::vector<std::string> env_text;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view item(*entry);
            const std::string name(item.substr(0, item.find('=')));
            if (name != "VARDOK_HOME" && name != "VARDOK_LANG" && name != "ProgramData" &&
                name != "LANGUAGE" && name != "LC_ALL" && name != "LC_MESSAGES" && name != "LANG" &&
                name != "TZ") {
                env_text.emplace_back(item);
            }
        }
        env_text.push_back("VARDOK_HOME=" + home.string());
        env_text.emplace_back("TZ=UTC");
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
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
        const int started = ::posix_spawn(&m_pid, VARDOK_EXE, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) {
            m_pid = -1;
            ADD_FAILURE() << "vardok could not be started: " << started;
        }
    }
    ~Background() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            static_cast<void>(wait());
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Sends a termination request and waits; the exit code, or -1 when it was ended by a signal.
    int terminate() {
        ::kill(m_pid, SIGTERM);
        const int code = wait();
        return code;
    }

  private:
    int wait() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t m_pid = -1;
};

// Waits until `found` gives a value for the file's text; none after `limit`.
template <class Find>
auto wait_for(const fs::path& file, Find found, std::chrono::seconds limit = 60s)
    -> decltype(found(std::string())) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::error_code error;
        std::string text = fs::exists(file, error) ? read_file(file) : std::string();
        if (auto value = found(text)) {
            return value;
        }
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "gave up waiting on " << file << ":\n" << text;
            return std::nullopt;
        }
        std::this_thread::sleep_for(50ms);
    }
}

class ServiceRun : public ProgramTest {};

TEST_F(ServiceRun, ServesARunRequestAndTheStatusAndStopsCleanly) {
    write_file(home() / "src" / "a.txt", "hello");
    write_file(config_path(),
               "[general]\nlanguage = \"en\"\nlow_priority = false\n\n[general.api]\nlisten = "
               "\"127.0.0.1:0\"\n\n[[job]]\nname = \"web\"\nsources = [\"" +
                   (home() / "src").string() + "\"]\ndestination = \"" + (home() / "dest").string() + "\"\n");
    const fs::path log = home() / "state" / "vardok.log";
    Background service(home(), {"service-run"}, home() / "service.out");

    const auto port = wait_for(log, [](const std::string& text) -> std::optional<std::string> {
        std::smatch match;
        static const std::regex listening(R"(management API listening: 127\.0\.0\.1:(\d+)\n)");
        if (std::regex_search(text, match, listening)) {
            return match[1].str();
        }
        return std::nullopt;
    });
    ASSERT_TRUE(port.has_value());
    const std::string address = "127.0.0.1:" + *port;

    const Outcome queued = run({"remote", address, "run", "web"});
    EXPECT_EQ(queued.code, 0) << queued.err;
    EXPECT_EQ(queued.out, "\"web\" was queued on the remote server.\n");

    const auto line = wait_for(home() / "state" / "history.jsonl",
                               [](const std::string& text) -> std::optional<std::string> {
                                   if (text.find('\n') == std::string::npos) {
                                       return std::nullopt;
                                   }
                                   return text.substr(0, text.find('\n'));
                               });
    ASSERT_TRUE(line.has_value());
    EXPECT_NE(line->find(R"("job":"web")"), std::string::npos) << *line;
    EXPECT_NE(line->find(R"("status":"ok")"), std::string::npos) << *line;
    EXPECT_EQ(std::distance(fs::directory_iterator(home() / "dest" / "web"), fs::directory_iterator()), 2)
        << "the archive and its sidecar manifest";

    const Outcome status = run({"remote", address, "status", "--json"});
    ASSERT_EQ(status.code, 0) << status.err;
    const auto document = util::parse_json(status.out);
    ASSERT_TRUE(document.has_value()) << status.out;
    const auto* jobs = document->find("jobs");
    ASSERT_NE(jobs, nullptr);
    ASSERT_EQ(jobs->elements().size(), 1u);
    const auto& web = jobs->elements()[0];
    EXPECT_EQ(web.find("name")->as_string(), "web");
    EXPECT_EQ(web.find("last_status")->as_string(), "ok");
    EXPECT_EQ(web.find("snapshots")->as_number().u, 1u);

    EXPECT_EQ(service.terminate(), 0);
    const std::string text = read_file(log);
    EXPECT_TRUE(text.ends_with(" scheduler stopped\n")) << text;
    EXPECT_NE(text.find(" Vardok Backup scheduler started (settings: " + config_path().string() + ")\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" [web] started\n"), std::string::npos) << text;
    EXPECT_EQ(read_file(home() / "service.out").size(), text.size()) << "the same lines on standard output";
}

TEST_F(ServiceRun, ServiceWordsAreExact) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"service"}, {"servis", "Install"}, {"service", "remove"}}) {
        const Outcome outcome = run(args);
        EXPECT_EQ(outcome.code, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "error: usage: service install | uninstall\n");
    }
}

}  // namespace
}  // namespace vardok::test
