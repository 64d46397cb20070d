// Judging settings: each case is a settings text and the exact list of problems, in English.

#include "core/config/validate.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/sample.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

using Problems = std::vector<std::string>;

// A job with its three required keys and the given extra lines.
std::string job(std::string_view name, std::string_view extra = "") {
    // The extra lines follow the job's own keys, so plain keys in them belong to the job until a
    // [[job.remote]] header opens a remote. As each text starts with its own [[job]] header,
    // several can be joined with +; extra must then end with a line feed. The name is inserted
    // without escaping, so it must not contain a quote or a backslash.
    return "[[job]]\nname = \"" + std::string(name) + "\"\nsources = [\"/srv\"]\ndestination = \"/b\"\n" +
           std::string(extra);
}

// The field what just labels a failure. An empty list of problems means that the settings must
// pass.
struct Case {
    const char* what;
    std::string settings;
    Problems problems;
};

class Validate : public ::testing::Test {
  protected:
    void SetUp() override { i18n::store_language(i18n::Language::en); }
    void TearDown() override { i18n::store_language(i18n::Language::en); }

    // A text that cannot be parsed ends this loop, so the cases after it are not run, because
    // ASSERT returns from run.
    static void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const auto config = parse_config(c.settings);
            ASSERT_TRUE(config.has_value()) << c.what << ": " << config.error();
            // Comparing the whole list checks the order and the number of findings too, so a
            // repeated or additional one fails.
            EXPECT_EQ(validate_config(*config), c.problems) << c.what;
        }
    }
};

TEST_F(Validate, GeneralSettings) {
    // Language codes and auto are accepted in any case, and a blank or empty language passes as
    // well. An unknown one is quoted as written, with its trailing blank. The Telegram token and
    // chat are one pair: either of them alone gives the same single finding.
    run({
        {"nothing at all", "", {}},
        {"valid general, no jobs",
         "[general]\nlanguage = \"de\"\n[general.notify]\ntelegram_token_file = \"/t\"\ntelegram_chat = "
         "\"1\"\n"
         "[general.notify.email]\nserver = \"s\"\nfrom = \"f\"\nto = [\"a\"]\n",
         {}},
        {"automatic languages", "[general]\nlanguage = \"AUTO\"\n", {}},
        {"blank language", "[general]\nlanguage = \"  \"\n", {}},
        {"empty language", "[general]\nlanguage = \"\"\n", {}},
        {"language code in capitals", "[general]\nlanguage = \"TR\"\n", {}},
        {"unknown language, shown as written",
         "[general]\nlanguage = \"Klingon \"\n",
         {"unknown language \"Klingon \" (auto, tr, en, de, fr, ru, ar, zh, az, it, es)"}},
        {"mail without recipients",
         "[general.notify.email]\nserver = \"s\"\nfrom = \"f\"\nto = []\n",
         {"notify.email: at least one recipient (to) is required"}},
        {"telegram token alone",
         "[general.notify]\ntelegram_token_file = \"/t\"\n",
         {"notify: telegram_token_file and telegram_chat must be given together"}},
        {"telegram chat alone",
         "[general.notify]\ntelegram_chat = \"1\"\n",
         {"notify: telegram_token_file and telegram_chat must be given together"}},
        {"all three, in order",
         "[general]\nlanguage = \"xx\"\n[general.notify]\ntelegram_chat = \"1\"\n"
         "[general.notify.email]\nserver = \"s\"\nfrom = \"f\"\nto = []\n",
         {"unknown language \"xx\" (auto, tr, en, de, fr, ru, ar, zh, az, it, es)",
          "notify.email: at least one recipient (to) is required",
          "notify: telegram_token_file and telegram_chat must be given together"}},
    });
}

