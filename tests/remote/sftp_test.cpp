// The SFTP back end: its command line, batch texts and listing parser, and the four operations
// through the real sftp program against a real sshd on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "core/remote/remote_store.hpp"
#include "core/remote/sftp_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/peers/sshd_peer.hpp"
#include "tests/remote/env_guard.hpp"

namespace vardok::remote {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// trunc drops older content, and the temporary stream closes the file at the end of the statement,
// so a program started next sees every byte.
void write_all(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Entries of `folder` whose names begin with `prefix`.
std::vector<std::string> entries_with_prefix(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix)) {
            found.push_back(name);
        }
    }
    return found;
}

// Fills a store by hand and so skips the checks of open_sftp_store. The host is made up: these
// stores serve tests that only build arguments or run without a server.
std::unique_ptr<SftpStore> store_for(std::uint16_t port, std::optional<fs::path> key,
                                     std::optional<std::uint64_t> limit) {
    auto store = std::make_unique<SftpStore>();
    store->target = "backup@host.example";
    store->folder = "/srv/web";
    store->base = "/srv";
    store->port = port;
    store->key_file = std::move(key);
    store->upload_limit_kbit = limit;
    return store;
}

config::Remote sftp_kind() {
    config::Remote remote;
    remote.kind = "sftp";
    return remote;
}

config::Job job_named(const std::string& name) {
    config::Job job;
    job.name = name;
    return job;
}

TEST(SftpCommandLine, OptionalArgumentsAndTheLimitCeiling) {
    struct Case {
        std::optional<fs::path> key;
        std::optional<std::uint64_t> limit;
        std::vector<std::string> tail;  // after "-P", "<port>"
    };
    // Only what is set adds arguments, "-i" before "-l", and the destination comes last. The
    // ceiling itself, 104857600, passes as it is; one more is cut back to it, and so is the
    // largest 64-bit value, which sftp_limit_kbit can return.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {"backup@host.example"}},
        {fs::path("/keys/id one"), std::nullopt, {"-i", "/keys/id one", "backup@host.example"}},
        {std::nullopt, 12000, {"-l", "12000", "backup@host.example"}},
        {fs::path("k"), 104'857'600, {"-i", "k", "-l", "104857600", "backup@host.example"}},
        // More than the program accepts would make every run fail: its ceiling is handed over.
        {std::nullopt, 104'857'601, {"-l", "104857600", "backup@host.example"}},
        {std::nullopt, 18'446'744'073'709'551'615ULL, {"-l", "104857600", "backup@host.example"}},
    };
    for (const auto& c : cases) {
        const auto args = sftp_arguments(*store_for(22, c.key, c.limit), "/tmp/b.txt");
        std::vector<std::string> expected = {
            "-b", "/tmp/b.txt", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-P", "22"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(args, expected);
    }
    // Index 7 is the word after "-P": two words for "-b" and two for each of the two "-o" options
    // come first, then "-P" at 6.
    EXPECT_EQ(sftp_arguments(*store_for(2222, std::nullopt, std::nullopt), "b")[7], "2222");
}

TEST(SftpBatch, LinesQuoteEveryArgument) {
    // The command word is written bare, so a flag such as "-1" can travel in it, and so can the
    // leading "-" that tells sftp to carry on when that command fails. Each argument is quoted, so
    // blanks do not split it.
    EXPECT_EQ(sftp_batch_line("-mkdir", {"./web"}), "-mkdir \"./web\"\n");
    EXPECT_EQ(sftp_batch_line("ls -1", {"/srv/my web"}), "ls -1 \"/srv/my web\"\n");
    EXPECT_EQ(sftp_batch_line("rename", {"a b.part", "a b"}), "rename \"a b.part\" \"a b\"\n");
    // The program takes a backslash inside quotes as an escape: it must reach it doubled.
    EXPECT_EQ(sftp_batch_line("put", {"/data/a\\b", "./web/x"}), "put \"/data/a\\\\b\" \"./web/x\"\n");
    EXPECT_EQ(sftp_batch_line("rm", {"./web/*"}), "rm \"./web/*\"\n");
}

