// Records written as arrays of their values in declaration order.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

using testing::error_of;
using testing::parse_en;
using testing::placed;

// Unwraps a parse for the tests below. The check is non-fatal, so a failed parse records its error
// and the caller goes on with a default Config; that is why tests assert sizes before they index.
// The streamed error() is evaluated only when the check fails.
Config read(std::string_view text) {
    auto result = parse_en(text);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? *result : Config{};
}

// Elements fill the record from the front, and an array may stop after the required ones.
// Comparing against a whole Job that has only these three fields set also covers the fields not
// listed here.
TEST(ArrayForm, JobOfItsThreeRequiredValuesHasEveryDefault) {
    const Config config = read("job = [[\"web\", [\"/srv\", \"/etc\"], \"/b\"]]\n");
    ASSERT_EQ(config.job.size(), 1u);
    Job expected;
    expected.name = "web";
    expected.sources = {"/srv", "/etc"};
    expected.destination = "/b";
    EXPECT_EQ(config.job[0], expected);
}

// Position alone decides the field, so adding or reordering fields in Job changes what these
// arrays mean. The array holds 29 elements for 27 fields: the last two, "ignored" and 1, lie past
// the final field and are dropped. Each boolean is the opposite of its default, so a skipped
// position would show.
TEST(ArrayForm, JobValuesFollowDeclarationOrder) {
    const Config config = read(
        "job = [[\"web\", [\"/srv\"], \"/b\", \"0 2 * * *\", 3, 30, [\"*.tmp\"], \"gz\", 9, true, \"fark\", "
        "\"icerik\", 4,"
        " \"/k\", true, [\"c\", \"r\"], 2, false, 5, 26, true, false, false, \"pre\", \"post\", false, "
        "[[\"s3\"]],"
        " \"ignored\", 1]]\n");
    ASSERT_EQ(config.job.size(), 1u);
    const Job& job = config.job[0];
    EXPECT_EQ(job.schedule, "0 2 * * *");
    EXPECT_EQ(job.keep, 3u);
    EXPECT_EQ(job.max_age_days, 30u);
    EXPECT_EQ(job.exclude, std::vector<std::string>{"*.tmp"});
    EXPECT_EQ(job.compression, Compression::gzip);
    EXPECT_EQ(job.level, 9);
    EXPECT_TRUE(job.long_distance);
    EXPECT_EQ(job.mode, BackupMode::differential);
    EXPECT_EQ(job.change_detection, ChangeDetection::content);
    EXPECT_EQ(job.full_every, 4u);
    EXPECT_EQ(job.encryption_key_file, std::filesystem::path("/k"));
    EXPECT_TRUE(job.vss);
    ASSERT_TRUE(job.snapshot.has_value());
    // The nested array has two elements, so the hook's third field, the map, stays empty.
    EXPECT_EQ(*job.snapshot, (SnapshotHook{"c", "r", {}}));
    // The integer 2 in the text is accepted for a floating-point limit.
    EXPECT_EQ(job.read_limit_mb, 2.0);
    EXPECT_FALSE(job.space_check);
    EXPECT_EQ(job.restore_test_every, 5u);
    EXPECT_EQ(job.stale_hours, 26u);
    EXPECT_TRUE(job.prune_before);
    EXPECT_FALSE(job.verify);
    EXPECT_FALSE(job.catch_up);
    EXPECT_EQ(job.pre_command, "pre");
    EXPECT_EQ(job.post_command, "post");
    EXPECT_FALSE(job.enabled);
    ASSERT_EQ(job.remote.size(), 1u);
    EXPECT_EQ(job.remote[0].kind, "s3");
}

