// curl against every route of the interface.

#include <gtest/gtest.h>

#include <string>

#include "core/util/json_reader.hpp"
#include "tests/api/api_support.hpp"

namespace vardok::test {
namespace {

// `raw` keeps the exact bytes for whole comparisons; `body` keeps its default value when they are
// not JSON.
struct CurlReply {
    int http_code = 0;
    util::JsonValue body;
    std::string raw;
};

class CurlTest : public ApiServerTest {
  protected:
    CurlReply curl(const std::string& method, const std::string& target,
                   const std::string& token = std::string(k_token)) const {
        // The -w format puts a line end and the status code after the body, so one output carries
        // both.
        const auto run =
            run_tool("curl", {"-s", "-X", method, "-H", "Authorization: Bearer " + token, "-o", "-", "-w",
                              "\n%{http_code}", "http://127.0.0.1:" + std::to_string(m_port) + target});
        EXPECT_EQ(run.code, 0) << run.err;
        CurlReply reply;
        // The last line end is the one curl added, so line ends inside the body do no harm. For
        // {"queued":"db"} the split is at 15 and "202" follows.
        const auto split = run.out.rfind('\n');
        reply.raw = run.out.substr(0, split);
        reply.http_code = std::stoi(run.out.substr(split + 1));
        auto parsed = util::parse_json(reply.raw);
        // Error replies pass through here too, so every reply fetched this way must be JSON.
        EXPECT_TRUE(parsed.has_value()) << reply.raw;
        if (parsed) {
            reply.body = *parsed;
        }
        return reply;
    }

    // history.jsonl with the runs web 0..59, then db 100..104 and one of the job "my%20job".
    void write_history() const {
        std::string text;
        // Only the job and the file count vary. The count serves as the run's number, by which
        // files_of recognises it in a reply.
        const auto line = [](const std::string& job, int files) {
            return R"({"job":")" + job +
                   R"(","started":"2025-01-01T02:00:00Z","finished":"2025-01-01T02:00:01Z","status":"ok",)" +
                   R"("files":)" + std::to_string(files) +
                   R"(,"bytes":0,"archive_bytes":0,"skipped":0,"changed":0,"deleted":[]})" + "\n";
        };
        for (int i = 0; i < 60; ++i) {
            text += line("web", i);
        }
        for (int i = 100; i < 105; ++i) {
            text += line("db", i);
        }
        // The name really contains "%20". The filter my%20job must find it letter by letter; if
        // the query were decoded, it would look for "my job" and find nothing.
        text += line("my%20job", 999);
        write_text(m_state / "history.jsonl", text);
    }
};

std::vector<std::uint64_t> files_of(const util::JsonValue& history) {
    std::vector<std::uint64_t> out;
    for (const auto& report : history.elements()) {
        const auto* files = report.find("files");
        // 9999 marks a report without the field; write_history uses no such number, so the
        // comparison fails instead of a null pointer being read.
        out.push_back(files != nullptr ? files->as_number().u : 9999);
    }
    return out;
}

// `to` is left out: range(0, 60) gives 0 to 59.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> out;
    for (auto i = from; i < to; ++i) {
        out.push_back(i);
    }
    return out;
}

TEST_F(CurlTest, StatusDocument) {
    start();
    const auto reply = curl("GET", "/v1/status");
    EXPECT_EQ(reply.http_code, 200);
    // The ASSERT forms end the test here, before the lines below would follow a null pointer or
    // index a list that is too short.
    ASSERT_NE(reply.body.find("jobs"), nullptr);
    ASSERT_EQ(reply.body.find("jobs")->elements().size(), 2U);
    EXPECT_EQ(reply.body.find("jobs")->elements()[0].find("name")->as_string(), "web");
    EXPECT_EQ(reply.body.find("app")->as_string(), "vardok");
}