TEST(SftpListing, ParsesNamesOnly) {
    struct Case {
        std::string output;
        std::vector<std::string> names;
    };
    // Echoed "sftp>" lines are skipped, blanks and carriage returns are trimmed, and the text
    // after the last slash is the name. "./web/sub/" and "/" leave nothing after it and are
    // dropped. Order and duplicates stay: "a.tar" and "/srv/web/a.tar" give the name twice.
    const std::vector<Case> cases = {
        {"", {}},
        {"sftp> -mkdir \"/srv\"\nsftp> ls -1 \"/srv/web\"\n", {}},
        {"sftp> ls -1 \"./web\"\n./web/a.tar\n./web/b c.tar\r\n", {"a.tar", "b c.tar"}},
        {"a.tar\n  /srv/web/a.tar  \n", {"a.tar", "a.tar"}},
        {"\n   \n./web/sub/\n/\n", {}},
        {"sftp>\nsftp\nx\n", {"sftp", "x"}},  // "sftp>" alone is an echo; "sftp" is a name
        {"last-without-line-feed", {"last-without-line-feed"}},
        {"b\na\n", {"b", "a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_sftp_listing(c.output), c.names) << c.output;
    }
}

// For cases that end before a connection is made: the text is refused, the program is missing, or
// a script takes its place.
class SftpLocal : public ::testing::Test {
  protected:
    void SetUp() override { i18n::store_language(i18n::Language::en); }

    test::TempDir m_dir;
    test::EnvGuard m_tmp{"TMPDIR", std::nullopt};
    std::unique_ptr<SftpStore> m_store = store_for(22, std::nullopt, std::nullopt);
};

TEST_F(SftpLocal, TextsThatCannotStandInABatchAreRefusedBeforeAnythingRuns) {
    fs::create_directories(m_dir.path() / "tmp");
    m_tmp.set((m_dir.path() / "tmp").string());
    // Any program run would show up as remote.sftp_missing, as nothing is on the search path.
    const test::PathGuard path((m_dir.path() / "nothing").string());
    SftpStore& store = *m_store;
    const fs::path local = m_dir.path() / "file";
    write_all(local, "x");

    // The name is reported as passed in, without the store's folder, while a bad local path is
    // reported in full under the same message.
    EXPECT_EQ(sftp_put(store, local, "a\"b").error(), "invalid remote path: a\"b");
    EXPECT_EQ(sftp_put(store, m_dir.path() / "q\"x", "a").error(),
              "invalid remote path: " + (m_dir.path() / "q\"x").string());
    EXPECT_EQ(sftp_get(store, "a\nb", local).error(), "invalid remote path: a\nb");
    EXPECT_EQ(sftp_get(store, "a", m_dir.path() / "x\ry").error(),
              "invalid remote path: " + (m_dir.path() / "x\ry").string());
    EXPECT_EQ(sftp_delete(store, "a\rb").error(), "invalid remote path: a\rb");
    EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp"));
}

TEST_F(SftpLocal, AMissingProgramLeavesNoBatchFileBehind) {
    fs::create_directories(m_dir.path() / "tmp");
    fs::create_directories(m_dir.path() / "empty");
    m_tmp.set((m_dir.path() / "tmp").string());
    const test::PathGuard path((m_dir.path() / "empty").string());
    SftpStore& store = *m_store;

    const std::string prefix = "the sftp command could not be started (is OpenSSH installed?): ";
    const auto listed = sftp_list(store);
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(listed.error().starts_with(prefix)) << listed.error();
    EXPECT_GT(listed.error().size(), prefix.size());
    EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp"));

    auto via_store = open_sftp_store(job_named("web"), sftp_kind());
    ASSERT_TRUE(via_store.has_value());
    EXPECT_TRUE((*via_store)->remove("x").error().starts_with(prefix));
    EXPECT_TRUE(fs::is_empty(m_dir.path() / "tmp"));
}

TEST_F(SftpLocal, FailureDetailIsStandardErrorElseStandardOutput) {
    fs::create_directories(m_dir.path() / "bin");
    const fs::path fake = m_dir.path() / "bin" / "sftp";
    // The fake sftp is found first; the system folders stay on the path because a script below
    // calls cat.
    const test::PathGuard path((m_dir.path() / "bin").string() + ":/usr/bin:/bin");
    const SftpStore& store = *m_store;
    const auto script = [&](const std::string& body) {
        write_all(fake, "#!/bin/sh\n" + body);
        fs::permissions(fake, fs::perms::owner_all);
    };

    script("printf '  out text \\n'\nprintf '\\n  err text\\n\\n' >&2\nexit 1\n");
    EXPECT_EQ(sftp_run_batch(store, "ls\n").error(), "SFTP error: err text");
    // Standard error holds only blanks, so after trimming it counts as empty and standard output
    // is used. The exit code 4 does not show in the message.
    script("printf '  only out \\n\\n'\nprintf ' \\n' >&2\nexit 4\n");
    EXPECT_EQ(sftp_run_batch(store, "ls\n").error(), "SFTP error: only out");
    // The script kills itself with a signal before printing, which must still count as a failure
    // although there is no exit code and no text to show.
    script("kill -9 $$\n");
    EXPECT_EQ(sftp_run_batch(store, "ls\n").error(), "SFTP error: ");
    // Success: the output as it stands, bytes that are not UTF-8 replaced.
    script("printf ' a\\377\\n' ; printf 'noise' >&2\n");
    // Octal 377 is the byte 0xFF, never valid in UTF-8, so U+FFFD (EF BF BD) takes its place. The
    // leading blank stays, unlike in error texts, and noise on standard error does not spoil a run
    // that exits with 0.
    EXPECT_EQ(sftp_run_batch(store, "ls\n").value(), " a\xEF\xBF\xBD\n");
    // The batch reaches the program through the file named after -b, which is gone afterwards.
    script("cat \"$2\" ; echo \"$2\" >&2\n");
    EXPECT_EQ(sftp_run_batch(store, "ls -1 \"x\"\n").value(), "ls -1 \"x\"\n");
}

// The real program against the real server.
class SftpServer : public ::testing::Test {
  protected:
    // TMPDIR points at a folder of the test's own, so a leftover batch file can be found by
    // listing it.
    void SetUp() override {
        i18n::store_language(i18n::Language::en);
        fs::create_directories(m_dir.path() / "tmp");
        m_tmp.set((m_dir.path() / "tmp").string());
    }

    config::Remote remote(const std::optional<std::string>& path) const {
        config::Remote r;
        r.kind = "sftp";
        r.host = "127.0.0.1";
        r.port = static_cast<std::uint16_t>(m_peer.port());
        r.user = m_peer.user();
        r.key_file = m_peer.user_key();
        r.path = path;
        return r;
    }

    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // and nullptr returned. Callers must assert on the pointer before using it.
    std::unique_ptr<RemoteStore> open(const config::Remote& r, const std::string& job = "web") const {
        auto store = open_remote(job_named(job), r);
        EXPECT_TRUE(store.has_value()) << store.error();
        return store ? std::move(*store) : nullptr;
    }

    fs::path local(const std::string& name, const std::string& bytes) const {
        const fs::path path = m_dir.path() / name;
        write_all(path, bytes);
        return path;
    }

    test::TempDir m_dir;
    test::EnvGuard m_tmp{"TMPDIR", std::nullopt};
    test::SshdPeer m_peer;
    // Members are built in order of declaration, and this one asks m_peer for its client path, so
    // it must stay below it.
    test::PathGuard m_path = test::PathGuard::prepend(m_peer.client_path());
};

TEST_F(SftpServer, ListPutGetDeleteInAFolderThatIsCreated) {
    const fs::path base = m_peer.home() / "srv";
    auto store = open(remote(base.string() + "//"));
    ASSERT_TRUE(store);

    // The folder does not exist yet: listing creates it (and the base) and finds nothing.
    auto names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_TRUE(names->empty());
    EXPECT_TRUE(fs::is_directory(base / "web"));
    // mkdir makes one level at a time, so the base comes before the job folder. Both carry a "-"
    // because on later runs the folders already exist and the commands fail.
    EXPECT_EQ(
        lines_of(read_all(m_peer.last_batch())),
        (std::vector<std::string>{"-mkdir \"" + base.string() + "\"", "-mkdir \"" + base.string() + "/web\"",
                                  "ls -1 \"" + base.string() + "/web\""}));

    const std::string data(200'000, 'v');
    const fs::path source = local("source file", data);
    ASSERT_TRUE(store->put(source, "web 1.tar").has_value());
    EXPECT_EQ(read_all(base / "web" / "web 1.tar"), data);
    EXPECT_FALSE(fs::exists(base / "web" / "web 1.tar.part"));
    const std::string remote_name = base.string() + "/web/web 1.tar";
    // The data goes to a ".part" name first, and the final name changes only after a full upload:
    // put has no "-", so its failure ends the batch before the old file is touched. The "-rm" may
    // fail, as it does here where no older copy exists, and otherwise it clears the name for the
    // rename.
    EXPECT_EQ(
        lines_of(read_all(m_peer.last_batch())),
        (std::vector<std::string>{"-mkdir \"" + base.string() + "\"", "-mkdir \"" + base.string() + "/web\"",
                                  "put \"" + source.string() + "\" \"" + remote_name + ".part\"",
                                  "-rm \"" + remote_name + "\"",
                                  "rename \"" + remote_name + ".part\" \"" + remote_name + "\""}));
    const auto args = lines_of(read_all(m_peer.last_arguments()));
    // One line per argument: "-b" and its file, the six words up to the port, "-i" and its key,
    // and the destination make 2 + 6 + 2 + 1 = 11.
    ASSERT_EQ(args.size(), 11U);
    EXPECT_TRUE(args[1].starts_with((m_dir.path() / "tmp" / "vardok-sftp-").string())) << args[1];
    EXPECT_TRUE(args[1].ends_with(".txt"));
    EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()),
              (std::vector<std::string>{"-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-P",
                                        std::to_string(m_peer.port()), "-i", m_peer.user_key().string(),
                                        m_peer.user() + "@127.0.0.1"}));

    // A second put of the same name replaces the file; a name with glob characters is itself.
    ASSERT_TRUE(store->put(local("second", "new"), "web 1.tar").has_value());
    EXPECT_EQ(read_all(base / "web" / "web 1.tar"), "new");
    ASSERT_TRUE(store->put(local("third", "star"), "web*").has_value());

    names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    // The list keeps the order of the program's output, so it is sorted before the comparison; a
    // blank sorts before "*".
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"web 1.tar", "web*"}));

    // Longer than the three bytes to come, so a download that failed to shorten the file would
    // leave a tail behind.
    const fs::path fetched = local("fetched", "old content that is longer");
    ASSERT_TRUE(store->get("web 1.tar", fetched).has_value());
    EXPECT_EQ(read_all(fetched), "new");
    EXPECT_EQ(lines_of(read_all(m_peer.last_batch())),
              (std::vector<std::string>{"get \"" + remote_name + "\" \"" + fetched.string() + "\""}));

    // Removed while "web 1.tar" is still there, since that name would match if "web*" were taken
    // as a pattern.
    ASSERT_TRUE(store->remove("web*").has_value());
    EXPECT_TRUE(fs::exists(base / "web" / "web 1.tar"));  // the "*" matched nothing else
    EXPECT_EQ(lines_of(read_all(m_peer.last_batch())),
              (std::vector<std::string>{"rm \"" + base.string() + "/web/web*\""}));
    ASSERT_TRUE(store->remove("web 1.tar").has_value());
    EXPECT_TRUE(fs::is_empty(base / "web"));

    // A missing file fails, for a download and for a removal.
    const auto missing = store->remove("web 1.tar");
    // Here rm has no "-", unlike in the put batch, so a missing file fails the run.
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().starts_with("SFTP error: ")) << missing.error();
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
    EXPECT_FALSE(store->get("web 1.tar", fetched).has_value());

    // Every batch file is gone; the server's host key was recorded on first contact.
    EXPECT_TRUE(entries_with_prefix(m_dir.path() / "tmp", "vardok-sftp-").empty());
    EXPECT_NE(read_all(m_peer.known_hosts()).find(m_peer.host_key_line()), std::string::npos);
}