TEST_F(Validate, JobNames) {
    const std::string bad = "the name may contain only letters, digits, _ and - (at most 64)";
    // The limit is tested on both sides: 64 letters pass and 65 do not.
    const std::string longest(64, 'a');
    // Names are compared in lower case. The first one is not reported, while each later one is,
    // under its own spelling: a, A, a gives findings for "A" and the second "a". The reserved
    // names chunk and chunks give the same message as a forbidden character, but that finding
    // comes after those about the job's other settings, such as keep. Just the whole name is
    // reserved, so chunks_old passes.
    run({
        {"allowed characters", job("Web_01-x"), {}},
        {"64 bytes", job(longest), {}},
        {"65 bytes", job(longest + "b"), {"job \"" + longest + "b\": " + bad}},
        {"empty", job(""), {"job \"\": " + bad}},
        {"blank inside", job("a b"), {"job \"a b\": " + bad}},
        {"dot", job("a.b"), {"job \"a.b\": " + bad}},
        {"non-ASCII letter", job("çay"), {"job \"çay\": " + bad}},
        {"same name in another case: the second is reported, with its own name",
         job("web") + job("Web"),
         {"job \"Web\": the same name is used more than once"}},
        {"full lower-casing: İ lower-cases to i and a combining dot",
         job("İx") + job("i̇x"),
         {"job \"İx\": " + bad, "job \"i̇x\": " + bad, "job \"i̇x\": the same name is used more than once"}},
        {"third of a kind is reported too",
         job("a") + job("A") + job("a"),
         {"job \"A\": the same name is used more than once",
          "job \"a\": the same name is used more than once"}},
        {"chunks is reserved, after the other findings",
         job("Chunks", "keep = 0\n"),
         {"job \"Chunks\": keep must be at least 1", "job \"Chunks\": " + bad}},
        {"chunk is reserved", job("CHUNK"), {"job \"CHUNK\": " + bad}},
        {"chunks_old is not", job("chunks_old"), {}},
    });
}

TEST_F(Validate, SourcesKeepModeAndLevel) {
    const std::string level = "level is out of range (zstd 1-19, gzip 0-9)";
    // full_every is judged in differential mode only, so 0 or 1 passes in the other modes. The
    // range of level depends on the compression: 0 is valid for gzip but not for zstd, which
    // applies when no compression is given. With none the level is not judged at all, down to the
    // smallest 32-bit number.
    run({
        {"no sources",
         "[[job]]\nname = \"web\"\nsources = []\ndestination = \"/b\"\n",
         {"job \"web\": at least one source is required"}},
        {"keep 0", job("web", "keep = 0\n"), {"job \"web\": keep must be at least 1"}},
        {"differential with full_every 1",
         job("web", "mode = \"fark\"\nfull_every = 1\n"),
         {"job \"web\": full_every must be at least 2 in differential mode"}},
        {"differential with full_every 2", job("web", "mode = \"diff\"\nfull_every = 2\n"), {}},
        {"full with full_every 1", job("web", "full_every = 1\n"), {}},
        {"dedup with full_every 0", job("web", "mode = \"dedup\"\nfull_every = 0\n"), {}},
        {"gzip -1", job("web", "compression = \"gzip\"\nlevel = -1\n"), {"job \"web\": " + level}},
        {"gzip 10", job("web", "compression = \"gz\"\nlevel = 10\n"), {"job \"web\": " + level}},
        {"gzip 0", job("web", "compression = \"gzip\"\nlevel = 0\n"), {}},
        {"gzip 9", job("web", "compression = \"gzip\"\nlevel = 9\n"), {}},
        {"zstd 0", job("web", "level = 0\n"), {"job \"web\": " + level}},
        {"zstd 20", job("web", "level = 20\n"), {"job \"web\": " + level}},
        {"zstd 1 and 19", job("a", "level = 1\n") + job("b", "level = 19\n"), {}},
        {"none 99", job("web", "compression = \"none\"\nlevel = 99\n"), {}},
        {"none -2147483648", job("web", "compression = \"yok\"\nlevel = -2147483648\n"), {}},
    });
}

TEST_F(Validate, Schedules) {
    // A schedule of blanks, here with a tab, passes like an empty one and is not read as a cron
    // expression. Blanks around the five fields are ignored, and shortcuts may be in capitals. A
    // single value is handled as a range from itself to itself, which is why hour 24 is reported
    // as 24-24.
    run({
        {"blank schedule", job("web", "schedule = \" \\t \"\n"), {}},
        {"empty schedule", job("web", "schedule = \"\"\n"), {}},
        {"five fields", job("web", "schedule = \" 0 2 * * 1-5 \"\n"), {}},
        {"shortcut", job("web", "schedule = \"@Daily\"\n"), {}},
        {"four fields",
         job("web", "schedule = \"0 2 * *\"\n"),
         {"job \"web\": \"0 2 * *\": 5 fields expected (minute hour day month day-of-week)"}},
        {"field out of range",
         job("web", "schedule = \"0 24 * * *\"\n"),
         {"job \"web\": hour: 24-24 is out of range (0-23)"}},
        {"unknown shortcut",
         job("web", "schedule = \"@yearly\"\n"),
         {"job \"web\": unknown shortcut \"@yearly\""}},
    });
}

