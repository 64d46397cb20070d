// Defaults of absent keys and tables, Turkish aliases, enumeration words, skipped keys.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/record_reader.hpp"
#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

using testing::k_job;
using testing::parse_en;

// Returns a default Config after recording a failure, so a test that expects only defaults relies
// on the check inside this function to notice a text that did not parse.
Config read(std::string_view text) {
    auto result = parse_en(text);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? *result : Config{};
}

// Appends the extra text to k_job, whose job table is still open at its end. Plain job keys must
// therefore come first in the extra text, before any header such as [[job.remote]] that opens
// another table. Fatal assertions need a void function, so the size check is non-fatal and the
// empty case is handled in the return.
Job read_job(std::string_view extra) {
    const Config config = read(std::string(k_job) + std::string(extra));
    EXPECT_EQ(config.job.size(), 1u);
    return config.job.empty() ? Job{} : config.job.front();
}

// Shared check of the general table's defaults. Optional fields must be absent rather than empty,
// which keeps "not written" apart from "written as an empty text".
void expect_default_general(const General& general) {
    EXPECT_FALSE(general.language.has_value());
    EXPECT_TRUE(general.low_priority);
    EXPECT_EQ(general.notify.on, NotifyOn::problems);
    EXPECT_FALSE(general.notify.webhook.has_value());
    EXPECT_FALSE(general.notify.telegram_token_file.has_value());
    EXPECT_FALSE(general.notify.telegram_chat.has_value());
    EXPECT_FALSE(general.notify.email.has_value());
    EXPECT_EQ(general.api.listen, "127.0.0.1:7631");
    EXPECT_FALSE(general.api.token_file.has_value());
}

// A missing table, an empty one and one that holds only empty subtables must all end in the same
// state. The list also covers a text of nothing but a UTF-8 byte order mark, unknown tables, and
// an explicit empty job list.
TEST(Defaults, TextsWithoutSettingsGiveDefaultGeneralAndNoJobs) {
    const char* texts[] = {
        "",
        "# only a comment\n\n   # another\n",
        "\xEF\xBB\xBF",
        "[general]\n",
        "[genel]\n",
        "general = {}\n",
        "[general.notify]\n[general.api]\n",
        "[unrelated]\nkeep = \"x\"\n[[other]]\nname = 1\n",
        "job = []\n",
    };
    for (const char* text : texts) {
        // Failures inside the shared helper are reported at the helper's own lines; the trace adds
        // which text was being read.
        SCOPED_TRACE(text);
        const Config config = read(text);
        expect_default_general(config.general);
        EXPECT_TRUE(config.job.empty());
    }
}

// With no extra text only the keys of k_job are set. The remaining checks pin two kinds of
// default: fields with a fixed value, such as keep at 7, and optional fields that stay absent so
// later code can tell that nothing was chosen.
TEST(Defaults, MinimalJob) {
    const Job job = read_job("");
    EXPECT_EQ(job.name, "web");
    EXPECT_EQ(job.sources, std::vector<std::filesystem::path>{"/srv"});
    EXPECT_EQ(job.destination, "/b");
    EXPECT_FALSE(job.schedule.has_value());
    EXPECT_EQ(job.keep, 7u);
    EXPECT_FALSE(job.max_age_days.has_value());
    EXPECT_TRUE(job.exclude.empty());
    EXPECT_EQ(job.compression, Compression::zstd);
    EXPECT_FALSE(job.level.has_value());
    EXPECT_FALSE(job.long_distance);
    EXPECT_EQ(job.mode, BackupMode::full);
    EXPECT_EQ(job.change_detection, ChangeDetection::metadata);
    EXPECT_EQ(job.full_every, 7u);
    EXPECT_FALSE(job.encryption_key_file.has_value());
    EXPECT_FALSE(job.vss);
    EXPECT_FALSE(job.snapshot.has_value());
    EXPECT_FALSE(job.read_limit_mb.has_value());
    EXPECT_TRUE(job.space_check);
    EXPECT_FALSE(job.restore_test_every.has_value());
    EXPECT_FALSE(job.stale_hours.has_value());
    EXPECT_FALSE(job.prune_before);
    EXPECT_TRUE(job.verify);
    EXPECT_TRUE(job.catch_up);
    EXPECT_FALSE(job.pre_command.has_value());
    EXPECT_FALSE(job.post_command.has_value());
    EXPECT_TRUE(job.enabled);
    EXPECT_TRUE(job.remote.empty());
}

