// The jobs screen and its editor in headless Chromium against the real back end (the scenarios
// named job* in page_driver.js): schedule presets saved and reopened, the editor across language
// changes, in Turkish and in Arabic, and a job's remotes edited. What the page saved is read back
// from the settings file here.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "core/util/json_writer.hpp"
#include "tests/console/console_support.hpp"
#include "tests/console_page/page_server.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;
using util::JsonValue;

// The tests share one path: write a settings file, let run_scenario drive the page until the
// driver ends, then load the same file with saved_config and compare. Everything a test needs in
// the settings must be written before run_scenario, and the file is read only after it has
// returned.
class ConsoleJobsPage : public ConsoleTest {
  protected:
    // The environment belongs to the whole process, and some tests below set VARDOK_LANG to tr or
    // ar or remove it. Setting it to en here keeps their choice from reaching the next test, also
    // when an assertion has ended the test early.
    ~ConsoleJobsPage() override { ::setenv("VARDOK_LANG", "en", 1); }

    // Runs `scenario` with `options` (a JSON object), to which the settings path, the
    // destination and the catalogue file are added.
    void run_scenario(const std::string& scenario, JsonValue options = JsonValue::object()) {
        // `options` is the function's own copy, so adding these keys does not change the caller's
        // object.
        options.set("config", JsonValue::string(m_state.config_path.string()));
        options.set("dest", JsonValue::string(m_dest.string()));
        options.set("catalogue", JsonValue::string(write_catalogues().string()));
        // A fatal assertion inside run_page_scenario returns from that function only. After a
        // failed scenario the test therefore carries on and still checks the settings file, so
        // later failures may just follow from the first one.
        run_page_scenario(backend(), m_root / "browser", scenario, util::to_json(options));
    }

    // The English, Turkish and Arabic catalogues as the back end holds them, {code: {key: text}}.
    fs::path write_catalogues() const {
        auto all = JsonValue::object();
        for (const auto language : {i18n::Language::en, i18n::Language::tr, i18n::Language::ar}) {
            auto texts = JsonValue::object();
            for (const auto& [key, text] : i18n::catalogue_of(language).texts) {
                texts.set(key, JsonValue::string(text));
            }
            all.set(std::string(i18n::language_code(language)), std::move(texts));
        }
        const fs::path path = m_root / "catalogues.json";
        write_file(path, util::to_json(all));
        return path;
    }

    // Loads the file afresh, so the checks see what reached the disk and not what the back end
    // holds in memory. The check is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value; a file that does not load is recorded as a failure and a
    // default Config is returned.
    [[nodiscard]] config::Config saved_config() const {
        auto config = config::load_config(m_state.config_path);
        EXPECT_TRUE(config.has_value()) << (config ? "" : config.error());
        return config ? *config : config::Config{};
    }

    // Builds one [[job]] table to append to the settings text. The values go between the quotes
    // unescaped, so they must hold no quote or backslash. `rest` has to come last: in TOML a key
    // belongs to the latest table header, so a schedule written after a [[job.remote]] in `rest`
    // would become a key of that remote. For the same reason job keys within `rest` go before its
    // first header.
    [[nodiscard]] std::string job_table(const std::string& name, const std::string& schedule,
                                        const std::string& rest = "") const {
        // For example, the name "db" with an empty schedule gives sources = ["/srv/db"] and no
        // schedule line at all, which is different from writing schedule = "".
        return "\n[[job]]\nname = \"" + name + "\"\nsources = [\"/srv/" + name + "\"]\ndestination = \"" +
               m_dest.string() + "\"\n" + (schedule.empty() ? "" : "schedule = \"" + schedule + "\"\n") + rest;
    }
};

// Returns the first job with that name, or null so that a test can also assert that a name is
// gone. The pointer leads into `config` and is valid only while that object lives and its job list
// is unchanged.
const config::Job* find(const config::Config& config, const std::string& name) {
    for (const auto& job : config.job) {
        if (job.name == name) {
            return &job;
        }
    }
    return nullptr;
}

