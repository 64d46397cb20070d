// vardok api-info and vardok remote against an interface started in this process.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <regex>
#include <string>

#include "core/api/credentials.hpp"
#include "tests/api/api_support.hpp"

namespace vardok::test {
namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The first IPv4 address of this machine that is not a loopback address, if any.
std::optional<std::string> non_loopback_address() {
    ifaddrs* list = nullptr;
    // When the call fails there is no list to free, so the early return skips freeifaddrs, and the
    // caller then treats the machine as having no address beyond loopback.
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    // The walk ends at the first match, so on a machine with several such addresses the system's
    // own interface order decides which one is used.
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so the pointer has to be tested
        // before the family is read. The cast to sockaddr_in below holds only for AF_INET entries.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        const auto first = static_cast<unsigned>(ntohl(in4->sin_addr.s_addr) >> 24);
        if (first != 127) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
            // Copies the text into the string, which outlives both this buffer and the list freed
            // below.
            found = text;
        }
    }
    ::freeifaddrs(list);
    return found;
}

// Runs the vardok program as a child process while the interface lives in the test process, so a
// test can compare what the client printed with what really arrived in m_queue. Tests that call
// start() talk to the interface; the api-info tests only need the config file and the state
// directory.
class RemoteTest : public ApiServerTest {
  protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        m_token_file = m_dir.path() / "token.txt";
        // The file ends in a newline that is not part of the token, so every request that succeeds
        // with it also shows that the client drops the line end.
        write_text(m_token_file, std::string(k_token) + "\n");
    }

    ProgramRun vardok(std::vector<std::string> args, Env env = {}) const {
        args.insert(args.begin(), {"--config", m_config.string(), "--state", m_state.string()});
        // The defaults stand before the caller's pairs, so a test that passes its own VARDOK_TOKEN
        // or VARDOK_FINGERPRINT has its pair come later than the valueless one for the same name.
        env.insert(env.begin(), {{"VARDOK_LANG", "en"},
                                 {"VARDOK_TOKEN", std::nullopt},
                                 {"VARDOK_FINGERPRINT", std::nullopt},
                                 {"TZ", "UTC"}});
        return run_tool(VARDOK_EXE, args, {}, env);
    }

    ProgramRun remote(const std::string& address, std::vector<std::string> words, Env env = {}) const {
        words.insert(words.begin(), {"remote", address});
        return vardok(words, env);
    }

    // Reads m_port at the time of the call, so it names the running interface only after start().
    [[nodiscard]] std::string local() const { return "127.0.0.1:" + std::to_string(m_port); }

    std::filesystem::path m_token_file;
};

TEST_F(RemoteTest, ApiInfoOnLoopbackShowsAddressTokenAndLocalOnly) {
    // The spaces around the address are deliberate: the expected output below shows it trimmed. No
    // interface is started, as api-info works from the config and the state directory.
    write_text(m_config, "[general.api]\nlisten = \"  127.0.0.1:7631 \"\n");
    const auto run = vardok({"api-info"});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string token = read_text(m_state / "api.token");
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(run.out,
              "address      127.0.0.1:7631\ntoken        " + token +
                  "\nOnly this computer can connect (127.0.0.1). To manage it from another computer, set "
                  "[general.api] listen to this server's address.\n");
    // A loopback address is served without TLS, so no certificate may be left behind.
    EXPECT_FALSE(std::filesystem::exists(m_state / "api-cert.der"));
    // The Turkish command name gives the same text. Since that text holds the token, equality also
    // shows that a second run reuses the stored token instead of making a new one.
    EXPECT_EQ(vardok({"api-bilgi"}).out, run.out);
}