// Gives the email table only server, from and to, and the remote only its kind; port and security
// then fall back to 587 and starttls.
TEST(Defaults, EmailAndRemoteDefaults) {
    const Config config = read("[general.notify.email]\nserver = \"s\"\nfrom = \"f\"\nto = []\n");
    ASSERT_TRUE(config.general.notify.email.has_value());
    const Email& email = *config.general.notify.email;
    EXPECT_EQ(email.port, 587);
    EXPECT_EQ(email.security, EmailSecurity::starttls);
    EXPECT_FALSE(email.user.has_value());
    EXPECT_FALSE(email.password_file.has_value());
    EXPECT_TRUE(email.to.empty());  // validation's business, not reading's

    // The header [[job.remote]] attaches to the most recent job, which is the one k_job wrote.
    const Job job = read_job("[[job.remote]]\nkind = \"ftp\"\n");
    ASSERT_EQ(job.remote.size(), 1u);
    Remote expected;
    expected.kind = "ftp";
    // Comparing whole records covers the fields that the three checks below do not name.
    EXPECT_EQ(job.remote.front(), expected);
    EXPECT_FALSE(job.remote.front().keep.has_value());
    EXPECT_FALSE(job.remote.front().port.has_value());
    EXPECT_FALSE(job.remote.front().path.has_value());
}

// Writing one key of a table must not reset or blank its siblings, nor the tables beside it.
TEST(Defaults, PartialTablesKeepTheOtherDefaults) {
    Config config = read("[general.api]\ntoken_file = \"/etc/vardok/api.token\"\n");
    EXPECT_EQ(config.general.api.listen, "127.0.0.1:7631");
    EXPECT_EQ(config.general.api.token_file, std::filesystem::path("/etc/vardok/api.token"));
    EXPECT_TRUE(config.general.low_priority);

    config = read("[general.api]\nlisten = \"\"\n");
    EXPECT_EQ(config.general.api.listen, "");  // an empty listen address is kept: it switches the API off

    config = read("[general.notify]\ntelegram_chat = \"123456789\"\n");
    EXPECT_EQ(config.general.notify.telegram_chat, "123456789");
    EXPECT_FALSE(config.general.notify.telegram_token_file.has_value());
    EXPECT_EQ(config.general.notify.on, NotifyOn::problems);
}

// Reading checks type and range only; whether a value makes sense is left to a later step. So zero
// counts, a blank schedule, a negative upload limit and the upper-case kind "S3" all come through
// unchanged.
TEST(Defaults, ValuesAreReadAsWrittenAndNotJudged) {
    const Job job = read_job(
        "keep = 0\nlevel = -1\nread_limit_mb = 5\nschedule = \"   \"\nfull_every = 0\nmax_age_days = "
        "4294967295\n"
        "stale_hours = 0\nrestore_test_every = 9223372036854775807\n[[job.remote]]\nkind = \"S3\"\nport = "
        "65535\n"
        "upload_limit_mb = -2\n");
    EXPECT_EQ(job.keep, 0u);
    EXPECT_EQ(job.level, -1);
    EXPECT_EQ(job.read_limit_mb, 5.0);
    EXPECT_EQ(job.schedule, "   ");
    EXPECT_EQ(job.full_every, 0u);
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value.
    EXPECT_EQ(job.max_age_days, 4294967295u);
    EXPECT_EQ(job.stale_hours, 0u);
    // 9223372036854775807 is 2^63 - 1, the largest integer a signed 64-bit TOML value can hold.
    EXPECT_EQ(job.restore_test_every, 9223372036854775807u);
    ASSERT_EQ(job.remote.size(), 1u);
    EXPECT_EQ(job.remote[0].kind, "S3");
    EXPECT_EQ(job.remote[0].port, 65535);
    EXPECT_EQ(job.remote[0].upload_limit_mb, -2.0);

    // The level takes the lowest signed 32-bit value, -2^31. The other keys use TOML's prefixed
    // bases: 0x10 is 16, 0o17 is 8 + 7 = 15, and 0b101 is 4 + 1 = 5.
    const Job bounds =
        read_job("level = -2147483648\nkeep = 0x10\nfull_every = 0o17\nmax_age_days = 0b101\n");
    EXPECT_EQ(bounds.level, -2147483648);
    EXPECT_EQ(bounds.keep, 16u);
    EXPECT_EQ(bounds.full_every, 15u);
    EXPECT_EQ(bounds.max_age_days, 5u);

    // An empty text satisfies a required key: the key is there, and its content is not judged at
    // this stage.
    const Config empty =
        read("[[job]]\nname = \"\"\nsources = []\ndestination = \"\"\n[[job.remote]]\nkind = \"\"\n");
    ASSERT_EQ(empty.job.size(), 1u);
    EXPECT_EQ(empty.job[0].name, "");
    EXPECT_TRUE(empty.job[0].sources.empty());
    ASSERT_EQ(empty.job[0].remote.size(), 1u);
    EXPECT_EQ(empty.job[0].remote[0].kind, "");
}