// One preset as set in the editor, the expression it must save (null: none), and the fields that
// the saved job shows when it is opened again. A null control is left alone (or not checked).
struct PresetCase {
    const char* name;
    const char* preset;
    const char* time;
    // Day of the week as cron counts it: "0" is Sunday, "1" Monday and "6" Saturday.
    const char* day;
    const char* hours;
    const char* cron;
    // Used twice: handed to the driver, and compared with the settings file when the scenario is
    // over.
    const char* saved;
    const char* reopen_preset;
    const char* reopen_time;
    const char* reopen_day;
    const char* reopen_hours;
    // An empty string is not the same as null here: the manual row passes "" on as an expected
    // value, whereas null would leave the field out.
    const char* reopen_cron;
};

constexpr const char* no = nullptr;

// clang-format off
const PresetCase k_presets[] = {
    // name             preset    time     day  hours cron                  saved                 reopened as
    {"daily-2",         "daily",  "02:00", no,  no,   no,                   "0 2 * * *",          "daily",  "02:00", no,  no,   "0 2 * * *"},
    {"daily-late",      "daily",  "23:59", no,  no,   no,                   "59 23 * * *",        "daily",  "23:59", no,  no,   "59 23 * * *"},
    {"daily-early",     "daily",  "00:05", no,  no,   no,                   "5 0 * * *",          "daily",  "00:05", no,  no,   "5 0 * * *"},
    {"weekly-sat",      "weekly", "01:30", "6", no,   no,                   "30 1 * * 6",         "weekly", "01:30", "6", no,   "30 1 * * 6"},
    {"weekly-sun",      "weekly", "23:07", "0", no,   no,                   "7 23 * * 0",         "weekly", "23:07", "0", no,   "7 23 * * 0"},
    {"weekly-mon",      "weekly", "00:00", "1", no,   no,                   "0 0 * * 1",          "weekly", "00:00", "1", no,   "0 0 * * 1"},
    {"hourly-6",        "hourly", no,      no,  "6",  no,                   "0 */6 * * *",        "hourly", no,      no,  "6",  "0 */6 * * *"},
    {"hourly-1",        "hourly", no,      no,  "1",  no,                   "0 */1 * * *",        "hourly", no,      no,  "1",  "0 */1 * * *"},
    {"hourly-23",       "hourly", no,      no,  "23", no,                   "0 */23 * * *",       "hourly", no,      no,  "23", "0 */23 * * *"},
    {"hourly-empty",    "hourly", no,      no,  "",   no,                   "0 */6 * * *",        "hourly", no,      no,  "6",  "0 */6 * * *"},
    {"hourly-30",       "hourly", no,      no,  "30", no,                   "0 */23 * * *",       "hourly", no,      no,  "23", "0 */23 * * *"},
    {"custom-month",    "custom", no,      no,  no,   "5 4 1 * *",          "5 4 1 * *",          "custom", no,      no,  no,   "5 4 1 * *"},
    {"custom-steps",    "custom", no,      no,  no,   "*/15 8-18 * * 1-5",  "*/15 8-18 * * 1-5",  "custom", no,      no,  no,   "*/15 8-18 * * 1-5"},
    {"custom-shortcut", "custom", no,      no,  no,   "@daily",             "@daily",             "custom", no,      no,  no,   "@daily"},
    {"custom-daily",    "custom", no,      no,  no,   "  0 3 * * *  ",      "0 3 * * *",          "daily",  "03:00", no,  no,   "0 3 * * *"},
    {"custom-empty",    "custom", no,      no,  no,   "",                   no,                   "manual", no,      no,  no,   ""},
    {"manual",          "manual", no,      no,  no,   no,                   no,                   "manual", no,      no,  no,   ""},
};
// clang-format on

