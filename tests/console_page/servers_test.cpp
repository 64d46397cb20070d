// The servers screen in headless Chromium against the real back end: a real vardok service-run on
// loopback that is tested before it is saved, refreshed and asked to run its job; a fake server
// whose replies are hostile; and the page's dark scheme and narrow arrangement, with screenshots
// under <build>/artefacts/console_page/.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json_writer.hpp"
#include "tests/console/console_support.hpp"
#include "tests/console/data_home.hpp"
#include "tests/console_page/page_server.hpp"
#include "tests/peers/http_peer.hpp"
#include "tests/support/background.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

std::string json_text(std::string_view text) {
    return util::to_json(util::JsonValue::string(std::string(text)));
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Nothing listens on this loopback port (it is privileged and never used by the tests).
constexpr std::string_view k_unreachable = "127.0.0.1:1";

class ServersPage : public ConsoleTest {
  protected:
    // Runs `scenario` of page_driver.js against this test's data home; `options` is a JSON object.
    void run_scenario(const std::string& scenario, const std::string& options = "{}") {
        run_page_scenario(backend(), m_root / "browser", scenario, options);
    }

    void save_servers(const std::string& servers_json) {
        EXPECT_EQ(call_json("servers_save", R"({"servers":)" + servers_json + "}"), "null");
    }
};

TEST_F(ServersPage, ARealServiceIsTestedBeforeItIsSavedThenRefreshedAndRunThere) {
    write_settings("");
    // The other computer: its own data home with one job that runs only on request.
    const fs::path remote = m_root / "remote";
    write_file(remote / "src" / "a.txt", "hello");
    std::string settings = "[general]\nlanguage = \"en\"\nlow_priority = false\n\n";
    settings += "[general.api]\nlisten = \"127.0.0.1:0\"\n\n";
    settings += "[[job]]\nname = \"web\"\nsources = [" + json_text((remote / "src").string()) + "]\n";
    settings += "destination = " + json_text((remote / "dest").string()) + "\n";
    write_file(remote / "vardok.toml", settings);
    ::setenv("COMPUTERNAME", "backup-box", 1);
    Background service(remote, {"service-run"}, remote / "service.out");
    ::unsetenv("COMPUTERNAME");
    const auto port = wait_for_api_port(remote / "state" / "vardok.log", "127.0.0.1");
    ASSERT_TRUE(port.has_value());
    const std::string address = "127.0.0.1:" + *port;
    const std::string token = trimmed(read_file(remote / "state" / "api.token"));
    ASSERT_FALSE(token.empty());

    run_scenario("servers", R"({"address":)" + json_text(address) + R"(,"token":)" + json_text(token) +
                                R"(,"unreachable":)" + json_text(k_unreachable) + R"(,"host":"backup-box"})");

    // Only the entries that passed their test were saved (trimmed), and one was removed again.
    EXPECT_EQ(call_json("servers_list"), R"([{"name":"again","address":)" + json_text(address) +
                                             R"(,"token":)" + json_text(token) + R"(,"fingerprint":null}])");
    // The run that the page asked for ran on that computer.
    const std::string history = read_file(remote / "state" / "history.jsonl");
    EXPECT_NE(history.find(R"("job":"web")"), std::string::npos) << history;
    EXPECT_NE(history.find(R"("status":"ok")"), std::string::npos) << history;
    EXPECT_EQ(service.terminate(), 0);
}

TEST_F(ServersPage, HostileRepliesShowAsPlainTextWithNeutralClasses) {
    write_settings("");
    const std::string evil_name = R"(<img src=x onerror="window.__pwned=1">)";
    const std::string evil_host = R"(<img src=x onerror="window.__pwned=2">)";
    const std::string evil_version = "<script>window.__pwned=3</script>";
    const std::string status =
        R"({"host":)" + json_text(evil_host) + R"(,"version":)" + json_text(evil_version) +
        R"(,"jobs":[)"
        R"({"name":"<img src=x onerror=\"window.__pwned=4\">","last_status":"pill busy",)"
        R"("last_run":"not a date","snapshots":1e300},)"
        R"({"name":"<i>tilted</i>","last_status":"ok","last_run":"2025-13-45T99:00:00Z","snapshots":-1},)"
        R"({"name":"<b>bold</b>","last_status":"<svg onload=alert(1)>","last_run":12345,"snapshots":"many"},)"
        R"(null,7,"text",[1],)"
        R"({"name":{"nested":true},"last_status":["ok"],"last_run":null,"snapshots":18446744073709551615}]})";
    const std::string run_refusal = R"({"error":"<img src=x onerror=\"window.__pwned=5\">"})";

    HttpPeer peer;
    peer.set_responder([&](const RecordedRequest& request) {
        const std::string auth = request.header("Authorization").value_or("");
        if (request.method == "POST") {
            return http_reply(404, run_refusal, {{"Content-Type", "application/json"}});
        }
        if (auth == "Bearer odd") {
            return http_reply(200, R"("just a text")");
        }
        if (auth == "Bearer notjson") {
            return http_reply(200, "<html><script>window.__pwned=6</script></html>");
        }
        if (auth == "Bearer denied") {
            return http_reply(500, "<b>boom</b>");
        }
        return http_reply(200, status, {{"Content-Type", "application/json"}});
    });
    const std::string address = "127.0.0.1:" + std::to_string(peer.port());
    const auto entry = [&](std::string_view name, std::string_view token, std::string_view at) {
        return R"({"name":)" + json_text(name) + R"(,"address":)" + json_text(at) + R"(,"token":)" +
               json_text(token) + "}";
    };
    save_servers("[" + entry(evil_name, "evil", address) + "," + entry("", "odd", address) + "," +
                 entry("not json", "notjson", address) + "," + entry("denied", "denied", address) + "," +
                 entry("gone", "x", k_unreachable) + "]");

    // What the page must show for each job entry that is an object; the others are left out.
    std::string expected_jobs = "[";
    const auto job = [&](std::string_view pill, std::string_view name, std::string_view line) {
        if (expected_jobs.size() > 1) {
            expected_jobs += ",";
        }
        expected_jobs += R"({"pill":)" + json_text(pill) + R"(,"name":)" + json_text(name) + R"(,"line":)" +
                         json_text(line) + "}";
    };
    std::string huge = "1";
    for (int i = 0; i < 100; ++i) {
        huge += ",000";
    }
    job("pill|never ran", R"(<img src=x onerror="window.__pwned=4">)",
        "last: \u2014 \u00b7 backups: " + huge);
    job("pill ok|succeeded", "<i>tilted</i>", "last: \u2014 \u00b7 backups: -1");
    job("pill|never ran", "<b>bold</b>", "last: \u2014 \u00b7 backups: \u2014");
    job("pill|never ran", "[object Object]", "last: never ran \u00b7 backups: 18,446,744,073,709,552,000");
    expected_jobs += "]";

    run_scenario("hostile", R"({"evilName":)" + json_text(evil_name) + R"(,"evilHost":)" +
                                json_text(evil_host) + R"(,"evilVersion":)" + json_text(evil_version) +
                                R"(,"oddAddress":)" + json_text(address) + R"(,"runRefusal":)" +
                                json_text(run_refusal) + R"(,"evilJobs":)" + expected_jobs +
                                R"(,"serversPath":)" + json_text(m_state.servers_path.string()) + "}");

    // The run went to the server with the job's name unchanged in its path.
    bool asked = false;
    for (const auto& request : peer.requests()) {
        if (request.method == "POST") {
            EXPECT_EQ(request.target, "/v1/run/<b>bold</b>");
            EXPECT_EQ(request.header("Authorization").value_or(""), "Bearer evil");
            asked = true;
        }
    }
    EXPECT_TRUE(asked);
}