// No trimming, case folding or separator change is applied; only TOML's own string rules are.
// Double-quoted text resolves escapes, single-quoted text keeps its backslashes, and a
// triple-quoted text loses the newline directly after its opening quotes.
TEST(Defaults, TextsAndPathsAreKeptVerbatim) {
    const Job job = read_job(
        "pre_command = \"  echo \\\"x\\\"  \"\nencryption_key_file = 'C:\\keys\\web.key'\n"
        "post_command = '''\nline one\nline two'''\nexclude = [\"**/*.LOG\", \"\", \" a \"]\n");
    EXPECT_EQ(job.pre_command, "  echo \"x\"  ");
    EXPECT_EQ(job.encryption_key_file, std::filesystem::path("C:\\keys\\web.key"));
    EXPECT_EQ(job.post_command, "line one\nline two");
    // The empty pattern stays in the list, and the spaces around " a " are kept.
    EXPECT_EQ(job.exclude, (std::vector<std::string>{"**/*.LOG", "", " a "}));
}

// A mapping is an array of paths in which the first two count and further ones are dropped, so
// "/c" leaves no trace. The second pair uses single quotes because a trailing backslash would
// escape the closing double quote.
TEST(Defaults, MapPairsReadTheirFirstTwoPaths) {
    const Job job = read_job(
        "[job.snapshot]\ncreate = \"c\"\nremove = \"r\"\nmap = [[\"/a\", \"/b\", \"/c\"], ['D:\\', "
        "'X:\\']]\n");
    ASSERT_TRUE(job.snapshot.has_value());
    ASSERT_EQ(job.snapshot->map.size(), 2u);
    EXPECT_EQ(job.snapshot->map[0], (SnapshotMapping{"/a", "/b"}));
    EXPECT_EQ(job.snapshot->map[1], (SnapshotMapping{"D:\\", "X:\\"}));
}

// Key names are case-sensitive and must match exactly, so Keep, Language, snapshots, remotes and
// mapping are all unknown. Their values have types the real keys would refuse, such as a number
// for the language, so a loose match would turn into a read error. Nested tables, dates and dotted
// keys must be skipped as well.
TEST(Defaults, UnknownKeysAreSkippedWhateverTheirValues) {
    const Config config = read(
        "Keep = \"x\"\nversion = 3\n[general]\nLanguage = 5\nextra = { deep = [1, [2, { x = 1979-05-27 }]] "
        "}\n"
        "[general.notify.elsewhere]\nkind = []\n[[job]]\nname = \"web\"\nsources = []\ndestination = \"/b\"\n"
        "Keep = \"seven\"\nsnapshots = 1\ncomment.note = \"x\"\n[[job.remotes]]\nkind = 1\n[job.snapshot]\n"
        "create = \"c\"\nremove = \"r\"\nmapping = 7\n");
    ASSERT_EQ(config.job.size(), 1u);
    // Still the default, so `Keep = "seven"` was not taken for keep.
    EXPECT_EQ(config.job[0].keep, 7u);
    EXPECT_TRUE(config.job[0].remote.empty());
    EXPECT_FALSE(config.general.language.has_value());
}

