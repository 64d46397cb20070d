// The display text of a remote target.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/config/config.hpp"

namespace vardok::config {
namespace {

using Text = std::optional<std::string>;

// Builds Remote records by hand and compares the text remote_label gives for them. The helper
// fills the kind and the five optional fields that a label can draw on and leaves the rest at
// their defaults. The second test then sets some of those others and expects the label to stay the
// same.
Remote remote(std::string kind, Text bucket, Text prefix, Text user, Text host, Text path) {
    Remote r;
    r.kind = std::move(kind);
    r.bucket = std::move(bucket);
    r.prefix = std::move(prefix);
    r.user = std::move(user);
    r.host = std::move(host);
    r.path = std::move(path);
    return r;
}

TEST(RemoteLabel, EveryKind) {
    struct Case {
        Remote remote;
        std::string label;
    };
    const auto none = std::nullopt;
    const Case cases[] = {
        {remote("s3", "backups", "srv1/", none, none, none), "s3://backups/srv1/"},
        {remote("s3", none, none, none, none, none), "s3://?/"},
        {remote("s3", none, "srv", none, none, none), "s3://?/srv"},
        {remote("s3", "b", "", none, none, none), "s3://b/"},
        // Keys of the other kind do not show.
        {remote("s3", "b", "p", "u", "h", "/x"), "s3://b/p"},
        {remote("sftp", none, none, "backup", "nas.local", "/srv/backups"),
         "sftp://backup@nas.local:/srv/backups"},
        {remote("sftp", none, none, "backup", "nas.local", none), "sftp://backup@nas.local"},
        {remote("sftp", none, none, none, none, none), "sftp://?@?"},
        {remote("sftp", none, none, none, "h", ""), "sftp://?@h:"},
        {remote("sftp", "b", "p", "u", none, none), "sftp://u@?"},
        {remote("ftp", "b", "p", "u", "h", "/x"), "ftp"},
        {remote("S3", "b", "p", none, none, none), "S3"},
        {remote("SFTP", none, none, "u", "h", none), "SFTP"},
        {remote("", "b", none, none, none, none), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remote_label(c.remote), c.label) << c.label;
    }
}

TEST(RemoteLabel, NeverShowsEndpointPortOrKeys) {
    Remote r = remote("s3", "b", "p", std::nullopt, std::nullopt, std::nullopt);
    r.endpoint = "https://secret-endpoint.example";
    r.region = "eu-central-1";
    r.access_key = "AKIAKEY";
    r.secret_key_file = "/etc/secret";
    EXPECT_EQ(remote_label(r), "s3://b/p");
    Remote s = remote("sftp", std::nullopt, std::nullopt, "u", "h", std::nullopt);
    s.port = 2222;
    s.key_file = "/etc/id_key";
    EXPECT_EQ(remote_label(s), "sftp://u@h");
}

}  // namespace
}  // namespace vardok::config