TEST_F(Validate, ExcludePatterns) {
    // 4096 characters in 6144 bytes: the limit counts characters.
    std::string longest(2048, '?');
    // Appended in a loop because the letter takes two bytes, and the string constructor can repeat
    // only a single char.
    for (int i = 0; i < 2048; ++i) {
        longest += "ç";
    }
    // Each bad pattern gets its own finding, in the order of the list, and the good one between
    // them gets none. The message holds the pattern twice, once from the job check and once from
    // the glob error. The last two cases sit on either side of the limit: 4096 characters pass,
    // and one more "?" makes 4097.
    run({
        {"valid patterns",
         job("web", "exclude = [\"**/*.log\", \"*.{tmp,bak}\", \"[a-z]?\", \"C:\\\\x\\\\*\"]\n"),
         {}},
        {"open class, and the other patterns still compiled",
         job("web", "exclude = [\"[\", \"ok\", \"a**\", \"{a,b\", \"[z-a]\", \"b}\", \"{a,{b}}\"]\n"),
         {"job \"web\": [: error parsing glob '[': unclosed character class; missing ']'",
          "job \"web\": a**: error parsing glob 'a**': invalid use of **; must be one path component",
          "job \"web\": {a,b: error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape "
          "'{' with '[{]'?)",
          "job \"web\": [z-a]: error parsing glob '[z-a]': invalid range; 'z' > 'a'",
          "job \"web\": b}: error parsing glob 'b}': unopened alternate group; missing '{' (maybe escape '}' "
          "with '[}]'?)",
          "job \"web\": {a,{b}}: error parsing glob '{a,{b}}': nested alternate groups are not allowed"}},
        // A backslash is an ordinary character, so it does not protect a bracket.
        {"backslash escapes nothing",
         job("web", "exclude = ['\\[']\n"),
         {"job \"web\": \\[: error parsing glob '\\[': unclosed character class; missing ']'"}},
        {"longest pattern", job("web", "exclude = ['" + longest + "']\n"), {}},
        {"one character too many",
         job("web", "exclude = ['?" + longest + "']\n"),
         {"job \"web\": ?" + longest + ": error parsing glob '?" + longest +
          "': pattern is too long (more than 4096 characters)"}},
    });
}

TEST_F(Validate, SpeedLimits) {
    const std::string limit = "job \"web\": speed limits must be greater than 0";
    // Comparisons with nan are false, so a check for "0 or less" would let it through; the limit
    // has to be tested as "not greater than 0". In the last case the job's read limit and the
    // upload limits of both remotes fail. They are reported together, before the missing fields of
    // the first remote.
    run({
        {"0.5 passes", job("web", "read_limit_mb = 0.5\n"), {}},
        {"an integer passes", job("web", "read_limit_mb = 5\n"), {}},
        {"0", job("web", "read_limit_mb = 0\n"), {limit}},
        {"-1", job("web", "read_limit_mb = -1.0\n"), {limit}},
        {"not a number", job("web", "read_limit_mb = nan\n"), {limit}},
        {"minus infinity", job("web", "read_limit_mb = -inf\n"), {limit}},
        {"three limits, all before the remote finding",
         job("web",
             "read_limit_mb = 0\n[[job.remote]]\nkind = \"s3\"\nupload_limit_mb = 0\n"
             "[[job.remote]]\nkind = \"sftp\"\nhost = \"h\"\nuser = \"u\"\nupload_limit_mb = 0.0\n"),
         {limit, limit, limit, "job \"web\": remote s3://?/: required fields are missing"}},
    });
}

