// overview over fixture data homes.

#include "core/state/state.hpp"
#include "core/util/time_format.hpp"
#include "tests/console/console_support.hpp"
#include "tests/console/data_home.hpp"

namespace vardok::test {
namespace {

// Checks the overview command's reply for settings, backups and state files that the tests put in
// place first. The constructor fixes the host name, and overview() replaces the run time that
// depends on today's date, so whole replies can be compared as text. head() supplies the start of
// the expected text, which depends on the test's own paths. Cards are built from the settings, and
// the state file only adds the last runs to them.
class ConsoleOverview : public ConsoleTest {
  protected:
    ConsoleOverview() { ::setenv("COMPUTERNAME", "FIXTURE-HOST", 1); }

    // The reply with web's next run (checked to be at 02:00 local time) put as "NEXT".
    std::string overview() {
        auto reply = json(call_json("overview"));
        for (auto& card : reply.find("jobs")->elements()) {
            auto* next = card.find("next_run");
            // Jobs that are off, have no schedule or have an unusable one give null here, which is
            // left as it is. The pointer leads into reply, so the assignment below changes what is
            // printed.
            if (next->type() == util::JsonType::string) {
                EXPECT_TRUE(next->as_string().ends_with("T02:00:00+03:00")) << next->as_string();
                *next = util::JsonValue::string("NEXT");
            }
        }
        return compact(reply);
    }

    // Leaves the JSON object open: callers append the rest, from a comma to the closing brace. The
    // path goes in without escaping, so it must hold no quote or backslash.
    std::string head(bool exists) const {
        return R"({"host":"FIXTURE-HOST","config_path":")" + m_state.config_path.string() +
               R"(","config_exists":)" + (exists ? "true" : "false");
    }
};

TEST_F(ConsoleOverview, EveryCardOfTheFixtureWithDamagedState) {
    write_settings(fixture_settings(m_dest));
    write_fixture_backups(m_dest);
    // The JSON breaks off in the middle of web's entry. The command must still answer, with the
    // last run members null and everything else filled in.
    write_file(m_state.state_dir / "state.json", R"({"jobs":{"web":{"last_run":)");
    const std::string d = m_dest.string();
    // A disabled job has no next run despite its schedule, and a schedule of blanks counts as
    // none, without a problem being listed. The job with minute 61 keeps its card, while its fault
    // appears under problems as the range 61-61. That piece uses the R"x( form because its text
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    EXPECT_EQ(
        overview(),
        head(true) +
            R"x(,"problems":["job \"bad\": minute: 61-61 is out of range (0-59)"],)x"
            R"("service_running":false,"jobs":[)"
            R"({"name":"web","enabled":true,"schedule":"0 2 * * *","next_run":"NEXT","last_run":null,)"
            R"("last_status":null,"last_success":null,"snapshots":2,"stored_bytes":150,"keep":5,"mode":"full",)"
            R"("encrypted":true,"remotes":2,"sources":["/srv/www","/etc/nginx"],"destination":")" +
            d +
            R"(/web"},)"
            R"({"name":"db","enabled":true,"schedule":null,"next_run":null,"last_run":null,"last_status":null,)"
            R"("last_success":null,"snapshots":2,"stored_bytes":1074,"keep":7,"mode":"dedup","encrypted":false,)"
            R"("remotes":0,"sources":["/var/db"],"destination":")" +
            d +
            R"(/db"},)"
            R"({"name":"off","enabled":false,"schedule":"0 3 * * *","next_run":null,"last_run":null,)"
            R"("last_status":null,"last_success":null,"snapshots":0,"stored_bytes":0,"keep":7,"mode":"full",)"
            R"("encrypted":false,"remotes":0,"sources":["/x"],"destination":")" +
            d +
            R"(/off"},)"
            R"({"name":"blank","enabled":true,"schedule":"   ","next_run":null,"last_run":null,)"
            R"("last_status":null,"last_success":null,"snapshots":0,"stored_bytes":0,"keep":7,"mode":"full",)"
            R"("encrypted":false,"remotes":0,"sources":["/x"],"destination":")" +
            d +
            R"(/blank"},)"
            R"({"name":"bad","enabled":true,"schedule":"61 * * * *","next_run":null,"last_run":null,)"
            R"("last_status":null,"last_success":null,"snapshots":0,"stored_bytes":0,"keep":7,"mode":"full",)"
            R"("encrypted":false,"remotes":0,"sources":["/x"],"destination":")" +
            d + R"(/bad"}]})");
}

