// The program entry and the dispatcher: global options, command words, help, version, unknown
// commands, error output and exit codes.

#include <gtest/gtest.h>

#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

using Args = std::vector<std::string>;

class Entry : public ProgramTest {};

// The whole of standard error for an unknown word: the message, an empty line, then the English
// usage.
std::string unknown(const std::string& word) {
    return "error: unknown command \"" + word + "\"\n\n" + english_usage();
}

TEST_F(Entry, UsageAndVersion) {
    struct Case {
        Args args;
        std::string out;
    };
    const std::string version = "Vardok Backup 0.1.0\n";
    // Leading global options and their values are taken off first; with nothing left the usage is
    // printed and the exit code is 0. Extra words after help or version are ignored. --ayar is
    // another spelling of --config, and the test never creates x.toml.
    const Case cases[] = {
        {{}, english_usage()},
        {{"--config", "x.toml"}, english_usage()},
        {{"--state", "s", "--ayar", "x.toml"}, english_usage()},
        {{"help"}, english_usage()},
        {{"-h"}, english_usage()},
        {{"--help"}, english_usage()},
        {{"yardim"}, english_usage()},
        {{"help", "extra", "words"}, english_usage()},
        {{"version"}, version},
        {{"-V"}, version},
        {{"--version"}, version},
        {{"surum", "x"}, version},
    };
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 0) << testing::PrintToString(c.args);
        EXPECT_EQ(got.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(got.err, "") << testing::PrintToString(c.args);
    }
}

TEST_F(Entry, UnknownCommandsGoToStandardErrorWithExitCodeOne) {
    struct Case {
        Args args;
        std::string word;
    };
    // A global option counts only when its value follows as a separate word. In "--config a.toml
    // --state" the first pair is taken and the lone --state becomes the command word;
    // "--config=a.toml" is taken as a command word as a whole. Case matters, and an empty word is
    // reported as "".
    const Case cases[] = {
        {{"-H"}, "-H"},
        {{"HELP"}, "HELP"},
        {{"-v"}, "-v"},
        {{""}, ""},
        {{"--config"}, "--config"},
        {{"--durum"}, "--durum"},
        {{"--config", "a.toml", "--state"}, "--state"},
        {{"--config=a.toml", "status"}, "--config=a.toml"},
        {{"Version"}, "Version"},
    };
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(got.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(got.err, unknown(c.word)) << testing::PrintToString(c.args);
    }
}

TEST_F(Entry, MissingArgumentsOfCommandsTheDispatcherChecks) {
    for (const auto& word : {"keygen", "anahtar-uret"}) {
        const auto got = run({word});
        EXPECT_EQ(got.code, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "error: a file path is required\n");
    }
}

TEST_F(Entry, GlobalOptionsAreTakenOnlyAtTheFrontAndTheLastOneWins) {
    // Both files start out equal, so the one that changes shows which option was used.
    write_file(home() / "b.toml", "[general]\n");
    write_file(home() / "a.toml", "[general]\n");
    // `lang` writes into the settings file that the options chose.
    auto got = run({"--config", "a.toml", "--ayar", "b.toml", "lang", "de"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(read_file(home() / "a.toml"), "[general]\n");
    EXPECT_EQ(read_file(home() / "b.toml"), "[general]\nlanguage = \"de\"\n");

    // After the command word an option is an ordinary argument, one that lang does not take.
    got = run({"lang", "fr", "--config", "a.toml"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "error: lang: unknown option \"--config\"\n");
    EXPECT_EQ(read_file(home() / "a.toml"), "[general]\n");
}

TEST_F(Entry, LanguageComesFromTheSettingsFileUnlessTheEnvironmentNamesOne) {
    write_file(config_path(), "[general]\nlanguage = \"de\"\n");
    auto got = run({"nope"});
    EXPECT_EQ(got.code, 1);
    EXPECT_TRUE(got.err.starts_with("Fehler: unbekannter Befehl „nope“\n\n")) << got.err;

    // VARDOK_LANG outranks the file, which still says "de".
    got = run({"nope"}, {{"VARDOK_LANG", "tr"}});
    EXPECT_TRUE(got.err.starts_with("hata: bilinmeyen komut \"nope\"\n\n")) << got.err;

    // A settings file that does not parse leaves the choice to the environment and the system.
    write_file(config_path(), "[general\nlanguage = \"de\"\n");
    // The missing bracket makes the file invalid TOML, so its "de" is not used and the answer is
    // in English; with LANG set, as in the next run, the system's language is taken instead.
    got = run({"nope"});
    EXPECT_TRUE(got.err.starts_with("error: unknown command \"nope\"\n\n")) << got.err;
    got = run({"nope"}, {{"LANG", "tr_TR.UTF-8"}});
    EXPECT_TRUE(got.err.starts_with("hata: bilinmeyen komut \"nope\"\n\n")) << got.err;
}

TEST_F(Entry, TurkishWordsRunTheirCommands) {
    // A count of 0 is no error; the exit code alone is checked here.
    EXPECT_EQ(run({"sonraki", "--adet", "0", "@daily"}).code, 0);
    // Without a language code the command shows the current language instead of setting one.
    const auto got = run({"dil"});
    EXPECT_EQ(got.code, 0);
    EXPECT_TRUE(got.out.starts_with("Language: English\n")) << got.out;
}

}  // namespace
}  // namespace vardok::test