TEST_F(SftpServer, WithoutAPathTheLoginFolderHoldsTheJobFolder) {
    auto store = open(remote(std::nullopt));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(local("a", "alpha"), "a.tar").has_value());
    EXPECT_EQ(read_all(m_peer.home() / "web" / "a.tar"), "alpha");
    // With no path the base is ".", and the batch stays relative to the login folder, which for
    // this server is m_peer.home().
    EXPECT_EQ(lines_of(read_all(m_peer.last_batch()))[1], "-mkdir \"./web\"");
    auto names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_EQ(*names, std::vector<std::string>{"a.tar"});
}

TEST_F(SftpServer, BackslashesAndBlanksInLocalPathsArriveUnchanged) {
    // local() does not create folders, so the odd one must exist first. In the batch each
    // backslash is doubled; the payload arriving intact shows that the program undoes exactly
    // that.
    fs::create_directories(m_dir.path() / "odd\\dir name");
    auto store = open(remote(m_peer.home().string()));
    ASSERT_TRUE(store);
    const fs::path source = local("odd\\dir name/a\\b c", "payload");
    ASSERT_TRUE(store->put(source, "x.tar").has_value());
    EXPECT_EQ(read_all(m_peer.home() / "web" / "x.tar"), "payload");
    const fs::path target = m_dir.path() / "odd\\dir name" / "got\\it";
    ASSERT_TRUE(store->get("x.tar", target).has_value());
    EXPECT_EQ(read_all(target), "payload");
}