TEST_F(Validate, Remotes) {
    // A complete remote that ends with a line feed, so that a key added after it, such as keep =
    // 1, still belongs to the remote.
    const std::string s3 =
        "[[job.remote]]\nkind = \"s3\"\nendpoint = \"https://e\"\nbucket = \"b\"\naccess_key = \"k\"\n"
        "secret_key_file = \"/s\"\n";
    run({
        {"complete s3 and sftp",
         job("web", s3 + "[[job.remote]]\nkind = \"sftp\"\nhost = \"h\"\nuser = \"u\"\n"),
         {}},
        {"s3 without bucket, with a prefix",
         job("web",
             "[[job.remote]]\nkind = \"s3\"\nendpoint = \"https://e\"\nprefix = \"srv\"\naccess_key = \"k\"\n"
             "secret_key_file = \"/s\"\n"),
         {"job \"web\": remote s3://?/srv: required fields are missing"}},
        {"s3 without a secret",
         job("web",
             "[[job.remote]]\nkind = \"s3\"\nendpoint = \"e\"\nbucket = \"b\"\n"
             "access_key = \"k\"\n"),
         {"job \"web\": remote s3://b/: required fields are missing"}},
        {"sftp without user",
         job("web", "[[job.remote]]\nkind = \"sftp\"\nhost = \"h\"\npath = \"/p\"\n"),
         {"job \"web\": remote sftp://?@h:/p: required fields are missing"}},
        {"sftp with host, user and keep 0",
         job("web", "[[job.remote]]\nkind = \"sftp\"\nhost = \"h\"\nuser = \"u\"\nkeep = 0\n"),
         {"job \"web\": keep must be at least 1"}},
        {"incomplete s3 with keep 0: both",
         job("web", "[[job.remote]]\nkind = \"s3\"\nkeep = 0\n"),
         {"job \"web\": remote s3://?/: required fields are missing",
          "job \"web\": keep must be at least 1"}},
        {"kind in capitals: only the type finding",
         job("web", "[[job.remote]]\nkind = \"S3\"\nkeep = 0\nupload_limit_mb = 1\n"),
         {"job \"web\": unknown remote type \"S3\" (s3, sftp)"}},
        {"unknown kind, then the next remote is still checked",
         job("web", "[[job.remote]]\nkind = \"ftp\"\n[[job.remote]]\nkind = \"sftp\"\n"),
         {"job \"web\": unknown remote type \"ftp\" (s3, sftp)",
          "job \"web\": remote sftp://?@?: required fields are missing"}},
        {"keep 1 at a remote", job("web", s3 + "keep = 1\n"), {}},
    });
}

// Every check of one job fails, in the order of the checks; [general] findings come first, and a
// second job's findings follow the first's.
TEST_F(Validate, OrderOfEveryCheck) {
    const std::string settings =
        "[general]\nlanguage = \"xx\"\n"
        "[[job]]\nname = \"chunks\"\nsources = []\ndestination = \"/b\"\nkeep = 0\nmode = \"differential\"\n"
        "full_every = 0\nlevel = 0\nschedule = \"x\"\nexclude = [\"[\", \"**a\"]\nread_limit_mb = 0\n"
        "[[job.remote]]\nkind = \"sftp\"\nkeep = 0\nupload_limit_mb = -1\n"
        "[[job.remote]]\nkind = \"nfs\"\n"
        "[[job]]\nname = \"Chunks\"\nsources = [\"/s\"]\ndestination = \"/b\"\n";
    // The speed limit line appears twice, for the job's read_limit_mb and for the upload limit of
    // the first remote. The nfs remote gives just the finding about its type. The reserved name is
    // judged last within a job, so for the second job the repeated name comes before it.
    const Problems expected = {
        "unknown language \"xx\" (auto, tr, en, de, fr, ru, ar, zh, az, it, es)",
        "job \"chunks\": at least one source is required",
        "job \"chunks\": keep must be at least 1",
        "job \"chunks\": full_every must be at least 2 in differential mode",
        "job \"chunks\": level is out of range (zstd 1-19, gzip 0-9)",
        "job \"chunks\": \"x\": 5 fields expected (minute hour day month day-of-week)",
        "job \"chunks\": [: error parsing glob '[': unclosed character class; missing ']'",
        "job \"chunks\": **a: error parsing glob '**a': invalid use of **; must be one path component",
        "job \"chunks\": speed limits must be greater than 0",
        "job \"chunks\": speed limits must be greater than 0",
        "job \"chunks\": remote sftp://?@?: required fields are missing",
        "job \"chunks\": keep must be at least 1",
        "job \"chunks\": unknown remote type \"nfs\" (s3, sftp)",
        "job \"chunks\": the name may contain only letters, digits, _ and - (at most 64)",
        "job \"Chunks\": the same name is used more than once",
        "job \"Chunks\": the name may contain only letters, digits, _ and - (at most 64)",
    };
    run({{"everything wrong", settings, expected}});
}

