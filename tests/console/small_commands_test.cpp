// keygen, job_get, next_runs and servers_list.

#include <sys/stat.h>

#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

using ConsoleSmall = ConsoleTest;

const std::string k_two_jobs =
    "[general]\nlanguage = \"en\"\n\n"
    "[[job]]\nname = \"web\"\nsources = [\"/srv/www\"]\ndestination = \"/backup\"\nschedule = \"0 2 * * *\"\n"
    "read_limit_mb = 5\n\n"
    "# the database\n[[job]]\nad = \"db\"\nkaynaklar = [\"/var/db\"]\nhedef = \"/backup\"\ntur = \"tekil\"\n";

TEST_F(ConsoleSmall, KeygenWritesANewKeyFileAndNeverOverwrites) {
    const auto path = m_root / "keys" / "deep" / "job.key";
    EXPECT_EQ(call_json("keygen", R"({"path":")" + path.string() + R"("})"), "null");
    const std::string text = read_file(path);
    ASSERT_EQ(text.size(), 65U);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64U);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    // A second key at the same path, or at a folder, is refused and nothing changes.
    EXPECT_EQ(call_error("keygen", R"({"path":")" + path.string() + R"("})"),
              path.string() + " already exists (use --force to overwrite)");
    EXPECT_EQ(read_file(path), text);
    const auto folder = m_root / "keys";
    EXPECT_EQ(call_error("keygen", R"({"path":")" + folder.string() + R"("})"),
              folder.string() + " already exists (use --force to overwrite)");
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    // A parent that is a file: the folders cannot be made.
    const auto below_file = path / "x.key";
    const std::string error = call_error("keygen", R"({"path":")" + below_file.string() + R"("})");
    EXPECT_NE(error.find("(os error "), std::string::npos) << error;
}

TEST_F(ConsoleSmall, JobGetGivesTheJobInItsJsonForm) {
    write_settings(k_two_jobs);
    EXPECT_EQ(
        call_json("job_get", R"({"name":"web"})"),
        R"({"name":"web","sources":["/srv/www"],"destination":"/backup","schedule":"0 2 * * *","keep":7,)"
        R"("max_age_days":null,"exclude":[],"compression":"zstd","level":null,"long_distance":false,)"
        R"("mode":"full","change_detection":"metadata","full_every":7,"encryption_key_file":null,)"
        R"("vss":false,"snapshot":null,"read_limit_mb":5.0,"space_check":true,"restore_test_every":null,)"
        R"("stale_hours":null,"prune_before":false,"verify":true,"catch_up":true,"pre_command":null,)"
        R"("post_command":null,"enabled":true,"remote":[]})");
    const auto db = json(call_json("job_get", R"({"name":"db"})"));
    ASSERT_NE(db.find("mode"), nullptr);
    EXPECT_EQ(db.find("mode")->as_string(), "dedup");

    EXPECT_EQ(call_error("job_get", R"({"name":"WEB"})"), R"(there is no job named "WEB". Jobs: -)");
    write_settings("[general\n");
    EXPECT_TRUE(
        call_error("job_get", R"({"name":"web"})").starts_with("the settings file could not be read: "));
    std::filesystem::remove(m_state.config_path);
    EXPECT_EQ(call_error("job_get", R"({"name":"web"})"), R"(there is no job named "web". Jobs: -)");
}

TEST_F(ConsoleSmall, NextRunsGivesThreeLocalTimes) {
    const auto reply = json(call_json("next_runs", R"({"expr":"0 2 * * *"})"));
    ASSERT_EQ(reply.elements().size(), 3U);
    std::vector<std::string> days;
    for (const auto& each : reply.elements()) {
        const std::string& text = each.as_string();
        ASSERT_EQ(text.size(), 25U) << text;
        EXPECT_EQ(text.substr(10), "T02:00:00+03:00");
        days.push_back(text.substr(0, 10));
    }
    EXPECT_LT(days[0], days[1]);
    EXPECT_LT(days[1], days[2]);

    EXPECT_EQ(call_error("next_runs", R"({"expr":"61 * * * *"})"), "minute: 61-61 is out of range (0-59)");
    EXPECT_EQ(call_error("next_runs", R"({"expr":"* * *"})"),
              call_error("next_runs", R"({"expr":" * * * "})"));
    // February 30th never comes.
    EXPECT_EQ(call_json("next_runs", R"({"expr":"0 0 30 2 *"})"), "[]");
}

TEST_F(ConsoleSmall, ServersListReadsTheWholeListOrNothing) {
    struct Case {
        std::optional<std::string> file;
        std::string reply;
    };
    const Case cases[] = {
        {std::nullopt, "[]"},
        {"[]", "[]"},
        {R"({"name":"a","address":"h:1","token":"t"})", "[]"},
        {"[{\"name\":\"a\",", "[]"},
        {"\xff[]", "[]"},
        {R"([{"name":"a","address":"h:1","token":"t"},{"name":"b","address":"h:2"}])", "[]"},
        {R"([{"name":"a","address":"h:1","token":"t","token":"u"}])", "[]"},
        {R"([{"name":"a","address":"h:1","token":7}])", "[]"},
        {"[\n  {\n    \"name\": \"\",\n    \"address\": \"10.0.0.5:7631\",\n    \"token\": \"secret\",\n"
         "    \"fingerprint\": \"AB:CD\",\n    \"extra\": 1\n  },\n"
         "  {\"address\":\"h:2\",\"token\":\" t \",\"name\":\"second\"},\n"
         "  {\"name\":\"c\",\"address\":\"h:3\",\"token\":\"\",\"fingerprint\":null},\n"
         "  {\"name\":\"d\",\"address\":\"h:4\",\"token\":\"x\",\"fingerprint\":\"\"}\n]",
         R"([{"name":"","address":"10.0.0.5:7631","token":"secret","fingerprint":"AB:CD"},)"
         R"({"name":"second","address":"h:2","token":" t ","fingerprint":null},)"
         R"({"name":"c","address":"h:3","token":"","fingerprint":null},)"
         R"({"name":"d","address":"h:4","token":"x","fingerprint":""}])"},
    };
    for (const Case& each : cases) {
        std::error_code ignored;
        std::filesystem::remove(m_state.servers_path, ignored);
        if (each.file) {
            write_file(m_state.servers_path, *each.file);
        }
        EXPECT_EQ(call_json("servers_list"), each.reply) << each.file.value_or("(none)");
        if (each.file) {
            EXPECT_EQ(read_file(m_state.servers_path), *each.file);  // never repaired
        }
    }
}

}  // namespace
}  // namespace vardok::test
