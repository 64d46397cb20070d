// The editing commands over a data home: job_new, job_save, job_delete, set_language, notify_get,
// notify_save and notify_test (against a loopback webhook and SMTP server).

#include <sys/stat.h>

#include <cstdlib>

#include "console/settings_document.hpp"
#include "core/config/config.hpp"
#include "core/config/sample.hpp"
#include "core/config/validate.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/job/host.hpp"
#include "tests/console/console_support.hpp"
#include "tests/peers/http_peer.hpp"
#include "tests/peers/smtp_peer.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

using ConsoleEditing = ConsoleTest;

// The table that job_save writes for a job object of only name, sources and destination.
std::string minimal_table(std::string_view header, std::string_view name, std::string_view source) {
    // Tests compare this text byte for byte, so a new default or another key order in the writer
    // has to be matched here. The header is a parameter because a file may use [[job]] or [[is]],
    // while the keys are English in both. No schedule line appears, although job_new offers "0 2 *
    // * *": a job object that leaves the schedule out is saved without one.
    return std::string(header) + "\nname = \"" + std::string(name) + "\"\nsources = [\"" +
           std::string(source) +
           "\"]\ndestination = \"/b\"\nkeep = 7\nexclude = []\ncompression = \"zstd\"\nlong_distance = "
           "false\n"
           "mode = \"full\"\nchange_detection = \"metadata\"\nfull_every = 7\nvss = false\nspace_check = "
           "true\n"
           "prune_before = false\nverify = true\ncatch_up = true\nenabled = true\nremote = []\n";
}

std::string save_args(std::string_view original, std::string_view name, std::string_view source = "/srv") {
    // original is spliced in as raw JSON, so the caller brings the quotes: R"("a")" for the job a,
    // null for a new job, 5 for a wrong type. name and source are quoted here and must need no
    // escaping.
    return std::string(R"({"original":)") + std::string(original) + R"(,"job":{"name":")" +
           std::string(name) + R"(","sources":[")" + std::string(source) + R"("],"destination":"/b"}})";
}

std::string duplicate_problem(std::string_view job) {
    // Taking the text from the message key keeps the wording of the message out of these tests.
    return config::job_problem(job, "config.duplicate_name");
}

// The second call shows that the first left nothing behind, and the missing settings file at the
// end shows that asking for a fresh job writes nothing.
TEST_F(ConsoleEditing, JobNewIsTheSameFreshJobEveryTime) {
    // The reply is compared as text, so the order of the fields counts, and so does every unset
    // option being present as null.
    const std::string expected =
        R"({"name":"","sources":[],"destination":"","schedule":"0 2 * * *","keep":7,"max_age_days":null,)"
        R"("exclude":[],"compression":"zstd","level":null,"long_distance":false,"mode":"full",)"
        R"("change_detection":"metadata","full_every":7,"encryption_key_file":null,"vss":false,)"
        R"("snapshot":null,"read_limit_mb":null,"space_check":true,"restore_test_every":null,)"
        R"("stale_hours":null,"prune_before":false,"verify":true,"catch_up":true,"pre_command":null,)"
        R"("post_command":null,"enabled":true,"remote":[]})";
    EXPECT_EQ(call_json("job_new"), expected);
    EXPECT_EQ(call_json("job_new"), expected);
    EXPECT_FALSE(fs::exists(m_state.config_path));
}

TEST_F(ConsoleEditing, FirstJobWithoutSettingsFileStartsFromTheDefaultText) {
    // The path is changed before the first command builds the back end. Neither home nor deep
    // exists yet, so the save has to create both folders.
    m_state.config_path = m_root / "home" / "deep" / "vardok.toml";
    EXPECT_EQ(call_json("job_save", save_args("null", "web")), "null");
    EXPECT_EQ(read_file(m_state.config_path),
              std::string(config::DEFAULT_CONFIG_TEXT) + "\n" + minimal_table("[[job]]", "web", "/srv"));
    // The save goes through a temporary file, which must be gone once the settings are in place.
    EXPECT_FALSE(fs::exists(console::settings_temp_path(m_state.config_path)));
    // What was saved reads back into the same job.
    const auto saved = json(call_json("job_get", R"({"name":"web"})"));
    // Reading the job back by name shows that the default text and the appended table together
    // form valid settings.
    EXPECT_EQ(saved.find("sources")->elements().front().as_string(), "/srv");
}