TEST_F(SftpServer, RefusedLoginAndChangedHostKeyFail) {
    config::Remote wrong_key = remote(m_peer.home().string());
    wrong_key.key_file = m_peer.unknown_key();
    auto store = open(wrong_key);
    ASSERT_TRUE(store);
    auto listed = store->list();
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(listed.error().starts_with("SFTP error: ")) << listed.error();
    EXPECT_NE(listed.error().find("Permission denied"), std::string::npos) << listed.error();

    // A known host whose key has changed is refused.
    write_all(m_peer.known_hosts(),
              "[127.0.0.1]:" + std::to_string(m_peer.port()) + " " + m_peer.user_key_line() + "\n");
    // known_hosts now lists the user's key as the server's. The accept-new setting takes hosts it
    // has not seen but refuses one whose recorded key differs, so the login must fail.
    store = open(remote(m_peer.home().string()));
    ASSERT_TRUE(store);
    listed = store->list();
    ASSERT_FALSE(listed.has_value());
    EXPECT_NE(listed.error().find("Host key verification failed"), std::string::npos) << listed.error();
    // The connection ended before any batch line ran, so not even the first mkdir took effect.
    EXPECT_FALSE(fs::exists(m_peer.home() / "web"));
    EXPECT_TRUE(entries_with_prefix(m_dir.path() / "tmp", "vardok-sftp-").empty());
}

