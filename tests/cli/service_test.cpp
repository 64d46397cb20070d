// service-run as the system starts it: in the background, reached through its management interface
// with the remote command, and stopped by a termination request. The service command's words.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/util/json_reader.hpp"
#include "core/util/json_value.hpp"
#include "tests/cli/program.hpp"
#include "tests/support/background.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Starts the program in the background as service-run and drives it from outside through the
// remote command. The listening port is found in the log first, because nothing can be sent before
// it is known. A queued run is then followed through the history file, the destination folder and
// the status document. Termination comes last, since the closing log line and the comparison with
// standard output need a finished process. A second test, without a background process, checks
// that wrong service words are refused.
class ServiceRun : public ProgramTest {};

TEST_F(ServiceRun, ServesARunRequestAndTheStatusAndStopsCleanly) {
    write_file(home() / "src" / "a.txt", "hello");
    // Port 0 makes the system pick a free port, so the test cannot collide with another listener.
    // The real port is therefore known only from the log.
    write_file(config_path(),
               "[general]\nlanguage = \"en\"\nlow_priority = false\n\n[general.api]\nlisten = "
               "\"127.0.0.1:0\"\n\n[[job]]\nname = \"web\"\nsources = [\"" +
                   (home() / "src").string() + "\"]\ndestination = \"" + (home() / "dest").string() + "\"\n");
    const fs::path log = home() / "state" / "vardok.log";
    Background service(home(), {"service-run"}, home() / "service.out");

    const auto port = wait_for_api_port(log, "127.0.0.1");
    ASSERT_TRUE(port.has_value());
    const std::string address = "127.0.0.1:" + *port;

    const Outcome queued = run({"remote", address, "run", "web"});
    EXPECT_EQ(queued.code, 0) << queued.err;
    EXPECT_EQ(queued.out, "\"web\" was queued on the remote server.\n");

    // The remote command returns once the job is queued, so the result has to be waited for. A
    // line counts only when its newline is there; otherwise a half-written record could be taken
    // for a whole one.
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

    // The log is read after the process has ended, because its last line is written during the
    // stop.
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
    // A missing word, a capital letter and an unknown word fail alike, and the usage text says
    // "service" even when "servis" was typed.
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