// The new table takes its header from the job array already in the file, [[is]], but its keys are
// English, so one file may mix both languages. The old text, with its comments and non-ASCII
// letters, has to come through byte for byte.
TEST_F(ConsoleEditing, TurkishJobsKeepTheirKeysAndTheNewOneIsEnglish) {
    const std::string before =
        "[genel]\ndil = \"en\"\n\n# web sunucusu\n[[is]]\nad = \"web\"\nkaynaklar = [\"/srv\"]\nhedef = "
        "\"/b\"\n"
        "sakla = 3   # üç kopya\n";
    write_settings(before);
    EXPECT_EQ(call_json("job_save", save_args("null", "db", "/var/db")), "null");
    EXPECT_EQ(read_file(m_state.config_path), before + "\n" + minimal_table("[[is]]", "db", "/var/db"));
}

// The steps build on each other: each save starts from the file that the one before it left.
// original decides between changing a job and adding one, and for an addition the name decides
// between replacing and appending.
TEST_F(ConsoleEditing, SavingAJobReplacesRenamesOrAppends) {
    const std::string a = "[[job]]\nname = \"a\"\nsources = [\"/a\"]\ndestination = \"/b\"\n";
    const std::string b = "# the second\n[[job]]\nname = \"b\"\nsources = [\"/b\"]\ndestination = \"/b\"\n";
    const std::string head = "[general]\nlanguage = \"en\"\n\n";
    write_settings(head + a + "\n" + b);

    // Renamed in place: a becomes c, b stays where it was with its comment.
    EXPECT_EQ(call_json("job_save", save_args(R"("a")", "c")), "null");
    // The new table stands exactly where a stood. The blank line and the comment after it belong
    // to b, so they are untouched.
    EXPECT_EQ(read_file(m_state.config_path), head + minimal_table("[[job]]", "c", "/srv") + "\n" + b);

    // A new job under an existing name replaces that job.
    EXPECT_EQ(call_json("job_save", save_args(R"("")", "b", "/new")), "null");
    // An empty original counts as none, just like null. The comment "# the second" above the old b
    // goes away with the table it stood on.
    EXPECT_EQ(read_file(m_state.config_path),
              head + minimal_table("[[job]]", "c", "/srv") + "\n" + minimal_table("[[job]]", "b", "/new"));

    // A rename onto another job's name, or an original that is gone, writes nothing.
    const std::string kept = read_file(m_state.config_path);
    // Here c exists but b belongs to another job, so this is a duplicate name. The same name b was
    // accepted above because no original was given, which made it a replacement.
    EXPECT_EQ(call_error("job_save", save_args(R"("c")", "b")), duplicate_problem("b"));
    EXPECT_EQ(call_error("job_save", save_args(R"("gone")", "x")),
              R"(there is no job named "gone". Jobs: -)");
    EXPECT_EQ(read_file(m_state.config_path), kept);

    // Without `original` at all it is a new job.
    EXPECT_EQ(call_json("job_save", R"({"job":{"name":"d","sources":["/d"],"destination":"/b"}})"), "null");
    // An appended table is set off from the text before it by one blank line.
    EXPECT_EQ(read_file(m_state.config_path), kept + "\n" + minimal_table("[[job]]", "d", "/d"));
}

