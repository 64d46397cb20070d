/*
 * Checks how the settings of a backup remote become the values that the S3 and SFTP back ends work
 * with, and which settings are refused with which exact message. Helpers fill a config::Remote or
 * a config::Job; the tests change single fields, pass them to the parsing functions or to the
 * functions that open a store, and read the resulting fields or the error text. No transfer
 * operation is called. In the tables, a failed ASSERT ends the test and leaves later rows
 * unchecked, while a failed EXPECT lets the loop go on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/i18n/language.hpp"
#include "core/remote/remote_store.hpp"
#include "core/remote/s3_store.hpp"
#include "core/remote/sftp_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::remote {
namespace {

namespace fs = std::filesystem;

class RemoteSettings : public ::testing::Test {
  protected:
    // The expected errors are compared as literal English sentences, so the language must be set
    // before a test asks for one.
    void SetUp() override { i18n::store_language(i18n::Language::en); }

    // Binary mode lets "\r\n" and bytes that are not UTF-8 reach the reader unaltered. The
    // temporary stream is destroyed at the end of its statement, which flushes and closes the file
    // before the path is returned.
    fs::path write_file(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Apart from the endpoint, s3_target accepts this remote, so a test can change one field and
    // know what caused a refusal. The secret file is really written because s3_target reads it.
    // Region stays unset to leave the default visible.
    config::Remote s3_remote(const std::string& endpoint) {
        config::Remote remote;
        remote.kind = "s3";
        remote.endpoint = endpoint;
        remote.bucket = "backups";
        remote.access_key = "AKID";
        remote.secret_key_file = write_file("secret", "s3cr3t\n");
        return remote;
    }

    test::TempDir m_dir;
};

TEST_F(RemoteSettings, KindIsComparedExactly) {
    EXPECT_EQ(parse_remote_kind("s3"), RemoteKind::s3);
    EXPECT_EQ(parse_remote_kind("sftp"), RemoteKind::sftp);
    EXPECT_EQ(parse_remote_kind("S3"), std::nullopt);
    EXPECT_EQ(parse_remote_kind("sftp "), std::nullopt);
    EXPECT_EQ(parse_remote_kind(""), std::nullopt);
}

TEST_F(RemoteSettings, S3Folder) {
    struct Case {
        std::optional<std::string> prefix;
        std::string expected;
    };
    // Slashes at both ends of the prefix are dropped, then the job name is joined with one slash:
    // "//a//" becomes "a", then "a/web". A prefix that is absent, empty or only slashes adds
    // nothing, not even a leading slash.
    const std::vector<Case> cases = {
        {"/backups/server1/", "backups/server1/web"},
        {"backups", "backups/web"},
        {"//a//", "a/web"},
        {"a b/\xc3\xa7", "a b/\xc3\xa7/web"},
        {"/", "web"},
        {"", "web"},
        {std::nullopt, "web"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s3_folder(c.prefix, "web"), c.expected) << c.prefix.value_or("<none>");
    }
}

TEST_F(RemoteSettings, SftpBaseAndFolder) {
    struct Case {
        std::optional<std::string> path;
        std::string base;
        std::string folder;
    };
    // Unlike the S3 prefix, a leading slash is kept, and an absent path differs from an empty one:
    // nullopt gives ".", while "" and "///" give "/". Joining to the root adds no second slash,
    // hence "/web".
    const std::vector<Case> cases = {
        {std::nullopt, ".", "./web"},
        {"/srv/backups/", "/srv/backups", "/srv/backups/web"},
        {"/srv/backups", "/srv/backups", "/srv/backups/web"},
        {"/", "/", "/web"},
        {"///", "/", "/web"},
        {"", "/", "/web"},
        {"rel/dir//", "rel/dir", "rel/dir/web"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sftp_base(c.path), c.base) << c.path.value_or("<none>");
        EXPECT_EQ(sftp_folder(sftp_base(c.path), "web"), c.folder) << c.path.value_or("<none>");
    }
}

TEST_F(RemoteSettings, SftpLimitInKilobits) {
    struct Case {
        std::optional<double> limit_mb;
        std::optional<std::uint64_t> expected;
    };
    // The factor is 8000: 1.5 gives 12000 and 0.000125 gives 1. Zero, negative and NaN limits give
    // no limit. Values too large for 64 bits stop at the maximum, as casting such a double to an
    // integer is undefined behaviour.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {0.0001, std::nullopt},  // 0.8 kbit/s truncates to 0: no limit
        {0.000125, 1},
        {1.5, 12000},
        {0.0, std::nullopt},
        {-2.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {1e300, std::numeric_limits<std::uint64_t>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sftp_limit_kbit(c.limit_mb), c.expected) << (c.limit_mb ? *c.limit_mb : -1.0);
    }
}

TEST_F(RemoteSettings, BatchText) {
    // Blanks, tabs, control bytes and single quotes pass. The characters refused in the next loop
    // are those that would cut a batch line short or close its double quotes.
    for (const std::string text : {"", "/srv/backups/web", "name with spaces", "tab\there", "ctl\x01\x7f",
                                   "quote'single", "\xc3\xa7"}) {
        EXPECT_TRUE(check_batch_text(text).has_value()) << text;
    }
    for (const std::string text : {"a\nb", "a\rb", "a\"b", "\"", "end\n"}) {
        const auto checked = check_batch_text(text);
        ASSERT_FALSE(checked.has_value()) << text;
        EXPECT_EQ(checked.error(), "invalid remote path: " + text);
    }
}

TEST_F(RemoteSettings, S3Endpoint) {
    struct Case {
        std::string endpoint;
        std::string base_url;  // empty: refused
        std::string host;
    };
    // Scheme, host and port are kept and a path is dropped, so "/some/path/" vanishes while
    // ":9000" stays. The host field keeps the port and the IPv6 brackets. The scheme is matched
    // with its case, so "HTTPS" is refused.
    const std::vector<Case> cases = {
        {"https://s3.example.com", "https://s3.example.com", "s3.example.com"},
        {"https://s3.example.com/", "https://s3.example.com", "s3.example.com"},
        {"http://127.0.0.1:9000/some/path/", "http://127.0.0.1:9000", "127.0.0.1:9000"},
        {"http://minio.local:9000", "http://minio.local:9000", "minio.local:9000"},
        {"https://[::1]:9443//", "https://[::1]:9443", "[::1]:9443"},
        {"HTTPS://s3.example.com/", "", ""},
        {"ftp://s3.example.com//", "", ""},
        {"s3.example.com", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto target = s3_target(s3_remote(c.endpoint));
        if (c.base_url.empty()) {
            ASSERT_FALSE(target.has_value()) << c.endpoint;
            std::string shown = c.endpoint;
            // The message quotes the endpoint without its trailing slashes, so the loop cuts them
            // here too. The empty check comes first because back() on an empty string is
            // undefined.
            while (!shown.empty() && shown.back() == '/') {
                shown.pop_back();
            }
            EXPECT_EQ(target.error(), "the endpoint must start with https:// : " + shown);
            continue;
        }
        ASSERT_TRUE(target.has_value()) << c.endpoint << ": " << target.error();
        EXPECT_EQ(target->base_url, c.base_url);
        EXPECT_EQ(target->host, c.host);
    }
}

TEST_F(RemoteSettings, S3FieldsAndDefaults) {
    auto remote = s3_remote("https://s3.example.com");
    auto target = s3_target(remote);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->bucket, "backups");
    EXPECT_EQ(target->region, "us-east-1");
    EXPECT_EQ(target->access_key, "AKID");
    EXPECT_EQ(target->secret, "s3cr3t");

    // The same remote is changed in place. A set region replaces the default, and a missing bucket
    // or access key becomes an empty string, not a refusal.
    remote.region = "eu-west-3";
    remote.bucket.reset();
    remote.access_key.reset();
    target = s3_target(remote);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->bucket, "");
    EXPECT_EQ(target->region, "eu-west-3");
    EXPECT_EQ(target->access_key, "");
}

TEST_F(RemoteSettings, S3SecretFile) {
    struct Case {
        std::string bytes;
        std::string secret;
    };
    // Only the first line counts, trimmed at both ends, so the first row loses its outer blanks,
    // the "\r" and "second line". Blanks inside survive, as in "a b". An empty file gives an empty
    // secret, not an error.
    const std::vector<Case> cases = {
        {"  wJalrXUtnFEMI/K7MDENG  \r\nsecond line\n", "wJalrXUtnFEMI/K7MDENG"},
        {"\tkey", "key"},
        {"key\r", "key"},
        {"", ""},
        {"\n", ""},
        {"a b\n", "a b"},
    };
    for (const auto& c : cases) {
        auto remote = s3_remote("https://s3.example.com");
        remote.secret_key_file = write_file("case-secret", c.bytes);
        const auto target = s3_target(remote);
        ASSERT_TRUE(target.has_value()) << target.error();
        EXPECT_EQ(target->secret, c.secret) << c.bytes;
    }
}

TEST_F(RemoteSettings, S3SecretUnreadable) {
    auto remote = s3_remote("https://s3.example.com");
    // The bad bytes come on the second line, which would not be part of the secret. The refusal
    // therefore shows that the whole file must be valid UTF-8, not just the line in use.
    remote.secret_key_file = write_file("latin1", "key\n\xe7\xfc\n");
    auto target = s3_target(remote);
    ASSERT_FALSE(target.has_value());
    EXPECT_EQ(target.error(), "the secret file could not be read " + remote.secret_key_file->string() +
                                  ": stream did not contain valid UTF-8");

    remote.secret_key_file = m_dir.path() / "missing";
    target = s3_target(remote);
    ASSERT_FALSE(target.has_value());
    EXPECT_EQ(target.error(), "the secret file could not be read " + remote.secret_key_file->string() +
                                  ": No such file or directory (os error 2)");

    // The endpoint is judged before the file is read.
    remote.endpoint = "ftp://x";
    // secret_key_file still names the missing file, so reading it first would give the other
    // error.
    target = s3_target(remote);
    ASSERT_FALSE(target.has_value());
    EXPECT_EQ(target.error(), "the endpoint must start with https:// : ftp://x");
}

config::Job job_named(const std::string& name) {
    config::Job job;
    job.name = name;
    return job;
}

config::Remote sftp_remote() {
    config::Remote remote;
    remote.kind = "sftp";
    remote.host = "backup.example.com";
    remote.user = "vardok";
    return remote;
}

TEST_F(RemoteSettings, SftpStoreSettings) {
    auto remote = sftp_remote();
    auto store = open_sftp_store(job_named("web"), remote);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ((*store)->target, "vardok@backup.example.com");
    EXPECT_EQ((*store)->base, ".");
    EXPECT_EQ((*store)->folder, "./web");
    EXPECT_EQ((*store)->port, 22);
    EXPECT_EQ((*store)->key_file, std::nullopt);
    EXPECT_EQ((*store)->upload_limit_kbit, std::nullopt);

    remote.path = "/srv/backups/";
    remote.port = 2222;
    remote.key_file = "/etc/vardok/id_ed25519";
    remote.upload_limit_mb = 1.5;
    store = open_sftp_store(job_named("web"), remote);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ((*store)->folder, "/srv/backups/web");
    EXPECT_EQ((*store)->port, 2222);
    EXPECT_EQ((*store)->key_file, fs::path("/etc/vardok/id_ed25519"));
    EXPECT_EQ((*store)->upload_limit_kbit, 12000u);
}

TEST_F(RemoteSettings, SftpStoreRefusals) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> user;
        std::optional<std::string> path;
        std::string error;
    };
    // The folder is checked after the job name is joined on, so the message ends in "/web"
    // although the path caused it. A host or user beginning with "-" is refused too, since the
    // sftp program reads such words as options. That message shows the host in either case: a bad
    // user with host "h" reports "h", and with no host nothing follows the colon.
    const std::vector<Case> cases = {
        {"h", "u", "/srv/\"x\"", "invalid remote path: /srv/\"x\"/web"},
        {"h", "u", "/srv/a\nb/", "invalid remote path: /srv/a\nb/web"},
        {"h", "-oProxyCommand=x", std::nullopt, "invalid remote path: h"},
        {"-oProxyCommand=x", "u", std::nullopt, "invalid remote path: -oProxyCommand=x"},
        {std::nullopt, "-u", std::nullopt, "invalid remote path: "},
    };
    for (const auto& c : cases) {
        config::Remote remote = sftp_remote();
        remote.host = c.host;
        remote.user = c.user;
        remote.path = c.path;
        const auto store = open_sftp_store(job_named("web"), remote);
        ASSERT_FALSE(store.has_value()) << c.error;
        EXPECT_EQ(store.error(), c.error);
    }
    // A "-" inside the names is fine; a missing host or user is simply empty.
    config::Remote remote = sftp_remote();
    remote.host = "backup-1";
    remote.user.reset();
    const auto store = open_sftp_store(job_named("web"), remote);
    ASSERT_TRUE(store.has_value()) << store.error();
    EXPECT_EQ((*store)->target, "@backup-1");
}

}  // namespace
}  // namespace vardok::remote

namespace vardok::remote {
namespace {

TEST_F(RemoteSettings, OpenRemoteByKind) {
    // The other fields are valid, so the kind alone causes the refusal. The message quotes it as
    // given, even when it is empty.
    for (const std::string kind : {"S3", "SFTP", "ftp", ""}) {
        config::Remote remote = sftp_remote();
        remote.kind = kind;
        const auto store = open_remote(job_named("web"), remote);
        ASSERT_FALSE(store.has_value()) << kind;
        EXPECT_EQ(store.error(), "unknown remote type \"" + kind + "\" (s3, sftp)");
    }

    auto remote = s3_remote("https://s3.example.com:8443/ignored/");
    remote.prefix = "/backups/server1/";
    remote.upload_limit_mb = 2.5;
    auto store = open_remote(job_named("web"), remote);
    ASSERT_TRUE(store.has_value()) << store.error();
    // open_remote hands back the common store type, so the cast proves which back end was chosen
    // and gives access to its S3 fields.
    auto* s3 = dynamic_cast<S3Store*>(store->get());
    ASSERT_NE(s3, nullptr);
    EXPECT_EQ(s3->folder, "backups/server1/web");
    EXPECT_EQ(s3->target.base_url, "https://s3.example.com:8443");
    EXPECT_EQ(s3->target.host, "s3.example.com:8443");
    EXPECT_EQ(s3->upload_limit_mb, 2.5);
    EXPECT_EQ(s3->client.options().connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(s3->client.options().request_timeout, std::nullopt);

    remote.endpoint = "HTTPS://s3.example.com/";
    const auto refused = open_remote(job_named("web"), remote);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "the endpoint must start with https:// : HTTPS://s3.example.com");

    auto sftp = open_remote(job_named("web"), sftp_remote());
    ASSERT_TRUE(sftp.has_value()) << sftp.error();
    ASSERT_NE(dynamic_cast<SftpStore*>(sftp->get()), nullptr);
}

}  // namespace
}  // namespace vardok::remote
