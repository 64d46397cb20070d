// lang: showing the language, and storing a choice in the settings file in place.

#include <gtest/gtest.h>

#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// The root comes from a build-time macro, so finding the fixtures does not depend on the folder
// the tests are started from.
const fs::path k_fixtures = fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "cli" / "lang";

// The order is part of the expected text: the languages come as in the unknown-language error
// below, but auto stands last here and first there.
const std::string k_list =
    "  tr   Türkçe\n  en   English\n  de   Deutsch\n  fr   Français\n  ru   Русский\n  ar   العربية\n"
    "  zh   简体中文\n  az   Azərbaycanca\n  it   Italiano\n  es   Español\n  auto\n";

class Lang : public ProgramTest {};

TEST_F(Lang, ShowsTheCurrentLanguageWithoutReadingTheSettings) {
    // A missing settings file is no error for the bare command: it exits with 0 and falls back to
    // English.
    auto got = run({"lang"});  // there is no settings file
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "Language: English\n" + k_list);

    // French puts a no-break space before the colon; an ordinary space would fail the comparison.
    got = run({"dil"}, {{"VARDOK_LANG", "fr"}});
    EXPECT_EQ(got.out, "Langue\u00a0: Français\n" + k_list);

    // With VARDOK_LANG unset, the language stored in the settings file decides the output.
    write_file(config_path(), "[general]\nlanguage = \"tr\"\n");
    got = run({"lang"});
    EXPECT_EQ(got.out, "Dil: Türkçe\n" + k_list);
}

TEST_F(Lang, GoldenEdits) {
    // The folder is walked in no fixed order, which does no harm because each pass overwrites the
    // settings file first.
    for (const auto& entry : fs::directory_iterator(k_fixtures)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(".expected.toml")) {
            continue;
        }
        // stem() drops only the last extension: an input x.toml gives x and is paired with
        // x.expected.toml.
        const auto stem = entry.path().stem().string();
        SCOPED_TRACE(stem);
        write_file(config_path(), read_file(entry.path()));
        const auto got = run({"lang", "en"});
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, "Language set: English\n");
        EXPECT_EQ(got.err, "");
        // The whole file is compared, so comments, spacing and unrelated settings around the
        // edited value count too.
        EXPECT_EQ(read_file(config_path()), read_file(k_fixtures / (stem + ".expected.toml")));
    }
}

TEST_F(Lang, CodesAreReadLikeTheSetting) {
    struct Case {
        std::string code;
        std::string stored;
        std::string out;
    };
    // Case and surrounding blanks are ignored, and the normalised code is what gets stored: "
    // de\t" ends up as de. The confirmation is already in the newly chosen language. For AUTO it
    // is English because run_program sets no language in the environment.
    const Case cases[] = {
        {"EN", "en", "Language set: English\n"},     {"  de\t", "de", "Sprache eingestellt: Deutsch\n"},
        {"AUTO", "auto", "Language set: English\n"}, {"", "auto", "Language set: English\n"},
        {"Tr", "tr", "Dil ayarlandı: Türkçe\n"},
    };
    for (const auto& c : cases) {
        // No case stores zh, so a run that left the file unchanged would be noticed.
        write_file(config_path(), "[general]\nlanguage = \"zh\"\n");
        const auto got = run({"lang", c.code});
        EXPECT_EQ(got.code, 0) << c.code << got.err;
        EXPECT_EQ(got.out, c.out) << c.code;
        EXPECT_EQ(read_file(config_path()), "[general]\nlanguage = \"" + c.stored + "\"\n") << c.code;
    }
}

TEST_F(Lang, TheEnvironmentStillWins) {
    write_file(config_path(), "[general]\n");
    // The file gets de, yet both the label and the language named in the reply follow VARDOK_LANG.
    // The table starts without a language key, so this also covers adding one.
    const auto got = run({"lang", "de"}, {{"VARDOK_LANG", "fr"}});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Langue définie\u00a0: Français\n");
    EXPECT_EQ(read_file(config_path()), "[general]\nlanguage = \"de\"\n");
}

TEST_F(Lang, RefusalsLeaveTheFileAlone) {
    struct Case {
        std::string text;
        std::string code;
        std::string err;
    };
    // The cases go from unknown codes through a syntax error to tables of the wrong shape.
    // "[general" is 8 characters long, so the missing bracket is reported at column 9. A dotted
    // key such as language.code makes language a table, just as a [general.language] header does.
    // The Turkish names genel and dil are recognised too, and the error repeats the spelling used
    // in the file.
    const Case cases[] = {
        {"[general]\nlanguage = \"en\"\n", "xx",
         "error: unknown language \"xx\" (auto, tr, en, de, fr, ru, ar, zh, az, it, es)\n"},
        {"[general]\nlanguage = \"en\"\n", "auto2",
         "error: unknown language \"auto2\" (auto, tr, en, de, fr, ru, ar, zh, az, it, es)\n"},
        {"[general\nlanguage = \"tr\"\n", "en",
         "error: TOML parse error at line 1, column 9\n"
         "  |\n"
         "1 | [general\n"
         "  |         ^\n"
         "Error while parsing table header: expected ']', saw '\\n'\n"
         "\n"},
        {"general = 5\n", "en",
         "error: `general` in the settings is not a table, so it cannot hold a setting\n"},
        {"[[general]]\nlanguage = \"tr\"\n", "en",
         "error: `general` in the settings is not a table, so it cannot hold a setting\n"},
        {"[general.language]\nx = 1\n", "en",
         "error: `general.language` in the settings is a table, not a value that can be replaced\n"},
        {"[general]\nlanguage.code = \"tr\"\n", "en",
         "error: `general.language` in the settings is a table, not a value that can be replaced\n"},
        {"[genel]\n[genel.dil]\nx = 1\n", "en",
         "error: `genel.dil` in the settings is a table, not a value that can be replaced\n"},
    };
    for (const auto& c : cases) {
        write_file(config_path(), c.text);
        const auto got = run({"lang", c.code});
        EXPECT_EQ(got.code, 1) << c.text;
        EXPECT_EQ(got.out, "") << c.text;
        EXPECT_EQ(got.err, c.err) << c.text;
        EXPECT_EQ(read_file(config_path()), c.text);
    }
}

TEST_F(Lang, MissingSettingsFile) {
    // Storing needs an existing file, unlike showing the language: the command fails with a hint
    // and does not create one.
    const auto got = run({"lang", "de"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err,
              "error: " + config_path().string() +
                  ": No such file or directory (os error 2)\nFor a sample settings file: vardok init\n");
    EXPECT_FALSE(fs::exists(config_path()));
}

}  // namespace
}  // namespace vardok::test
