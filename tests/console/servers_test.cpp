// The console's server list on disk (round trip, exact text, access rights, damaged files) and
// the two commands that talk to a listed server, against a real interface on loopback.

#include <sys/stat.h>

#include "console/servers.hpp"
#include "core/api/run_queue.hpp"
#include "core/api/server.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Checks how servers_save and servers_list write and read the console's server list, then how
// server_status and server_run reach a listed server. The first tests compare the file at
// servers_path and the replies as exact text. The last one starts the API server in this process
// on loopback, takes the port it was given and passes server entries with that address straight to
// the commands, without saving them to the list.
constexpr std::string_view k_token = "console-srv-token-0123456789abcdef01234";

// The mask keeps the permission bits and drops the file type. st starts zeroed, so after a failed
// stat, which is reported but does not stop the test, no leftover memory is returned.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

class ConsoleServers : public ConsoleTest {};

TEST_F(ConsoleServers, SavedListsReadBackWithTheirExactText) {
    EXPECT_EQ(call_json("servers_list"), "[]");
    EXPECT_EQ(call_json("servers_save", R"({"servers":[]})"), "null");
    // Saving an empty list still writes a file, which is not the same on disk as having none.
    EXPECT_EQ(read_file(m_state.servers_path), "[]");
    // The file holds tokens as plain text here, so it and its folder are open to the owner alone.
    EXPECT_EQ(mode_of(m_state.servers_path), 0600u);
    EXPECT_EQ(mode_of(m_state.servers_path.parent_path()), 0700u);

    // Covers three cases at once: an unknown member is dropped, a missing fingerprint is stored as
    // null, and an empty one stays an empty string.
    EXPECT_EQ(call_json("servers_save", R"({"servers":[{"name":"a","address":"h:1","token":"t1","extra":1},)"
                                        R"({"name":"","address":"h:2","token":"t2","fingerprint":""}]})"),
              "null");
    // The text is indented by two spaces and has no line end after the last bracket.
    EXPECT_EQ(read_file(m_state.servers_path),
              "[\n  {\n    \"name\": \"a\",\n    \"address\": \"h:1\",\n    \"token\": \"t1\",\n"
              "    \"fingerprint\": null\n  },\n  {\n    \"name\": \"\",\n    \"address\": \"h:2\",\n"
              "    \"token\": \"t2\",\n    \"fingerprint\": \"\"\n  }\n]");
    EXPECT_EQ(call_json("servers_list"), R"([{"name":"a","address":"h:1","token":"t1","fingerprint":null},)"
                                         R"({"name":"","address":"h:2","token":"t2","fingerprint":""}])");
    EXPECT_FALSE(fs::exists(m_state.servers_path.parent_path() / "console.tmp"));
}

TEST_F(ConsoleServers, DamagedFilesReadAsNoServers) {
    // In order: a second entry without a token, an object in place of the list, text cut short,
    // and a byte that is not UTF-8. The first case shows that one incomplete entry costs the whole
    // list, including the sound entry before it.
    const std::string cases[] = {
        R"([{"name":"a","address":"h:1","token":"t"},{"name":"b","address":"h:2"}])",
        R"({"name":"a","address":"h:1","token":"t"})",
        "[",
        "[{\"name\":\"a\",\"address\":\"h\xff\",\"token\":\"t\"}]",
    };
    for (const auto& text : cases) {
        write_file(m_state.servers_path, text);
        EXPECT_EQ(call_json("servers_list"), "[]") << text;
    }
    // A token protected for a user of another system cannot be read here; the rest still is.
    write_file(m_state.servers_path, R"([{"name":"w","address":"h:1","token":"dpapi:AQID"},)"
                                     R"({"name":"p","address":"h:2","token":"plain"}])");
    // Unlike an entry with no token, one whose token cannot be read stays in the list with an
    // empty token.
    EXPECT_EQ(call_json("servers_list"),
              R"([{"name":"w","address":"h:1","token":"","fingerprint":null},)"
              R"({"name":"p","address":"h:2","token":"plain","fingerprint":null}])");
    // rfind from position 0 equal to 0 means that the text starts with this; the detail after the
    // colon is left open.
    EXPECT_EQ(call_error("servers_save", R"({"servers":[{"name":"a","address":"h"}]})")
                  .rfind("invalid args `servers` for command `servers_save`: ", 0),
              0u);
}

TEST_F(ConsoleServers, StatusAndRunAgainstARealInterface) {
    write_settings("[[job]]\nname = \"web\"\nsources = [\"/s\"]\ndestination = \"/d\"\n");
    // Declared before bound and so destroyed after it, as the server's context holds a sender of
    // this queue.
    api::RunQueue queue;
    api::ApiContext context;
    context.queue = queue.sender();
    context.config_path = m_state.config_path;
    context.state_dir = m_state.state_dir;
    context.token = std::string(k_token);
    // Port 0 lets the system choose a free port, so the address can only be built afterwards from
    // bound->port.
    const auto bound = api::start_api_server("127.0.0.1:0", std::move(context), std::nullopt);
    ASSERT_TRUE(bound.has_value()) << bound.error();
    const std::string address = "127.0.0.1:" + std::to_string(bound->port);
    const std::string good =
        "{\"name\":\"s\",\"address\":\"" + address + "\",\"token\":\"" + std::string(k_token) + "\"}";
    // Differs from the good entry only in the token, so the 401 below can come from nothing else.
    const std::string bad = "{\"name\":\"s\",\"address\":\"" + address + "\",\"token\":\"nope\"}";

    const auto status = json(call_json("server_status", "{\"server\":" + good + "}"));
    ASSERT_NE(status.find("jobs"), nullptr);
    EXPECT_EQ(call_error("server_status", "{\"server\":" + bad + "}"),
              "the remote server answered HTTP 401: {\"error\":\"unauthorized\"}");
    EXPECT_EQ(call_json("server_run", "{\"server\":" + good + ",\"job\":\"web\"}"), "null");
    // The token is accepted but the settings written above list only "web", so the answer is 404.
    // The error repeats the server's body after the status code.
    EXPECT_EQ(call_error("server_run", "{\"server\":" + good + ",\"job\":\"other\"}"),
              "the remote server answered HTTP 404: {\"error\":\"job not found\"}");
    EXPECT_EQ(call_error("server_run", R"({"server":{"name":"s","token":"t"},"job":"x"})")
                  .rfind("invalid args `server` for command `server_run`: ", 0),
              0u);
}

}  // namespace
}  // namespace vardok::test