TEST_F(ConsoleOverview, LastRunsComeFromTheStateByExactName) {
    write_settings(fixture_settings(m_dest));
    state::State state;
    // last_success is left unset for web, so its card must show null there even though a last run
    // is known.
    auto& web = state.jobs["web"];
    web.last_run = util::parse_rfc3339("2025-03-04T02:00:00.250+03:00");
    web.last_status = job::RunStatus::failed;
    auto& db = state.jobs["db"];
    // 23:30 UTC is 02:30 on the next day at +03:00, so the date changes along with the hour.
    db.last_run = util::parse_rfc3339("2025-03-04T23:30:00Z");
    db.last_status = job::RunStatus::partial;
    db.last_success = util::parse_rfc3339("2025-03-04T23:30:00Z");
    // Differs from the job "off" only in its capital letter, so that card must not pick up this
    // status.
    state.jobs["Off"].last_status = job::RunStatus::ok;
    write_file(m_state.state_dir / "state.json", state::state_to_json(state));

    const auto reply = json(call_json("overview"));
    const auto& cards = reply.find("jobs")->elements();
    // The cards are then reached by position, in the order of the settings: web, db, off.
    ASSERT_EQ(cards.size(), 5U);
    // The fraction of a second survives the way through the state file.
    EXPECT_EQ(compact(*cards[0].find("last_run")), R"("2025-03-04T02:00:00.250+03:00")");
    EXPECT_EQ(compact(*cards[0].find("last_status")), R"("failed")");
    EXPECT_EQ(compact(*cards[0].find("last_success")), "null");
    EXPECT_EQ(compact(*cards[1].find("last_run")), R"("2025-03-05T02:30:00+03:00")");
    EXPECT_EQ(compact(*cards[1].find("last_status")), R"("partial")");
    EXPECT_EQ(compact(*cards[1].find("last_success")), R"("2025-03-05T02:30:00+03:00")");
    EXPECT_EQ(compact(*cards[2].find("last_status")), "null");
}

TEST_F(ConsoleOverview, SettingsThatAreMissingOrDoNotParse) {
    // A missing settings file is not a problem to report; only config_exists tells of it.
    EXPECT_EQ(overview(), head(false) + R"(,"problems":[],"service_running":false,"jobs":[]})");

    // The table header lacks a bracket, so the file exists but cannot be parsed. That gives
    // exactly one problem and no cards, and only the fixed start of the message is compared.
    write_settings("[general]\nlanguage = \"de\"\n[[job]\n");
    const auto reply = json(call_json("overview"));
    EXPECT_TRUE(reply.find("config_exists")->as_bool());
    ASSERT_EQ(reply.find("problems")->elements().size(), 1U);
    EXPECT_TRUE(reply.find("problems")
                    ->elements()[0]
                    .as_string()
                    .starts_with("the settings file could not be read: "));
    EXPECT_TRUE(reply.find("jobs")->elements().empty());

    // A settings path that exists but is no text file: no jobs, no problems.
    std::filesystem::remove(m_state.config_path);
    // The settings file had to be removed first, as a folder cannot be created where a regular
    // file has the same name.
    std::filesystem::create_directories(m_state.config_path);
    EXPECT_EQ(overview(), head(true) + R"(,"problems":[],"service_running":false,"jobs":[]})");
}

}  // namespace
}  // namespace vardok::test