TEST_F(SftpServer, AFolderThatCannotBeCreatedFailsTheListing) {
    // The base's parent does not exist: both mkdirs may fail, the listing may not.
    auto store = open(remote((m_peer.home() / "missing" / "deeper").string()));
    ASSERT_TRUE(store);
    // Failures of the two "-mkdir" lines are let through, so the "ls -1" without a "-" is what
    // turns the missing folder into an error.
    const auto listed = store->list();
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(listed.error().starts_with("SFTP error: ")) << listed.error();
}

TEST_F(SftpServer, TheUploadLimitIsHandedToTheProgram) {
    config::Remote limited = remote(m_peer.home().string());
    limited.upload_limit_mb = 1e12;  // far above the program's ceiling
    // 1e12 times 8000 is 8e15 kbit/s, which still fits in 64 bits, so the cut to 104857600 happens
    // when the arguments are built and not in the conversion.
    auto store = open(limited);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(local("a", "alpha"), "a.tar").has_value());
    const auto args = lines_of(read_all(m_peer.last_arguments()));
    const auto at = std::find(args.begin(), args.end(), "-l");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), "104857600");
    EXPECT_EQ(read_all(m_peer.home() / "web" / "a.tar"), "alpha");
}

}  // namespace
}  // namespace vardok::remote