TEST_F(ConsoleJobsPage, EverySchedulePresetIsSavedAndReopenedAsSet) {
    // Starts with no job at all, so each job found afterwards was created by the scenario and the
    // counts can be compared directly.
    write_settings("[general]\nlanguage = \"en\"\n");
    // The two helpers treat null differently. text_or_null keeps the key with a JSON null, so that
    // "no schedule" is stated as an expectation; set_given leaves the key out, so that the control
    // is not mentioned.
    const auto text_or_null = [](const char* value) {
        return value == nullptr ? JsonValue::null() : JsonValue::string(value);
    };
    const auto set_given = [](JsonValue& object, const char* key, const char* value) {
        if (value != nullptr) {
            object.set(key, JsonValue::string(value));
        }
    };
    auto cases = JsonValue::array();
    for (const auto& c : k_presets) {
        auto one = JsonValue::object();
        one.set("name", JsonValue::string(c.name));
        one.set("preset", JsonValue::string(c.preset));
        set_given(one, "time", c.time);
        set_given(one, "day", c.day);
        set_given(one, "hours", c.hours);
        set_given(one, "cron", c.cron);
        one.set("saved", text_or_null(c.saved));
        auto reopen = JsonValue::object();
        set_given(reopen, "preset", c.reopen_preset);
        set_given(reopen, "time", c.reopen_time);
        set_given(reopen, "day", c.reopen_day);
        set_given(reopen, "hours", c.reopen_hours);
        set_given(reopen, "cron", c.reopen_cron);
        one.set("reopen", std::move(reopen));
        cases.push(std::move(one));
    }
    auto options = JsonValue::object();
    options.set("cases", std::move(cases));
    run_scenario("jobPresets", std::move(options));

    const auto config = saved_config();
    // Must be fatal, because the loop below uses the index of each saved job to read k_presets.
    ASSERT_EQ(config.job.size(), std::size(k_presets));
    for (std::size_t i = 0; i < config.job.size(); ++i) {
        // Pairs jobs and rows by position, so the jobs must stand in the file in the order of the
        // table.
        const auto& c = k_presets[i];
        EXPECT_EQ(config.job[i].name, c.name);
        // A null `saved` must load as no value, not as an empty string. For custom-empty the
        // expected value is nullopt; for daily-late it is "59 23 * * *".
        EXPECT_EQ(config.job[i].schedule, c.saved == nullptr ? std::nullopt : std::optional<std::string>(c.saved))
            << c.name;
    }
    // A job without a schedule has no schedule key at all.
    const std::string text = read_file(m_state.config_path);
    // The search runs from this job's name to the end of the file, so it works only while "manual"
    // is the last row of k_presets. A scheduled job saved after it would make the check fail.
    const auto manual = text.find("name = \"manual\"");
    ASSERT_NE(manual, std::string::npos);
    EXPECT_EQ(text.find("schedule", manual), std::string::npos);
}

TEST_F(ConsoleJobsPage, AWeeklyJobKeepsItsDayAndEditsAcrossLanguageChanges) {
    ::unsetenv("VARDOK_LANG");  // the settings file chooses the language
    // The job runs on Wednesdays at 01:30 (day 3). It has neither a keep value nor a prefix for
    // its remote, which the checks below expect after the edit.
    write_settings("[general]\nlanguage = \"en\"\n" +
                   job_table("wk", "30 1 * * 3",
                             "[[job.remote]]\nkind = \"s3\"\nendpoint = \"https://s3.example.com\"\nbucket = \"b\"\n"
                             "access_key = \"AK\"\nsecret_key_file = \"/keys/s3\"\n"));
    run_scenario("jobLanguage");
    const auto config = saved_config();
    ASSERT_EQ(config.job.size(), 1U);
    // The schedule must come back unchanged, while keep and prefix must hold values that the
    // settings above did not contain.
    EXPECT_EQ(config.job[0].schedule, std::optional<std::string>("30 1 * * 3"));
    EXPECT_EQ(config.job[0].keep, 9U);
    ASSERT_EQ(config.job[0].remote.size(), 1U);
    EXPECT_EQ(config.job[0].remote[0].prefix, std::optional<std::string>("wk-prefix"));
    // The language in the file must be en at the end, as it was at the start.
    EXPECT_EQ(config.general.language, std::optional<std::string>("en"));
}

