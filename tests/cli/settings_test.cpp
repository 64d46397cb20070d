// init and check, and the settings helpers that every job command shares.

#include <gtest/gtest.h>

#include "core/config/sample.hpp"
#include "core/i18n/language.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Runs init, check and one job command against a settings file that each test writes, damages or
// leaves out, and compares the exit code and both output streams with exact text. The expected
// sample comes from the same library function that the program's text is checked against, while
// expected warnings are worked out from the paths present on the machine. The tests also fix which
// stream carries what: problems found by check go to standard output, but a file that cannot be
// read is an error on standard error.
class Settings : public ProgramTest {};

// The sample text follows the stored language, which is shared state. English is put back before
// returning, so that later calls in this process do not inherit the requested language.
std::string sample_in(i18n::Language language) {
    i18n::store_language(language);
    auto text = config::sample_config_text();
    i18n::store_language(i18n::Language::en);
    return text;
}

// The warnings of `check` on the sample: its example paths are this platform's own, so only the
// ones missing on the machine that runs the test are named.
std::string sample_warnings() {
    // Sources come before the destination because check prints them in that order. The result is
    // empty when the three paths exist.
    std::string text;
    for (const char* source : {"/var/www", "/srv/data"}) {
        if (!fs::exists(source)) {
            text += std::string("WARNING  job \"web\": source does not exist: ") + source + "\n";
        }
    }
    if (!fs::exists("/var/backups/vardok")) {
        text +=
            "WARNING  job \"web\": destination folder does not exist (it is created on the first backup): "
            "/var/backups/vardok\n";
    }
    return text;
}