TEST_F(CurlTest, HistoryLimitsAndJobFilter) {
    write_history();
    start();
    const std::vector<std::uint64_t> db = {100, 101, 102, 103, 104};
    std::vector<std::uint64_t> all = range(0, 60);
    all.insert(all.end(), db.begin(), db.end());
    all.push_back(999);
    // Of the 66 runs the first 16 drop out, leaving 16 to 59, 100 to 104 and 999: 44 + 5 + 1 = 50.
    const std::vector<std::uint64_t> last50(all.end() - 50, all.end());
    struct Case {
        std::string target;
        std::vector<std::uint64_t> files;
    };
    // A limit that is not a number, or is negative, falls back to 50, while "+7" counts as 7 and
    // gives 59, 100 to 104 and 999. The job filter comes before the limit: the last three runs
    // overall are 103, 104 and 999, so limiting first would leave none for web. An empty job is
    // still a filter and matches no run.
    const std::vector<Case> cases = {
        {"/v1/history", last50},
        {"/v1/history?limit=5000", all},
        {"/v1/history?limit=0", {}},
        {"/v1/history?limit=abc", last50},
        {"/v1/history?limit=-1", last50},
        {"/v1/history?limit=+7", std::vector<std::uint64_t>(all.end() - 7, all.end())},
        {"/v1/history?job=web&limit=3", {57, 58, 59}},
        {"/v1/history?job=db", db},
        {"/v1/history?job=", {}},
        {"/v1/history?job=my%20job", {999}},
    };
    for (const auto& c : cases) {
        const auto reply = curl("GET", c.target);
        EXPECT_EQ(reply.http_code, 200) << c.target;
        EXPECT_EQ(files_of(reply.body), c.files) << c.target;
    }
}

TEST_F(CurlTest, BackupListOfAJob) {
    const auto folder = m_dir.path() / "dest" / "web";
    std::filesystem::create_directories(folder);
    write_text(folder / "web-20250101-020000.tar.zst", std::string(100, 'x'));
    write_text(folder / "web-20250102-020000.diff.tar.zst.enc", std::string(250, 'y'));
    // Lies in the folder of web but bears another job's name, so it must not be listed.
    write_text(folder / "other-20250101-020000.tar.zst", "z");
    start();
    const auto reply = curl("GET", "/v1/snapshots/web");
    EXPECT_EQ(reply.http_code, 200);
    ASSERT_EQ(reply.body.elements().size(), 2U) << reply.raw;
    EXPECT_EQ(reply.body.elements()[0].find("name")->as_string(), "web-20250101-020000.tar.zst");
    // Kind and encryption can only come from the name (".diff", ".enc"), as the content is plain
    // filler.
    EXPECT_EQ(reply.body.elements()[1].find("kind")->as_string(), "diff");
    EXPECT_TRUE(reply.body.elements()[1].find("encrypted")->as_bool());
    EXPECT_EQ(reply.body.elements()[1].find("size")->as_number().u, 250U);

    const auto missing = curl("GET", "/v1/snapshots/nope");
    EXPECT_EQ(missing.http_code, 404);
    EXPECT_EQ(missing.raw, R"({"error":"job not found"})");
}

TEST_F(CurlTest, RunRequestQueuesTheName) {
    start();
    const auto reply = curl("POST", "/v1/run/db");
    EXPECT_EQ(reply.http_code, 202);
    EXPECT_EQ(reply.raw, R"({"queued":"db"})");
    // Nothing in this fixture takes names from the queue, so the request is still there. The
    // second, empty receive shows that it was queued just once.
    EXPECT_EQ(m_queue->try_receive(), std::optional<std::string>("db"));
    EXPECT_EQ(m_queue->try_receive(), std::nullopt);
}

TEST_F(CurlTest, WrongTokenAndUnknownRoute) {
    start();
    const auto denied = curl("GET", "/v1/status", "wrong");
    EXPECT_EQ(denied.http_code, 401);
    EXPECT_EQ(denied.raw, R"({"error":"unauthorized"})");
    // Sent with the right token, so the 404 comes from the route and not from the token check.
    const auto unknown = curl("GET", "/v1/other");
    EXPECT_EQ(unknown.http_code, 404);
    EXPECT_EQ(unknown.raw, R"({"error":"not found"})");
}

// Closing a connection with unread input can make TCP send a reset, which may destroy a reply the
// client has not read yet. Here 200,000 - 65,536 = 134,464 bytes are left over, and the reply must
// survive them.
TEST_F(CurlTest, LargeBodyIsDroppedAndTheReplyStillArrives) {
    start();
    // curl sends 200,000 bytes; the interface reads 65,536 and answers.
    const auto run = run_tool(
        "curl",
        {"-s", "-X", "POST", "-H", "Authorization: Bearer " + std::string(k_token), "--data-binary", "@-",
         "-o", "-", "-w", "\n%{http_code}", "http://127.0.0.1:" + std::to_string(m_port) + "/v1/run/web"},
        std::string(200000, 'q'));
    // Body, added line end and status code are compared as one text, since curl() above has no way
    // to send a body.
    EXPECT_EQ(run.out, "{\"queued\":\"web\"}\n202") << run.err;
}

}  // namespace
}  // namespace vardok::test