TEST_F(ConsoleJobsPage, TheEditorInTurkishRefusesADottedCapitalIAndSavesTheRename) {
    ::setenv("VARDOK_LANG", "tr", 1);
    // The file and the environment name the same language, so the page and the refusal fetched
    // below are both in Turkish.
    write_settings("[general]\nlanguage = \"tr\"\n" +
                   job_table("arsiv", "0 3 * * 4",
                             "[[job.remote]]\nkind = \"sftp\"\nhost = \"yedek.example.com\"\nuser = \"vardok\"\n"));
    (void)call_json("i18n_state");  // decides the back end's language, as the page's start does
    // The refusal that the page must show: the job as the editor sends it, renamed.
    auto job = json(call_json("job_get", R"({"name":"arsiv"})"));
    // The job is fetched first and only its name replaced, so the name is the one thing that can
    // turn a valid job into a refused one.
    job.set("name", JsonValue::string("İzmir"));
    auto args = JsonValue::object();
    // `original` names the stored job to be changed, since the job object already carries the new
    // name.
    args.set("original", JsonValue::string("arsiv"));
    args.set("job", std::move(job));
    const std::string refusal = call_error("job_save", util::to_json(args));
    // Makes sure the refusal is about the name. Without this an unrelated error would be handed to
    // the driver as the text to expect on the page.
    ASSERT_NE(refusal.find("İzmir"), std::string::npos) << refusal;
    auto options = JsonValue::object();
    options.set("refusal", JsonValue::string(refusal));
    run_scenario("jobTurkish", std::move(options));

    const auto config = saved_config();
    ASSERT_EQ(config.job.size(), 1U);
    // The rename ends with the plain "izmir". As there is exactly one job, it has replaced "arsiv"
    // and not been added beside it, and the schedule and remote below must have moved with it.
    EXPECT_EQ(config.job[0].name, "izmir");
    EXPECT_EQ(config.job[0].schedule, std::optional<std::string>("0 3 * * 4"));
    ASSERT_EQ(config.job[0].remote.size(), 1U);
    EXPECT_EQ(config.job[0].remote[0].host, std::optional<std::string>("yedek.example.com"));
}

TEST_F(ConsoleJobsPage, TheEditorInArabicSavesAndDeletesAfterTheQuestion) {
    ::setenv("VARDOK_LANG", "ar", 1);
    write_settings("[general]\nlanguage = \"ar\"\n" + job_table("keep-me", "0 5 * * *"));
    run_scenario("jobArabic");
    const auto config = saved_config();
    // A job that the scenario created and failed to delete would make this 2, and deleting the
    // wrong one would show in the name below.
    ASSERT_EQ(config.job.size(), 1U);
    EXPECT_EQ(config.job[0].name, "keep-me");
    EXPECT_EQ(config.job[0].schedule, std::optional<std::string>("0 5 * * *"));
}