// Aliases apply at every level of a header path as well as to keys. Dotted headers and [[is.uzak]]
// belong to the latest [[is]] entry, so the snapshot and the remote land in "web" and not in "db".
TEST(Aliases, TableHeadersAndKeysUnderTurkishNames) {
    const Config config = read(
        "[genel.bildirim.eposta]\nsunucu = \"s\"\nkimden = \"f\"\nkime = [\"t\"]\n[genel.yonetim]\ndinle = "
        "\"\"\n"
        "[[is]]\nad = \"web\"\nkaynaklar = [\"/srv\"]\nhedef = \"/b\"\ntur = \"fark\"\n[is.anlik_goruntu]\n"
        "olustur = \"c\"\nkaldir = \"r\"\n[[is.uzak]]\ntur = \"sftp\"\n[[is]]\nad = \"db\"\nkaynaklar = []\n"
        "hedef = \"/c\"\n");
    ASSERT_TRUE(config.general.notify.email.has_value());
    EXPECT_EQ(config.general.notify.email->server, "s");
    EXPECT_EQ(config.general.notify.email->to, std::vector<std::string>{"t"});
    EXPECT_EQ(config.general.api.listen, "");
    ASSERT_EQ(config.job.size(), 2u);
    EXPECT_EQ(config.job[0].name, "web");
    EXPECT_EQ(config.job[0].mode, BackupMode::differential);  // tur is mode in a job ...
    ASSERT_EQ(config.job[0].remote.size(), 1u);
    EXPECT_EQ(config.job[0].remote[0].kind, "sftp");  // ... and kind in a remote
    ASSERT_TRUE(config.job[0].snapshot.has_value());
    EXPECT_EQ(config.job[0].snapshot->create, "c");
    EXPECT_EQ(config.job[1].name, "db");  // file order kept
}

// Each part of a path is looked up by itself, so genel.notify is as good as genel.bildirim. The
// value may mix too: the Turkish key ne_zaman takes the English word all.
TEST(Aliases, EnglishAndTurkishHalvesMayMixAcrossTables) {
    const Config config = read("[genel]\ndil = \"tr\"\n[genel.notify]\nne_zaman = \"all\"\n");
    EXPECT_EQ(config.general.language, "tr");
    EXPECT_EQ(config.general.notify.on, NotifyOn::always);
}

// One accepted spelling. The result is tested by a predicate because the cases concern different
// fields with different enumeration types, which one expected-value member could not hold.
struct WordCase {
    std::string key;
    std::string word;
    std::function<bool(const Job&)> holds;
};

// Runs each key and word pair through the full reader in both written forms. Some rows use a
// Turkish key, which shows that key aliases and word aliases work together. A new accepted word
// needs a row here.
TEST(Words, EveryAcceptedWordOfTheJobEnumerations) {
    const std::vector<WordCase> cases = {
        {"compression", "zstd", [](const Job& j) { return j.compression == Compression::zstd; }},
        {"compression", "gzip", [](const Job& j) { return j.compression == Compression::gzip; }},
        {"compression", "gz", [](const Job& j) { return j.compression == Compression::gzip; }},
        {"compression", "none", [](const Job& j) { return j.compression == Compression::none; }},
        {"sikistirma", "yok", [](const Job& j) { return j.compression == Compression::none; }},
        {"mode", "full", [](const Job& j) { return j.mode == BackupMode::full; }},
        {"mode", "tam", [](const Job& j) { return j.mode == BackupMode::full; }},
        {"mode", "differential", [](const Job& j) { return j.mode == BackupMode::differential; }},
        {"mode", "diff", [](const Job& j) { return j.mode == BackupMode::differential; }},
        {"tur", "fark", [](const Job& j) { return j.mode == BackupMode::differential; }},
        {"mode", "dedup", [](const Job& j) { return j.mode == BackupMode::dedup; }},
        {"mode", "deduplicated", [](const Job& j) { return j.mode == BackupMode::dedup; }},
        {"mode", "tekil", [](const Job& j) { return j.mode == BackupMode::dedup; }},
        {"change_detection", "metadata",
         [](const Job& j) { return j.change_detection == ChangeDetection::metadata; }},
        {"change_detection", "zaman",
         [](const Job& j) { return j.change_detection == ChangeDetection::metadata; }},
        {"change_detection", "content",
         [](const Job& j) { return j.change_detection == ChangeDetection::content; }},
        {"degisim_algilama", "icerik",
         [](const Job& j) { return j.change_detection == ChangeDetection::content; }},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.word);
        EXPECT_TRUE(c.holds(read_job(c.key + " = \"" + c.word + "\"\n")));
        // The one-entry table form names the same value.
        EXPECT_TRUE(c.holds(read_job(c.key + " = { " + c.word + " = {} }\n")));
    }
    // The table form also works as a header: [job.mode] holds the single entry dedup, and its
    // empty array is accepted just as the empty table is.
    EXPECT_EQ(read_job("[job.mode]\ndedup = []\n").mode, BackupMode::dedup);
}