TEST_F(Settings, InitWritesTheSampleOnceAndCheckFindsItValid) {
    auto got = run({"init"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Sample settings written: " + config_path().string() +
                           "\nEdit it, then check it with `vardok check`.\n");
    EXPECT_EQ(read_file(config_path()), sample_in(i18n::Language::en));

    got = run({"check"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out,
              sample_warnings() + "The settings are valid: 1 jobs (" + config_path().string() + ").\n");

    // Without a force flag an existing file must survive, even one that holds no valid settings.
    // "ornek-ayar" is another word for init and has to refuse in the same way.
    write_file(config_path(), "mine");
    got = run({"ornek-ayar"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "error: " + config_path().string() + " already exists (use --force to overwrite)\n");
    EXPECT_EQ(read_file(config_path()), "mine");

    for (const auto* flag : {"--force", "--uzerine-yaz"}) {
        // The old content is put back in each round; otherwise the second flag would pass on the
        // file left by the first.
        write_file(config_path(), "mine");
        got = run({"init", flag});
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(read_file(config_path()), sample_in(i18n::Language::en));
    }
}

TEST_F(Settings, InitSpeaksTheLanguageOfTheOldFileAndCreatesFolders) {
    // The language has to be taken from the old file before it is overwritten, and it decides both
    // the message and the language of the new sample.
    write_file(config_path(), "[general]\nlanguage = \"tr\"\n");
    auto got = run({"init", "--force"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_TRUE(got.out.starts_with("Örnek ayarlar yazıldı: ")) << got.out;
    EXPECT_EQ(read_file(config_path()), sample_in(i18n::Language::tr));

    // No old file exists here, so the sample is in English, and the two missing parent folders are
    // created.
    const auto deep = home() / "new" / "sub" / "vardok.toml";
    got = run({"--config", deep.string(), "init"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(read_file(deep), sample_in(i18n::Language::en));

    // A regular file in the middle of the path makes creating the folder fail. The error names the
    // folder, not the settings file.
    write_file(home() / "file", "x");
    got = run({"--config", (home() / "file" / "sub" / "vardok.toml").string(), "init"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "error: " + (home() / "file" / "sub").string() + ": Not a directory (os error 20)\n");
}

TEST_F(Settings, CheckListsProblemsThenWarningsWithoutSummary) {
    const auto present = home() / "present";
    fs::create_directories(present);
    // The first job has only a bad name, the second has a bad keep and three missing paths. Errors
    // of both jobs come before the first warning, and any error replaces the closing summary with
    // exit code 1.
    write_file(config_path(), "[[job]]\nname = \"bad name\"\nsources = [\"" + present.string() +
                                  "\"]\ndestination = \"" + present.string() +
                                  "\"\n\n[[job]]\nname = \"web\"\nsources = [\"" + present.string() +
                                  "\", \"/no/such/source\"]\ndestination = \"/no/such/dest\"\n"
                                  "encryption_key_file = \"/no/such.key\"\nkeep = 0\n");
    const auto got = run({"denetle"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out,
              "ERROR    job \"bad name\": the name may contain only letters, digits, _ and - (at most 64)\n"
              "ERROR    job \"web\": keep must be at least 1\n"
              "WARNING  job \"web\": source does not exist: /no/such/source\n"
              "WARNING  job \"web\": destination folder does not exist (it is created on the first backup): "
              "/no/such/dest\n"
              "WARNING  job \"web\": encryption key file does not exist: /no/such.key\n");

    const auto turkish = run({"check"}, {{"VARDOK_LANG", "tr"}});
    EXPECT_EQ(turkish.code, 1);
    EXPECT_TRUE(turkish.out.starts_with("HATA   \"bad name\" işi: ad yalnızca harf")) << turkish.out;
}

TEST_F(Settings, CheckReportsAFileThatCannotBeReadAsAnError) {
    auto got = run({"check"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "error: " + config_path().string() + ": No such file or directory (os error 2)\n");

    // The reported column is that of the value: "low_priority" has 12 characters and " = " adds 3,
    // so the 3 stands at column 16.
    write_file(config_path(), "[general]\nlow_priority = 3\n");
    got = run({"check"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err,
              "error: the settings file could not be read: TOML parse error at line 2, column 16\n"
              "  |\n"
              "2 | low_priority = 3\n"
              "  |                ^\n"
              "invalid type: integer `3`, expected a boolean\n\n");
}

TEST_F(Settings, JobCommandsLoadCheckedSettings) {
    // An empty err does not mean success: it marks the case where only the start of the message is
    // compared.
    struct Case {
        std::string text;  // none written when empty
        std::string err;
    };
    // The cases follow the order of the checks: a missing file, a parse error, invalid settings,
    // then an unknown job. Names that differ only in case, "a" and "A", count as duplicates, and
    // the later one is reported.
    const Case cases[] = {
        {"", "error: " + config_path().string() +
                 ": No such file or directory (os error 2)\nFor a sample settings file: vardok init\n"},
        {"[[job]\n", ""},  // filled below: the parse error alone, no hint
        {"[[job]]\nname = \"a\"\nsources = [\"/x\"]\ndestination = \"/y\"\nkeep = 0\n"
         "[[job]]\nname = \"A\"\nsources = [\"/x\"]\ndestination = \"/y\"\n",
         "error: the settings file has problems:\n"
         "  job \"a\": keep must be at least 1\n"
         "  job \"A\": the same name is used more than once\n"},
        {"[[job]]\nname = \"a\"\nsources = [\"/x\"]\ndestination = \"/y\"\n"
         "[[job]]\nname = \"b\"\nsources = [\"/x\"]\ndestination = \"/y\"\n",
         "error: there is no job named \"web\". Jobs: a, b\n"},
        {"[general]\n", "error: there is no job named \"web\". Jobs: -\n"},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // The file of the previous case must go, because an empty text means that no file exists.
        // The error code overload keeps the removal from throwing.
        fs::remove(config_path(), ignored);
        if (!c.text.empty()) {
            write_file(config_path(), c.text);
        }
        const auto got = run({"yedekler", "web"});
        EXPECT_EQ(got.code, 1) << c.text;
        EXPECT_EQ(got.out, "") << c.text;
        if (c.err.empty()) {
            EXPECT_TRUE(got.err.starts_with("error: the settings file could not be read: TOML parse error"))
                << got.err;
            // The hint about init belongs to a missing file; beside a damaged one it must not
            // appear.
            EXPECT_EQ(got.err.find("vardok init"), std::string::npos) << got.err;
        } else {
            EXPECT_EQ(got.err, c.err) << c.text;
        }
    }
}

}  // namespace
}  // namespace vardok::test