TEST_F(ConsoleJobsPage, AJobWithRemotesEditedRenamedAndItsHookKept) {
    // The job web starts with its s3 remote first and its sftp remote second. Its own keep = 5
    // stands before [job.snapshot], because after that header it would belong to the snapshot. The
    // second job, db, is there to show that editing web leaves other jobs alone.
    write_settings("[general]\nlanguage = \"en\"\n" +
                   job_table("web", "0 2 * * *",
                             "keep = 5\n"
                             "[job.snapshot]\ncreate = \"snap create\"\nremove = \"snap remove\"\n"
                             "map = [[\"/srv\", \"/mnt/snap/srv\"]]\n"
                             "[[job.remote]]\nkind = \"s3\"\nendpoint = \"https://s3.example.com\"\nregion = \"eu-1\"\n"
                             "bucket = \"b1\"\nprefix = \"web\"\naccess_key = \"AK\"\nsecret_key_file = \"/keys/s3\"\n"
                             "keep = 3\nupload_limit_mb = 2.5\n"
                             "[[job.remote]]\nkind = \"sftp\"\nhost = \"h1\"\nport = 2200\nuser = \"u1\"\n"
                             "key_file = \"/keys/id\"\npath = \"/srv/b\"\n") +
                   job_table("db", "", "[[job.remote]]\nkind = \"sftp\"\nhost = \"dbhost\"\nuser = \"dbu\"\n"));
    run_scenario("jobRemotes");

    const auto config = saved_config();
    ASSERT_EQ(config.job.size(), 2U);
    const auto& web = config.job[0];
    EXPECT_EQ(web.name, "web2");
    EXPECT_FALSE(web.vss);
    EXPECT_EQ(web.sources, std::vector<fs::path>{"/srv/web"});
    // The snapshot commands and the path map must survive an edit that is about other fields.
    ASSERT_TRUE(web.snapshot.has_value());
    EXPECT_EQ(web.snapshot->create, "snap create");
    EXPECT_EQ(web.snapshot->remove, "snap remove");
    ASSERT_EQ(web.snapshot->map.size(), 1U);
    EXPECT_EQ(web.snapshot->map[0].to, fs::path("/mnt/snap/srv"));
    ASSERT_EQ(web.remote.size(), 2U);
    // The remotes have changed places: sftp was second in the settings and must now be first. The
    // values show that each kept its own fields through the move.
    const auto& sftp = web.remote[0];
    EXPECT_EQ(sftp.kind, "sftp");
    EXPECT_EQ(sftp.host, std::optional<std::string>("h1"));
    // The port was 2200. Once cleared it must be absent from the file, not stored as zero or as a
    // default number; the same goes for the region of the s3 remote below.
    EXPECT_EQ(sftp.port, std::nullopt);
    EXPECT_EQ(sftp.user, std::optional<std::string>("u2"));
    EXPECT_EQ(sftp.path, std::optional<std::string>("/srv/b"));
    const auto& s3 = web.remote[1];
    EXPECT_EQ(s3.kind, "s3");
    EXPECT_EQ(s3.endpoint, std::optional<std::string>("https://s3.example.org"));
    EXPECT_EQ(s3.bucket, std::optional<std::string>("b9"));
    EXPECT_EQ(s3.region, std::nullopt);
    EXPECT_EQ(s3.keep, std::optional<std::uint64_t>(4));
    EXPECT_EQ(s3.upload_limit_mb, std::optional<double>(1.5));
    const auto* db = find(config, "db");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(db->remote.size(), 1U);
    EXPECT_EQ(db->remote[0].host, std::optional<std::string>("dbhost"));
    // The old name must be gone, otherwise the rename would have left a copy.
    EXPECT_EQ(find(config, "web"), nullptr);
}

TEST_F(ConsoleJobsPage, PickersAndKeyGenerationFillTheFormAndHiddenControlsAreStillSaved) {
    write_settings("[general]\nlanguage = \"en\"\n" + job_table("web", "0 2 * * *"));
    const fs::path picked = m_root / "picked";
    const fs::path key = m_root / "keys" / "web.key";
    // No one can click a native dialog in this test, so the answers are laid down before the
    // browser starts. The same paths go to the driver in `options`, so that it knows what the form
    // should show.
    m_dialogs->folder = picked.string();
    m_dialogs->file = "/keys/picked.key";
    m_dialogs->saved = key.string();
    auto options = JsonValue::object();
    options.set("folder", JsonValue::string(picked.string()));
    options.set("file", JsonValue::string("/keys/picked.key"));
    options.set("key", JsonValue::string(key.string()));
    run_scenario("jobFiles", std::move(options));

    // The name offered for the new key file is made from the job's name: web gives web.key.
    EXPECT_EQ(m_dialogs->suggested, "web.key");
    EXPECT_EQ(read_file(key).size(), 65U);
    const auto config = saved_config();
    ASSERT_EQ(config.job.size(), 1U);
    const auto& web = config.job[0];
    // The picked folder is added after the existing source, but replaces the destination. The
    // extra parentheses are needed because the preprocessor would otherwise split the macro's
    // argument at the comma inside the braces.
    EXPECT_EQ(web.sources, (std::vector<fs::path>{"/srv/web", picked}));
    EXPECT_EQ(web.destination, picked);
    // The path of the generated key must be the one saved, not /keys/picked.key, which the file
    // dialog returned.
    EXPECT_EQ(web.encryption_key_file, std::optional<fs::path>(key));
    // None of these three settings is in the file written at the start of the test.
    EXPECT_EQ(web.mode, config::BackupMode::full);
    EXPECT_EQ(web.full_every, 12U);
    EXPECT_EQ(web.change_detection, config::ChangeDetection::content);
}

}  // namespace
}  // namespace vardok::test