// Each word is checked twice, once through a complete text and once through the word parser alone,
// so both routes must agree.
TEST(Words, EveryAcceptedWordOfTheGeneralEnumerations) {
    const std::vector<std::pair<std::string, NotifyOn>> on = {
        {"problems", NotifyOn::problems}, {"hata", NotifyOn::problems},    {"always", NotifyOn::always},
        {"all", NotifyOn::always},        {"her_zaman", NotifyOn::always},
    };
    for (const auto& [word, value] : on) {
        EXPECT_EQ(read("[general.notify]\non = \"" + word + "\"\n").general.notify.on, value) << word;
        EXPECT_EQ(parse_notify_on(word), value);
    }
    const std::vector<std::pair<std::string, EmailSecurity>> security = {
        {"starttls", EmailSecurity::starttls},
        {"tls", EmailSecurity::tls},
        {"none", EmailSecurity::none},
        {"yok", EmailSecurity::none},
    };
    for (const auto& [word, value] : security) {
        // The required email keys are written out so that the word under test is the only thing
        // that varies; guvenlik is the Turkish key for security.
        const Config config = read(
            "[general.notify.email]\nserver = \"s\"\nfrom = \"f\"\nto = []\nguvenlik = \"" + word + "\"\n");
        EXPECT_EQ(config.general.notify.email.value().security, value) << word;
        EXPECT_EQ(parse_email_security(word), value);
    }
}

// The error texts are compared in full, including the order of the listed words, so adding or
// reordering accepted words means updating them. Matching is case-sensitive: ZSTD and Full are
// refused although their lower-case forms are accepted. An empty word is an error, not a request
// for the default.
TEST(Words, WordParsersNameEveryAcceptedWord) {
    EXPECT_EQ(parse_compression("gz"), Compression::gzip);
    EXPECT_EQ(parse_backup_mode("fark"), BackupMode::differential);
    EXPECT_EQ(parse_change_detection("icerik"), ChangeDetection::content);
    EXPECT_EQ(parse_compression("ZSTD").error(),
              "unknown variant `ZSTD`, expected one of `zstd`, `gz`, `gzip`, `none`, `yok`");
    EXPECT_EQ(
        parse_backup_mode("Full").error(),
        "unknown variant `Full`, expected one of `full`, `tam`, `diff`, `differential`, `fark`, `dedup`, "
        "`deduplicated`, `tekil`");
    EXPECT_EQ(parse_change_detection("").error(),
              "unknown variant ``, expected one of `metadata`, `zaman`, `content`, `icerik`");
    EXPECT_EQ(parse_notify_on("never").error(),
              "unknown variant `never`, expected one of `hata`, `problems`, `all`, `always`, `her_zaman`");
    EXPECT_EQ(parse_email_security("ssl").error(),
              "unknown variant `ssl`, expected one of `starttls`, `tls`, `none`, `yok`");
}

// The phrase depends on the number of words: one stands alone, two are joined with "or", and the
// longer lists in the messages above read "one of" followed by commas.
TEST(Words, ShortWordListsReadNaturally) {
    const std::string_view one[] = {"a"};
    const std::string_view two[] = {"a", "b"};
    EXPECT_EQ(detail::expected_words(one), "`a`");
    EXPECT_EQ(detail::expected_words(two), "`a` or `b`");
}

// Several words can be read into one value, but writing picks a single one: gz and gzip both read
// as gzip, which is written "gzip". The written words are all among those the parsers accept, so a
// written value can be read back.
TEST(Words, EnglishWordsWrittenByTheSystem) {
    EXPECT_EQ(to_word(Compression::gzip), "gzip");
    EXPECT_EQ(to_word(Compression::none), "none");
    EXPECT_EQ(to_word(BackupMode::differential), "differential");
    EXPECT_EQ(to_word(BackupMode::dedup), "dedup");
    EXPECT_EQ(to_word(ChangeDetection::content), "content");
    EXPECT_EQ(to_word(NotifyOn::always), "always");
    EXPECT_EQ(to_word(EmailSecurity::none), "none");
}

}  // namespace
}  // namespace vardok::config