TEST_F(RemoteTest, ApiInfoDisabledCreatesNothing) {
    // A value of nothing but spaces counts as empty and disables the interface, which is a normal
    // result with exit code 0.
    write_text(m_config, "[general.api]\nlisten = \"   \"\n");
    const auto run = vardok({"api-info"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "The management API is disabled ([general.api] listen = \"\").\n");
    EXPECT_FALSE(std::filesystem::exists(m_state / "api.token"));
}

TEST_F(RemoteTest, ApiInfoBeyondLoopbackShowsTheFingerprintOpensslComputes) {
    write_text(m_config, "[general.api]\nlisten = \"0.0.0.0:7631\"\n");
    const auto run = vardok({"api-info"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Has openssl compute the digest from the certificate file that api-info has just written, so
    // the expected value does not come from the code under test.
    const auto openssl =
        run_tool("openssl", {"x509", "-inform", "DER", "-in", (m_state / "api-cert.der").string(), "-noout",
                             "-fingerprint", "-sha256"});
    ASSERT_EQ(openssl.code, 0) << openssl.err;
    // A SHA-256 digest is 32 bytes: 64 hex digits and 31 colons between the pairs make 95
    // characters. Cutting exactly that many also drops the newline, and as only the length of the
    // prefix is used, its letter case does not matter.
    const std::string shown = openssl.out.substr(std::string("sha256 Fingerprint=").size(), 95);
    const std::string token = read_text(m_state / "api.token");
    EXPECT_EQ(run.out, "address      0.0.0.0:7631\ntoken        " + token + "\nfingerprint  " + shown +
                           "\nFrom another computer: vardok remote 0.0.0.0:7631 status --token-file <file> "
                           "--fingerprint " +
                           shown + "\n");
    // The text holds both token and fingerprint, so an equal second run shows that neither is made
    // anew. A new certificate would break every pin already handed out.
    EXPECT_EQ(vardok({"api-info"}).out, run.out);
}

TEST_F(RemoteTest, PlainRequestsToThisComputer) {
    start();
    // No command word is given, which means status.
    const auto status = remote(local(), {"--token-file", m_token_file.string()});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("web"), std::string::npos) << status.out;

    // The Turkish command and option names reach the same code as run and --token-file.
    const auto run = remote(local(), {"calistir", "web", "--belirtec-dosyasi", m_token_file.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "\"web\" was queued on the remote server.\n");
    // Receiving takes the entry out, so the queue is empty again for the next request.
    EXPECT_EQ(m_queue->try_receive(), std::optional<std::string>("web"));

    // Here the token comes from the environment instead of a file, and --json prints the reply as
    // an indented document in place of the sentence.
    const auto json = remote(local(), {"run", "db", "--json"}, {{"VARDOK_TOKEN", std::string(k_token)}});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out, "{\n  \"queued\": \"db\"\n}\n");

    const auto snapshots = remote(local(), {"snapshots", "web", "--token-file", m_token_file.string()});
    EXPECT_EQ(snapshots.code, 0) << snapshots.err;
    EXPECT_EQ(snapshots.out, "[]\n");

    const auto history = remote(local(), {"gecmis", "web", "--token-file", m_token_file.string()});
    EXPECT_EQ(history.code, 0) << history.err;
    EXPECT_EQ(history.out, "[]\n");
}

TEST_F(RemoteTest, ErrorsBeforeAndAfterTheRequest) {
    start();
    struct Case {
        std::vector<std::string> words;
        Env env;
        std::string err;
    };
    const std::string usage =
        "error: usage: remote <address:port> [status | history [<job>] | snapshots <job> | run <job>] "
        "[--token-file <file>]\n";
    const std::string bad_name =
        "error: job \"web x\": the name may contain only letters, digits, _ and - (at most 64)\n";
    // The first seven cases fail on their words alone, with no token given and no HTTP status in
    // the message. The last two get as far as the server, whose code and body are shown. A job
    // name becomes part of the request path, so one with a line break has to be stopped before it
    // could add a header line.
    const std::vector<Case> cases = {
        {{"run"}, {}, usage},
        {{"backups"}, {}, usage},
        {{"snapshots"}, {}, usage},
        {{"--token-file"}, {}, "error: --token-file needs a value\n"},
        {{"run", "web x"}, {}, bad_name},
        {{"history", "web\r\nX-Injected: 1"},
         {},
         "error: job \"web\r\nX-Injected: 1\": the name may contain only letters, digits, _ and - (at most "
         "64)\n"},
        {{"snapshots", "../web"},
         {},
         "error: job \"../web\": the name may contain only letters, digits, _ and - (at most 64)\n"},
        {{"status"},
         {{"VARDOK_TOKEN", "wrong"}},
         "error: the remote server answered HTTP 401: {\"error\":\"unauthorized\"}\n"},
        {{"run", "nope"},
         {{"VARDOK_TOKEN", std::string(k_token)}},
         "error: the remote server answered HTTP 404: {\"error\":\"job not found\"}\n"},
    };
    for (const auto& c : cases) {
        const auto run = remote(local(), c.words, c.env);
        EXPECT_EQ(run.code, 1) << c.err;
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    // None of the cases above may leave a job behind, including the run request with a correct
    // token for a job that does not exist.
    EXPECT_EQ(m_queue->try_receive(), std::nullopt);
    EXPECT_EQ(vardok({"remote"}).err, usage);
    const auto missing = remote(local(), {"--token-file", (m_dir.path() / "none").string()});
    // Only the start is compared, up to the system's error text.
    EXPECT_TRUE(missing.err.starts_with("error: " + (m_dir.path() / "none").string() + ": No such file"))
        << missing.err;
    const auto unresolvable = remote("no-port", {});
    EXPECT_EQ(unresolvable.err, "error: no-port: invalid socket address\n");
}

TEST_F(RemoteTest, OwnTokenIsMadeWhenNoneIsGiven) {
    start();
    // With no token file and no VARDOK_TOKEN, the client falls back on api.token in its own state
    // directory. The interface expects k_token, so the request fails, yet a well-formed token file
    // is there afterwards.
    const auto run = remote(local(), {"status"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(std::regex_match(read_text(m_state / "api.token"), std::regex("[0-9a-f]{64}")));
}

TEST_F(RemoteTest, PinnedTls) {
    start("127.0.0.1:0", true);
    // The display form is used with the option here and the plain form through the environment
    // further down; the client takes both.
    const std::string display = api::format_fingerprint(m_tls->fingerprint);
    const auto good =
        remote(local(), {"run", "web", "--fingerprint", display, "--token-file", m_token_file.string()});
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.out, "\"web\" was queued on the remote server.\n");

    const std::string mismatch =
        "error: TLS connection failed: the server certificate does not match the expected fingerprint; the "
        "connection was refused\n";
    std::string wrong = m_tls->fingerprint;
    // Changes one digit to another valid one whatever it was, so the pin keeps its length and
    // alphabet and differs only in value.
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(remote(local(), {"status", "--parmak-izi", wrong, "--token-file", m_token_file.string()}).err,
              mismatch);
    // An empty variable is still a pin, one that matches no certificate. It must not count as
    // unset, or the client would go on without the check.
    EXPECT_EQ(
        remote(local(), {"status", "--token-file", m_token_file.string()}, {{"VARDOK_FINGERPRINT", ""}}).err,
        mismatch);
    const auto from_env = remote(local(), {"snapshots", "web", "--token-file", m_token_file.string()},
                                 {{"VARDOK_FINGERPRINT", m_tls->fingerprint}});
    EXPECT_EQ(from_env.code, 0) << from_env.err;
    EXPECT_EQ(from_env.out, "[]\n");
    EXPECT_EQ(m_queue->try_receive(), std::optional<std::string>("web"));
    EXPECT_EQ(m_queue->try_receive(), std::nullopt);
}

TEST_F(RemoteTest, AddressBeyondLoopbackNeedsAPin) {
    const auto address = non_loopback_address();
    if (!address) {
        GTEST_SKIP() << "this machine has no IPv4 address beyond loopback";
    }
    // Listens on all IPv4 addresses, so the address found above reaches this interface.
    start("0.0.0.0:0", true);
    const std::string target = *address + ":" + std::to_string(m_port);
    // The address belongs to this very machine, but the client goes by whether it is loopback. It
    // refuses before sending, which the empty queue confirms.
    const auto bare = remote(target, {"run", "web", "--token-file", m_token_file.string()});
    EXPECT_EQ(bare.code, 1);
    EXPECT_EQ(bare.err,
              "error: " + target +
                  " is not on this computer: a TLS fingerprint is required (vardok api-info on that "
                  "server)\n");
    EXPECT_EQ(m_queue->try_receive(), std::nullopt);
    const auto pinned = remote(
        target, {"run", "web", "--token-file", m_token_file.string(), "--fingerprint", m_tls->fingerprint});
    EXPECT_EQ(pinned.code, 0) << pinned.err;
    EXPECT_EQ(m_queue->try_receive(), std::optional<std::string>("web"));
}

}  // namespace
}  // namespace vardok::test