// Array records also work below ordinary table headers. The one remote list mixes a short array, a
// full array with two surplus elements and an inline table, since each element chooses its own
// form.
TEST(ArrayForm, SnapshotAndRemote) {
    const Config config = read(
        "[[job]]\nname = \"web\"\nsources = []\ndestination = \"/b\"\n"
        "snapshot = [\"mount\", \"umount\", [[\"/srv\", \"/mnt/srv\"]], \"extra\"]\n"
        "remote = [[\"sftp\"], [\"s3\", 30, 2.5, \"https://s3.example.org\", \"eu\", \"bk\", \"srv1/\", "
        "\"AK\", \"/s\","
        " \"h\", 22, \"u\", \"/id\", \"/p\", \"extra\", 99], { kind = \"x\" }]\n");
    ASSERT_EQ(config.job.size(), 1u);
    const Job& job = config.job[0];
    ASSERT_TRUE(job.snapshot.has_value());
    EXPECT_EQ(job.snapshot->create, "mount");
    EXPECT_EQ(job.snapshot->remove, "umount");
    EXPECT_EQ(job.snapshot->map, (std::vector<SnapshotMapping>{{"/srv", "/mnt/srv"}}));
    ASSERT_EQ(job.remote.size(), 3u);
    // Built from defaults plus the kind, so a one-element array must leave the remaining fields
    // untouched.
    Remote sftp;
    sftp.kind = "sftp";
    EXPECT_EQ(job.remote[0], sftp);
    const Remote& s3 = job.remote[1];
    EXPECT_EQ(s3.kind, "s3");
    EXPECT_EQ(s3.keep, 30u);
    EXPECT_EQ(s3.upload_limit_mb, 2.5);
    EXPECT_EQ(s3.endpoint, "https://s3.example.org");
    EXPECT_EQ(s3.region, "eu");
    EXPECT_EQ(s3.bucket, "bk");
    EXPECT_EQ(s3.prefix, "srv1/");
    EXPECT_EQ(s3.access_key, "AK");
    EXPECT_EQ(s3.secret_key_file, std::filesystem::path("/s"));
    EXPECT_EQ(s3.host, "h");
    EXPECT_EQ(s3.port, 22);
    EXPECT_EQ(s3.user, "u");
    EXPECT_EQ(s3.key_file, std::filesystem::path("/id"));
    EXPECT_EQ(s3.path, "/p");
    EXPECT_EQ(job.remote[2].kind, "x");
}

// Positions nest: the third element of general is itself the notify array and the fourth the api
// array. Each later read replaces the whole Config, so nothing carries over between the steps.
TEST(ArrayForm, GeneralTables) {
    Config config = read("general = [\"en\", false, [\"always\", \"https://hook\"], [\"0.0.0.0:1\"]]\n");
    EXPECT_EQ(config.general.language, "en");
    EXPECT_FALSE(config.general.low_priority);
    EXPECT_EQ(config.general.notify.on, NotifyOn::always);
    EXPECT_EQ(config.general.notify.webhook, "https://hook");
    // The notify array stops after its second value, so the fields behind it stay absent.
    EXPECT_FALSE(config.general.notify.email.has_value());
    EXPECT_EQ(config.general.api.listen, "0.0.0.0:1");
    EXPECT_FALSE(config.general.api.token_file.has_value());

    // An empty array is a valid record here because no field of general is required.
    config = read("general = []\n");
    EXPECT_TRUE(config.general.low_priority);
    EXPECT_EQ(config.general.api.listen, "127.0.0.1:7631");

    config = read("[general]\napi = []\nnotify = []\n");
    EXPECT_EQ(config.general.api.listen, "127.0.0.1:7631");
    EXPECT_EQ(config.general.notify.on, NotifyOn::problems);

    config = read(
        "[general.notify]\nemail = [\"smtp.example.org\", 465, \"tls\", \"u\", \"/pw\", \"f@example.org\","
        " [\"t@example.org\"], \"extra\"]\n");
    ASSERT_TRUE(config.general.notify.email.has_value());
    const Email& email = *config.general.notify.email;
    EXPECT_EQ(email.server, "smtp.example.org");
    EXPECT_EQ(email.port, 465);
    EXPECT_EQ(email.security, EmailSecurity::tls);
    EXPECT_EQ(email.user, "u");
    EXPECT_EQ(email.password_file, std::filesystem::path("/pw"));
    EXPECT_EQ(email.from, "f@example.org");
    EXPECT_EQ(email.to, std::vector<std::string>{"t@example.org"});
}

TEST(ArrayForm, ElementErrorsArePlacedAtTheElement) {
    const std::string text = "job = [[\"web\", [\"/srv\"], \"/b\", 5]]\n";
    EXPECT_EQ(error_of(text), placed(text, 1, 32, 1, "invalid type: integer `5`, expected a string"));
    // A list written as a value is closed in TOML, so a later [[job]] header cannot append to it.
    // Only the message is searched for, not its place.
    const std::string remote = "job = [[\"web\", [], \"/b\"], [\"db\", [], \"/c\"]]\n[[job]]\n";
    EXPECT_NE(error_of(remote).find("cannot redefine existing array 'job'"), std::string::npos);
    const std::string port = "[general.notify]\nemail = [\"s\", -1, \"tls\", \"u\", \"/pw\", \"f\", []]\n";
    EXPECT_EQ(error_of(port), placed(port, 2, 15, 2, "invalid value: integer `-1`, expected u16"));
}

}  // namespace
}  // namespace vardok::config