// Checks 4 and 5 on one job: a bad name is remembered and still makes the later one a repeat.
TEST_F(Validate, BadNameIsRememberedForRepeats) {
    // Here the finding about the characters comes before the one about the repeat, the other way
    // round from a reserved name such as "Chunks" in the test above.
    run({{"two bad names",
          job("a b") + job("A B"),
          {"job \"a b\": the name may contain only letters, digits, _ and - (at most 64)",
           "job \"A B\": the name may contain only letters, digits, _ and - (at most 64)",
           "job \"A B\": the same name is used more than once"}}});
}

TEST_F(Validate, FindingsAreInTheCurrentLanguage) {
    i18n::store_language(i18n::Language::tr);
    const auto config = parse_config(job("web", "keep = 0\n[[job.remote]]\nkind = \"ftp\"\n"));
    ASSERT_TRUE(config.has_value()) << config.error();
    // Built from the catalogue after the language is set, because t and tf use the current
    // language. The inner problem is put into the sentence that names the job, for the remote type
    // with a filled text of its own.
    const Problems expected = {
        tf("config.job_problem", {{"job", "web"}, {"problem", t("config.keep_zero")}}),
        tf("config.job_problem", {{"job", "web"}, {"problem", tf("config.remote_kind", {{"kind", "ftp"}})}}),
    };
    EXPECT_EQ(validate_config(*config), expected);
    // If the catalogue gave the English text here, the comparison above would still pass; this
    // check shows that the language really changed.
    EXPECT_NE(expected[0], "job \"web\": keep must be at least 1");
}

TEST_F(Validate, JobProblemWrapsAKey) {
    // The second argument is the key of a catalogue text and not the text itself; job_problem
    // looks it up and adds the job's name.
    EXPECT_EQ(job_problem("web", "config.no_sources"), "job \"web\": at least one source is required");
}

// Values that a settings file cannot hold but a Config built in code can.
TEST_F(Validate, ValuesMadeInCode) {
    Config config;
    Job j;
    j.name = "web";
    j.sources = {"/s"};
    j.destination = "/d";
    j.read_limit_mb = std::nan("");
    Remote remote;
    // An empty type is handled like any unknown one, so the empty remote is not reported for its
    // missing fields as well.
    remote.kind = "";
    j.remote.push_back(remote);
    config.job.push_back(j);
    EXPECT_EQ(validate_config(config), (Problems{"job \"web\": speed limits must be greater than 0",
                                                 "job \"web\": unknown remote type \"\" (s3, sftp)"}));
}

// Has no SetUp, because its test sets the language itself as its first step; just the reset
// afterwards is needed.
class TextsValidate : public ::testing::TestWithParam<std::size_t> {
  protected:
    void TearDown() override { i18n::store_language(i18n::Language::en); }
};

TEST_P(TextsValidate, SampleAndMinimalTextsHaveNoProblem) {
    // Set before the sample is built, as its comments depend on the language. The minimal text
    // below is a constant and is the same in each round.
    i18n::store_language(static_cast<i18n::Language>(GetParam()));
    const auto sample = parse_config(sample_config_text());
    ASSERT_TRUE(sample.has_value()) << sample.error();
    // Parsing alone is not enough: the example job must also pass the checks of its name,
    // schedule, patterns and limits, so a stricter rule in the validator may need a change in the
    // sample.
    EXPECT_EQ(validate_config(*sample), Problems{});
    const auto minimal = parse_config(DEFAULT_CONFIG_TEXT);
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    EXPECT_EQ(validate_config(*minimal), Problems{});
}

// Runs once for each language, from 0 up to but not including k_language_count, and names each run
// by its language code.
INSTANTIATE_TEST_SUITE_P(AllLanguages, TextsValidate,
                         ::testing::Range<std::size_t>(0, i18n::k_language_count),
                         [](const auto& param_info) {
                             return std::string(i18n::LANGUAGE_CODES[param_info.param]);
                         });

}  // namespace
}  // namespace vardok::config