// The two lists have different rules for blanks. sources loses just the empty string and keeps "
// ", while exclude also loses entries made of whitespace, including the tab and the ideographic
// space U+3000.
TEST_F(ConsoleEditing, BlankListEntriesAndAbsentOptionsAreLeftOut) {
    // The old table has a schedule and a level that the saved job does not mention. Their absence
    // afterwards shows that a save replaces the whole table and does not merge into it.
    write_settings(
        "[[job]]\nname = \"a\"\nsources = [\"/a\"]\ndestination = \"/b\"\nschedule = \"0 1 * * *\"\nlevel = "
        "3\n"
        "read_limit_mb = 5.0\n");
    EXPECT_EQ(call_json("job_save",
                        R"({"original":"a","job":{"name":"a","sources":["", "  ", "/a"],"destination":"/b",)"
                        R"("exclude":["", " \t", "\u3000", "*.tmp"],"read_limit_mb":10}})"),
              "null");
    const std::string text = read_file(m_state.config_path);
    EXPECT_NE(text.find("sources = [\"  \", \"/a\"]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("exclude = [\"*.tmp\"]\n"), std::string::npos) << text;
    // The argument is the integer 10, but the option is a floating-point number, so it is written
    // with a decimal point.
    EXPECT_NE(text.find("read_limit_mb = 10.0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("schedule"), std::string::npos) << text;
    EXPECT_EQ(text.find("level"), std::string::npos) << text;
}

// Each case brings its own settings, arguments and exact error, and the file must afterwards equal
// the settings it started with.
TEST_F(ConsoleEditing, RefusedSavesLeaveTheFileAlone) {
    struct Case {
        std::string settings;
        std::string args;
        std::string error;
    };
    const std::string job = "[[job]]\nname = \"a\"\nsources = [\"/a\"]\ndestination = \"/b\"\n";
    // The first number is 2^63, one more than a signed 64-bit integer holds: it gets through the
    // JSON reader and is refused for TOML. The second case has a single [job] table where an array
    // of tables is needed. In the last one `ad` is another spelling of `name`, so giving both is a
    // duplicate field.
    const Case cases[] = {
        {job,
         R"({"original":null,"job":{"name":"a","sources":["/a"],"destination":"/b","keep":9223372036854775808}})",
         "integer 9223372036854775808 is out of range for TOML (largest 9223372036854775807)"},
        {"[job]\nname = \"a\"\n", save_args("null", "a"), "job"},
        {job, save_args("null", "bad name!"), config::job_problem("bad name!", "config.bad_name")},
        {job, save_args("5", "a"),
         "invalid args `original` for command `job_save`: invalid type: integer `5`, expected a string"},
        {job, R"({"original":null})", "invalid args `job` for command `job_save`: missing field `job`"},
        {job, R"({"job":{"name":"a","sources":["/a"]}})",
         "invalid args `job` for command `job_save`: missing field `destination`"},
        {job, R"({"job":{"name":"a","ad":"a","sources":["/a"],"destination":"/b"}})",
         "invalid args `job` for command `job_save`: duplicate field `name`"},
    };
    for (const auto& c : cases) {
        // The settings are written anew for each case, so no case depends on the one before it.
        write_settings(c.settings);
        EXPECT_EQ(call_error("job_save", c.args), c.error) << c.args;
        EXPECT_EQ(read_file(m_state.config_path), c.settings);
    }

    // A syntax error is the TOML reader's message, for every editing command.
    write_settings("[general\n");
    // Each command gets arguments that are valid in themselves, so that the broken file is what
    // makes it fail.
    for (const auto& [command, args] :
         std::vector<std::pair<std::string, std::string>>{{"job_save", save_args("null", "a")},
                                                          {"job_delete", R"({"name":"a"})"},
                                                          {"set_language", R"({"choice":"de"})"},
                                                          {"notify_save", R"({"notify":{}})"}}) {
        const std::string error = call_error(command, args);
        // The line is fixed by the input, but the column and the rest of the message are left
        // open.
        EXPECT_TRUE(error.starts_with("TOML parse error at line 1, column ")) << command << ": " << error;
        EXPECT_EQ(read_file(m_state.config_path), "[general\n");
    }
}

TEST_F(ConsoleEditing, SavesKeepAccessRightsAndDropTheByteOrderMark) {
    // The first three bytes are the UTF-8 byte order mark. A hex escape takes in all hex digits
    // that follow it, and the bracket after \xBF ends it; a letter such as "a" there would change
    // the byte.
    write_settings("\xEF\xBB\xBF[general]\nlanguage = \"en\"\n");
    // With the common umask 022 a newly created file would get 0644, so 0640 survives only if the
    // save carries the mode over to the file it puts in place.
    ASSERT_EQ(::chmod(m_state.config_path.c_str(), 0640), 0);
    EXPECT_EQ(call_json("job_save", save_args("null", "a")), "null");
    EXPECT_EQ(read_file(m_state.config_path),
              "[general]\nlanguage = \"en\"\n\n" + minimal_table("[[job]]", "a", "/srv"));
    struct stat info {};
    ASSERT_EQ(::stat(m_state.config_path.c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits together with setuid,
    // setgid and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_FALSE(fs::exists(m_root / "vardok.toml.tmp"));
}

TEST_F(ConsoleEditing, WriteAndFolderFailuresNameTheSettingsFile) {
    write_settings("[general]\nlanguage = \"en\"\n");
    // Something that is no file stands where the temporary would go: the write fails and it stays.
    fs::create_directories(m_root / "vardok.toml.tmp" / "inside");
    const std::string error = call_error("job_save", save_args("null", "a"));
    EXPECT_TRUE(error.starts_with("the settings file could not be written (" + m_state.config_path.string() +
                                  "): Is a directory (os error 21)"))
        << error;
    EXPECT_TRUE(fs::is_directory(m_root / "vardok.toml.tmp" / "inside"));
    EXPECT_EQ(read_file(m_state.config_path), "[general]\nlanguage = \"en\"\n");

    // A settings folder below a file cannot be made.
    write_file(m_root / "plain", "x");
    // write_job is called directly here, without a back end, so the job is filled in by hand with
    // the fields that the JSON arguments would carry.
    config::Job job;
    job.name = "a";
    job.sources = {"/a"};
    job.destination = "/b";
    const auto below_file = console::write_job(m_root / "plain" / "sub" / "vardok.toml", std::nullopt, job);
    ASSERT_FALSE(below_file.has_value());
    // This error names the folder that could not be made, not the settings file, because the
    // failure comes before any write.
    EXPECT_EQ(below_file.error(), (m_root / "plain" / "sub").string() + ": Not a directory (os error 20)");
}

// Only a missing file may be answered with the default text. If other read errors were treated the
// same way, a save would put the defaults over settings that exist but cannot be read.
TEST_F(ConsoleEditing, AnUnreadableSettingsFileIsNeverReplacedByTheDefault) {
    // A folder where the settings file should be: reading fails, and nothing is written over it.
    fs::create_directories(m_state.config_path / "inside");
    const std::string error = call_error("job_save", save_args("null", "a"));
    EXPECT_TRUE(error.starts_with(m_state.config_path.string() + ": ")) << error;
    EXPECT_TRUE(fs::is_directory(m_state.config_path / "inside"));
    // The byte 0xff occurs nowhere in valid UTF-8, so the file fails as text before its TOML is
    // looked at.
    write_file(m_root / "not-utf8.toml", "x = \"\xff\"\n");
    const auto not_utf8 = console::read_settings_document(m_root / "not-utf8.toml");
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error(), (m_root / "not-utf8.toml").string() + ": stream did not contain valid UTF-8");
}

// A delete takes the blank line and the comment above the table along, and leaves the rest of the
// file as it was.
TEST_F(ConsoleEditing, JobDeleteRemovesTheFirstTableOfThatName) {
    const std::string head = "[genel]\ndil = \"en\"\n";
    const std::string first = "\n# eski\n[[is]]\nad = \"web\"\nkaynaklar = [\"/a\"]\nhedef = \"/b\"\n";
    const std::string second = "\n# ikinci\n[[is]]\nad = \"db\"\nkaynaklar = [\"/d\"]\nhedef = \"/b\"\n";
    write_settings(head + first + second);
    EXPECT_EQ(call_json("job_delete", R"({"name":"web"})"), "null");
    EXPECT_EQ(read_file(m_state.config_path), head + second);

    // Names are matched with their case: "DB" does not find db.
    EXPECT_EQ(call_error("job_delete", R"({"name":"DB"})"), R"(there is no job named "DB". Jobs: -)");
    EXPECT_EQ(read_file(m_state.config_path), head + second);

    // Two tables of one name: only the first goes (the settings do not validate before, but do after).
    const std::string twin = "[[job]]\nname = \"a\"\nsources = [\"/1\"]\ndestination = \"/b\"\n";
    const std::string other = "[[job]]\nname = \"a\"\nsources = [\"/2\"]\ndestination = \"/b\"\n";
    // Validation looks at the result of the delete. With both tables the name a is a duplicate,
    // but once the first is gone the remaining text is valid, so this is a way out of such a file.
    write_settings(twin + "\n" + other);
    EXPECT_EQ(call_json("job_delete", R"({"name":"a"})"), "null");
    // The blank line between the two tables goes as well, so the file now begins with the second
    // table.
    EXPECT_EQ(read_file(m_state.config_path), other);

    // A problem elsewhere in the settings refuses the delete.
    const std::string broken =
        twin + "\n[[job]]\nname = \"b\"\nsources = [\"/2\"]\ndestination = \"/b\"\nkeep = 0\n";
    write_settings(broken);
    // The keep = 0 of job b is still there after a is taken out, so the result does not validate
    // and nothing is written.
    EXPECT_EQ(call_error("job_delete", R"({"name":"a"})"), config::job_problem("b", "config.keep_zero"));
    EXPECT_EQ(read_file(m_state.config_path), broken);

    // No job array: no such job.
    write_settings("[job]\nname = \"a\"\n");
    // A single [job] table is valid TOML but no array of jobs. job_save refuses such a file with
    // another error, while a delete simply finds no job.
    EXPECT_EQ(call_error("job_delete", R"({"name":"a"})"), R"(there is no job named "a". Jobs: -)");
}

// The fixture sets VARDOK_LANG to en; it is taken away first so that the reply can show the
// language that the stored choice leads to.
TEST_F(ConsoleEditing, SetLanguageStoresTheChoiceAsReceived) {
    ::unsetenv("VARDOK_LANG");
    write_settings("[general]\nlanguage = \"en\"  # set by hand\nlow_priority = true\n");
    const auto state = json(call_json("set_language", R"({"choice":"DE"})"));
    // The two fields differ on purpose: lang is the language in use, "de", and choice is the text
    // as it came in, "DE".
    EXPECT_EQ(state.find("lang")->as_string(), "de");
    EXPECT_EQ(state.find("choice")->as_string(), "DE");
    // The comment behind the old value is lost with it, while the next key stays.
    EXPECT_EQ(read_file(m_state.config_path), "[general]\nlanguage = \"DE\"\nlow_priority = true\n");

    // A `dil` key is the one that changes.
    write_settings("[genel]\ndil = \"tr\"\n");
    EXPECT_EQ(json(call_json("set_language", R"({"choice":" auto "})")).find("choice")->as_string(),
              " auto ");
    // The blanks around auto are accepted and stored, and the Turkish section and key names stay.
    EXPECT_EQ(read_file(m_state.config_path), "[genel]\ndil = \" auto \"\n");

    ::setenv("VARDOK_LANG", "en", 1);
    // The calls above changed the language, so English has to be put back before an error text is
    // compared.
    i18n::store_language(i18n::Language::en);
    EXPECT_EQ(call_error("set_language", R"({"choice":"xx"})"),
              R"(unknown language "xx" (auto, tr, en, de, fr, ru, ar, zh, az, it, es))");
    // The refused choice leaves the value of the last successful call in the file.
    EXPECT_EQ(read_file(m_state.config_path), "[genel]\ndil = \" auto \"\n");
}

// The first call runs without a settings file and gives the defaults, with every unset channel as
// null.
TEST_F(ConsoleEditing, NotifyGetGivesTheSettingsInTheirJsonForm) {
    EXPECT_EQ(
        call_json("notify_get"),
        R"({"on":"problems","webhook":null,"telegram_token_file":null,"telegram_chat":null,"email":null})");
    // Turkish keys and values come back in their English form: her_zaman as all, yok as none. No
    // port is set, so the reply carries the default 587.
    write_settings(
        "[genel.bildirim]\nne_zaman = \"her_zaman\"\nwebhook = \"https://x.example.com\"\n"
        "[genel.bildirim.eposta]\nsunucu = \"smtp.example.com\"\nguvenlik = \"yok\"\nkimden = "
        "\"a@example.com\"\n"
        "kime = [\"b@example.com\"]\n");
    EXPECT_EQ(
        call_json("notify_get"),
        R"({"on":"all","webhook":"https://x.example.com","telegram_token_file":null,"telegram_chat":null,)"
        R"("email":{"server":"smtp.example.com","port":587,"security":"none","user":null,)"
        R"("password_file":null,"from":"a@example.com","to":["b@example.com"]}})");
    write_settings("[general\n");
    // Reading commands put this text in front of the failure, whereas the editing commands pass on
    // the TOML reader's message bare.
    EXPECT_TRUE(call_error("notify_get").starts_with("the settings file could not be read: "));
}

TEST_F(ConsoleEditing, NotifySaveReplacesTheWholeTable) {
    // Turkish settings: `bildirim` goes, `notify` comes with English keys, and the file reads back.
    write_settings(
        "[genel]\ndil = \"en\"\n\n[genel.bildirim]\nne_zaman = \"hata\"\n\n[genel.bildirim.eposta]\n"
        "sunucu = \"s\"\nkimden = \"a@example.com\"\nkime = [\"b@example.com\"]\n\n[genel.yonetim]\n"
        "dinle = \"127.0.0.1:7631\"\n");
    // The form may use the other spellings too: ne_zaman for on, and always, which is stored as
    // all.
    EXPECT_EQ(
        call_json("notify_save", R"({"notify":{"ne_zaman":"always","webhook":"https://h.example.com"}})"),
        "null");
    // The e-mail table below bildirim goes with it, while the neighbouring yonetim table stays.
    // The new table is placed at the end under genel, the section name this file already uses.
    const std::string head = "[genel]\ndil = \"en\"\n\n[genel.yonetim]\ndinle = \"127.0.0.1:7631\"\n\n";
    EXPECT_EQ(read_file(m_state.config_path),
              head + "[genel.notify]\non = \"all\"\nwebhook = \"https://h.example.com\"\n");
    EXPECT_EQ(
        call_json("notify_get"),
        R"({"on":"all","webhook":"https://h.example.com","telegram_token_file":null,"telegram_chat":null,)"
        R"("email":null})");

    // An e-mail part written and then taken away again.
    EXPECT_EQ(call_json("notify_save",
                        R"({"notify":{"email":{"server":"s","from":"a@x","to":["b@x"],"port":25}}})"),
              "null");
    // Defaults are written out, on = "problems" and security = "starttls", while unset options
    // such as user get no line.
    EXPECT_EQ(read_file(m_state.config_path),
              head +
                  "[genel.notify]\non = \"problems\"\n\n[genel.notify.email]\nserver = \"s\"\nport = 25\n"
                  "security = \"starttls\"\nfrom = \"a@x\"\nto = [\"b@x\"]\n");
    // The form stands for the whole table, so what it leaves out or sets to null is removed and
    // not kept from the last save.
    EXPECT_EQ(call_json("notify_save", R"({"notify":{"email":null}})"), "null");
    EXPECT_EQ(read_file(m_state.config_path), head + "[genel.notify]\non = \"problems\"\n");

    // No settings file: the default text with the table.
    fs::remove(m_state.config_path);
    EXPECT_EQ(call_json("notify_save", R"({"notify":{}})"), "null");
    // Without a file there is no Turkish section to follow, so the table goes under general.
    EXPECT_EQ(read_file(m_state.config_path),
              std::string(config::DEFAULT_CONFIG_TEXT) + "\n[general.notify]\non = \"problems\"\n");
}

TEST_F(ConsoleEditing, NotifyArgumentAndValidationErrors) {
    write_settings("[general]\nlanguage = \"en\"\n");
    struct Case {
        std::string args;
        std::string error;
    };
    const std::string prefix = "invalid args `notify` for command `notify_save`: ";
    // The cases with the prefix fail while the argument is read: 70000, for one, is above 65535,
    // the largest u16. The last two are well formed and fail in validation, so their error is the
    // plain catalogue text without the prefix.
    const Case cases[] = {
        {"{}", prefix + "missing field `notify`"},
        {R"({"notify":"x"})", prefix + "invalid type: string \"x\", expected struct Notify"},
        {R"({"notify":{"on":null}})", prefix + "invalid type: null, expected string or map"},
        {R"({"notify":{"on":"sometimes"}})",
         prefix +
             "unknown variant `sometimes`, expected one of `hata`, `problems`, `all`, `always`, `her_zaman`"},
        {R"({"notify":{"on":"all","ne_zaman":"all"}})", prefix + "duplicate field `on`"},
        {R"({"notify":{"email":{"server":"s","from":"a","to":["b"],"port":70000}}})",
         prefix + "invalid value: integer `70000`, expected u16"},
        {R"({"notify":{"email":{"server":"s","from":"a","to":["b"],"security":"ssl"}}})",
         prefix + "unknown variant `ssl`, expected one of `starttls`, `tls`, `none`, `yok`"},
        {R"({"notify":{"email":{"server":"s","to":["b"]}}})", prefix + "missing field `from`"},
        {R"({"notify":{"email":{"server":"s","from":"a","to":[]}}})",
         std::string(t("config.email_no_recipient"))},
        {R"({"notify":{"telegram_chat":"42"}})", std::string(t("config.telegram_pair"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_error("notify_save", c.args), c.error) << c.args;
        EXPECT_EQ(read_file(m_state.config_path), "[general]\nlanguage = \"en\"\n");
    }
    // notify_test reads the form in the same way, but the prefix carries its own command name.
    EXPECT_EQ(call_error("notify_test", R"({"notify":{"on":"sometimes"}})"),
              "invalid args `notify` for command `notify_test`: unknown variant `sometimes`, expected one of "
              "`hata`, `problems`, `all`, `always`, `her_zaman`");
}

TEST_F(ConsoleEditing, NotifyTestSendsOverTheChannelsOfTheForm) {
    // A token file without a chat does not make a channel, so there is nothing to send over.
    EXPECT_EQ(call_error("notify_test", R"({"notify":{"telegram_token_file":"/etc/tg.token"}})"),
              "No notification channel is set.");

    HttpPeer webhook;
    const std::string title = "Vardok Backup - " + job::host_name() + " - test: test";
    const std::string args = R"({"notify":{"on":"problems","webhook":")" + webhook.base_url() + R"(/hook"}})";
    EXPECT_EQ(call_json("notify_test", args), R"("Test notification sent.")");
    const auto requests = webhook.requests();
    // ASSERT and not EXPECT, because the next lines index the first request.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].target, "/hook");
    // The body is JSON, so the line break after the title appears there as a backslash and an n,
    // which is what the doubled backslash matches.
    EXPECT_NE(requests[0].body.find(title + "\\nThis is a test notification from the backup console."),
              std::string::npos)
        << requests[0].body;

    // A webhook that cannot be reached fails while the e-mail still goes out; nothing is saved.
    int closed_port = 0;
    {
        // The peer lives just long enough to be given a port; after the block nothing listens
        // there, so a connection to it fails.
        HttpPeer gone;
        closed_port = gone.port();
    }
    const fs::path folder = m_root / "smtp";
    SmtpPeer smtp(folder, {});
    const std::string both = R"({"notify":{"webhook":"http://127.0.0.1:)" + std::to_string(closed_port) +
                             R"(/hook","email":{"server":"127.0.0.1","port":)" + std::to_string(smtp.port()) +
                             R"(,"security":"none","from":"backup@example.com","to":["ops@example.com"]}}})";
    // One failed channel makes the whole reply an error, even though the mail was delivered. The
    // text names the webhook alone and stays on one line.
    const std::string error = call_error("notify_test", both);
    EXPECT_TRUE(error.starts_with("webhook: ")) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    const auto mails = smtp.received();
    ASSERT_EQ(mails.size(), 1U);
    EXPECT_EQ(mails[0].to, std::vector<std::string>{"ops@example.com"});
    EXPECT_NE(mails[0].data.find("This is a test notification from the backup console."), std::string::npos);
    // The test message is sent from the form itself, so no settings file is created at any point.
    EXPECT_FALSE(fs::exists(m_state.config_path));
}

}  // namespace
}  // namespace vardok::test