// A fake server with one ordinary job, for the screenshots of the servers screen.
class LooksPage : public ServersPage {
  protected:
    void SetUp() override {
        write_settings(fixture_settings(m_dest));
        write_fixture_backups(m_dest);
        write_file(m_state.state_dir / "vardok.log", "2025-03-04 02:00:00 [web] started\n");
        m_peer.set_fallback(http_reply(
            200,
            R"({"host":"backup-box","version":"0.1.0","jobs":[{"name":"web","last_status":"ok",)"
            R"("last_run":"2025-03-04T02:00:00+03:00","snapshots":3},{"name":"db","last_status":"failed",)"
            R"("last_run":"2025-03-04T03:00:00+03:00","snapshots":2}]})"));
        save_servers(R"([{"name":"backup-box","address":"127.0.0.1:)" + std::to_string(m_peer.port()) +
                     R"(","token":"t"}])");
    }

    HttpPeer m_peer;
};

TEST_F(LooksPage, TheDarkSchemeUsesTheDarkValuesAndKeepsTheFixedColours) {
    run_scenario("dark", R"({"dark":true})");
}

TEST_F(LooksPage, NarrowWindowsStackTheGridsAndHalveTheStats) {
    run_scenario("narrow");
}

}  // namespace
}  // namespace vardok::test
