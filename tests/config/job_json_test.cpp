// The JSON form of a job: exact written texts, and reading the object back through the settings
// readers.

#include "core/config/job_json.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/config/record_reader.hpp"
#include "core/util/json_reader.hpp"
#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

// Jobs are written as JSON and read back, with the exact text, the resulting records and the error
// messages checked. Most jobs start as TOML through job_from_toml, which expects exactly one job,
// so the JSON form is measured against what a settings file gives. json_of then writes and
// read_back reads a text. These helpers note a failure and return an empty or default value, so
// the calling test goes on and may report further mismatches. value_error instead reads an already
// parsed value, whose errors carry no line or column; errors with a position have their own test.
Job job_from_toml(std::string_view text) {
    const auto config = testing::parse_en(text);
    EXPECT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config ? config->job.size() : 0u, 1u);
    return config && !config->job.empty() ? config->job.front() : Job{};
}

// On failure the empty string is returned, so a following search or comparison fails as well
// instead of touching a missing value.
std::string json_of(const Job& job) {
    const auto text = job_to_json(job);
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
}

// Takes the text overload, the one that can place its errors. A refused text yields a default Job
// after the failure has been noted.
Job read_back(std::string_view text) {
    const auto job = job_from_json(text);
    EXPECT_TRUE(job.has_value()) << job.error();
    return job.value_or(Job{});
}

// The error of reading an object given as a parsed value (no position).
std::string value_error(std::string_view text) {
    // Parsing is a separate step so that the reader gets a value without source positions.
    const auto json = util::parse_json(text);
    if (!json) {
        // The marker keeps a syntax slip in a test's own input from passing for a reading error.
        return "<json: " + json.error() + ">";
    }
    const auto job = job_from_json(*json);
    // An accepted input gives a fixed word that matches none of the expected messages, so a case
    // that should fail but reads is reported.
    return job ? std::string("<read>") : job.error();
}

// The comparison is on exact text, so key order and spacing count. Unset options appear as null
// rather than being left out, while empty lists are written as [] and fields with a default show
// it, such as keep and full_every with 7.
constexpr std::string_view k_defaults_json =
    R"json({"name":"web","sources":["/srv"],"destination":"/b","schedule":null,"keep":7,"max_age_days":null,)json"
    R"json("exclude":[],"compression":"zstd","level":null,"long_distance":false,"mode":"full",)json"
    R"json("change_detection":"metadata","full_every":7,"encryption_key_file":null,"vss":false,"snapshot":null,)json"
    R"json("read_limit_mb":null,"space_check":true,"restore_test_every":null,"stale_hours":null,)json"
    R"json("prune_before":false,"verify":true,"catch_up":true,"pre_command":null,"post_command":null,)json"
    R"json("enabled":true,"remote":[]})json";

// Checks both directions: the three required keys expand to the full text, and the nulls in that
// text read back as unset, giving an equal job.
TEST(JobJson, DefaultsWriteEveryKeyWithNulls) {
    EXPECT_EQ(json_of(job_from_toml(testing::k_job)), k_defaults_json);
    EXPECT_EQ(read_back(k_defaults_json), job_from_toml(testing::k_job));
}

// Every key set, all under their Turkish aliases; the JSON form names them in English, in
// declaration order, with the English words of the enumerations.
constexpr std::string_view k_turkish_toml = R"toml(
[[is]]
etkin = false
ad = "web-1"
kaynaklar = ['C:\inetpub', '/srv/"q"']
hedef = 'E:\Backup'
zamanlama = "0 2 * * *"
sakla = 30
en_fazla_gun = 4294967295
haric = ["**/*.log", "tab\there\u0001"]
sikistirma = "gz"
duzey = -1
uzun_mesafe = true
tur = "fark"
degisim_algilama = "icerik"
tam_her = 9223372036854775807
sifre_dosyasi = "/etc/vardok/web.key"
vss = true
okuma_siniri_mb = 2.5
yer_denetimi = false
deneme_her = 3
uyari_saat = 26
once_sil = true
dogrula = false
kacirilani_calistir = false
oncesi = "pg_dump > /tmp/ş.sql"
sonrasi = "echo \"done\""
[is.anlik_goruntu]
olustur = "mk"
kaldir = "rm"
eslem = [["/srv/data", "/mnt/snap"], ['D:\Data', 'X:\']]
[[is.uzak]]
tur = "s3"
sakla = 0
gonderim_siniri_mb = 10
uc_nokta = "https://s3.example.com"
bolge = "eu-central-1"
kova = "b"
onek = "p/"
erisim_anahtari = "AK"
gizli_anahtar_dosyasi = "/s"
[[is.uzak]]
tur = "sftp"
sunucu = "h"
port = 2222
kullanici = "u"
anahtar_dosyasi = "/k"
klasor = "/p"
)toml";

// Order follows the record and not the input: enabled comes near the end although etkin is the
// first key in the TOML. Backslashes, quotes, the tab and U+0001 are escaped, while ş stays as
// plain UTF-8. The upload limit 10 is written as 10.0 because the field is a double. Remote fields
// that were not given are null, so both remotes list the same keys.
constexpr std::string_view k_every_option_json =
    R"json({"name":"web-1","sources":["C:\\inetpub","/srv/\"q\""],"destination":"E:\\Backup",)json"
    R"json("schedule":"0 2 * * *","keep":30,"max_age_days":4294967295,"exclude":["**/*.log","tab\there\u0001"],)json"
    R"json("compression":"gzip","level":-1,"long_distance":true,"mode":"differential",)json"
    R"json("change_detection":"content","full_every":9223372036854775807,)json"
    R"json("encryption_key_file":"/etc/vardok/web.key","vss":true,)json"
    R"json("snapshot":{"create":"mk","remove":"rm","map":[["/srv/data","/mnt/snap"],["D:\\Data","X:\\"]]},)json"
    R"json("read_limit_mb":2.5,"space_check":false,"restore_test_every":3,"stale_hours":26,)json"
    R"json("prune_before":true,"verify":false,"catch_up":false,"pre_command":"pg_dump > /tmp/ş.sql",)json"
    R"json("post_command":"echo \"done\"","enabled":false,"remote":[)json"
    R"json({"kind":"s3","keep":0,"upload_limit_mb":10.0,"endpoint":"https://s3.example.com",)json"
    R"json("region":"eu-central-1","bucket":"b","prefix":"p/","access_key":"AK","secret_key_file":"/s",)json"
    R"json("host":null,"port":null,"user":null,"key_file":null,"path":null},)json"
    R"json({"kind":"sftp","keep":null,"upload_limit_mb":null,"endpoint":null,"region":null,"bucket":null,)json"
    R"json("prefix":null,"access_key":null,"secret_key_file":null,"host":"h","port":2222,"user":"u",)json"
    R"json("key_file":"/k","path":"/p"}]})json";

// The text and the record are checked separately, so an error made alike by writer and reader
// cannot cancel itself out.
TEST(JobJson, EveryOptionFromTurkishKeys) {
    const Job job = job_from_toml(k_turkish_toml);
    EXPECT_EQ(json_of(job), k_every_option_json);
    EXPECT_EQ(read_back(k_every_option_json), job);
}

// The key tur occurs at two levels: in the job "tekil" selects the dedup mode, and in the remote
// "s3" is the kind, kept as text.
TEST(JobJson, TurkishKeysAndWordsInEnglishOut) {
    const std::string in =
        R"({"ad":"web","kaynaklar":["/srv"],"hedef":"/b","sikistirma":"yok","tur":"tekil",)"
        R"("degisim_algilama":"zaman","tam_her":3,"uzak":[{"tur":"s3","kova":"b"}]})";
    const Job job = read_back(in);
    EXPECT_EQ(job.compression, Compression::none);
    EXPECT_EQ(job.mode, BackupMode::dedup);
    EXPECT_EQ(job.full_every, 3u);
    // Stops the test before the element is indexed if the list was not read.
    ASSERT_EQ(job.remote.size(), 1u);
    EXPECT_EQ(job.remote[0].kind, "s3");
    EXPECT_EQ(job.remote[0].bucket, "b");
    const std::string out = json_of(job);
    // The fragment spans neighbouring keys, so it also fixes their order and shows level as null
    // because the input did not give it.
    EXPECT_NE(out.find(R"("compression":"none","level":null,"long_distance":false,"mode":"dedup",)"
                       R"("change_detection":"metadata","full_every":3,)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(R"("remote":[{"kind":"s3","keep":null,"upload_limit_mb":null,"endpoint":null,)"
                       R"("region":null,"bucket":"b",)"),
              std::string::npos)
        << out;
}

// Appends one line to the minimal job and looks for the resulting fragment. Text is compared
// because NaN and the infinities do not survive being read back.
TEST(JobJson, NumberForms) {
    struct Case {
        std::string_view toml;
        // Holds the key and the comma after the value, so that "level":-1, cannot match a longer
        // number such as -10.
        std::string_view written;
    };
    // A whole double keeps a decimal part, 10 giving 10.0, and negative zero keeps its sign. JSON
    // has no form for NaN or infinity, so these become null. An explicit zero for an integer is
    // written as 0 and stays distinct from unset.
    const Case cases[] = {
        {"read_limit_mb = 2.5\n", R"("read_limit_mb":2.5,)"},
        {"read_limit_mb = 10\n", R"("read_limit_mb":10.0,)"},
        {"read_limit_mb = 0.1\n", R"("read_limit_mb":0.1,)"},
        {"read_limit_mb = -0.0\n", R"("read_limit_mb":-0.0,)"},
        {"read_limit_mb = 1e300\n", R"("read_limit_mb":1e300,)"},
        {"read_limit_mb = nan\n", R"("read_limit_mb":null,)"},
        {"read_limit_mb = inf\n", R"("read_limit_mb":null,)"},
        {"read_limit_mb = -inf\n", R"("read_limit_mb":null,)"},
        {"level = -1\n", R"("level":-1,)"},
        {"level = -2147483648\n", R"("level":-2147483648,)"},
        {"keep = 0\n", R"("keep":0,)"},
        {"stale_hours = 0\n", R"("stale_hours":0,)"},
    };
    for (const Case& c : cases) {
        // The line lands in the job table because the base text ends inside it.
        const std::string out = json_of(job_from_toml(std::string(testing::k_job) + std::string(c.toml)));
        EXPECT_NE(out.find(c.written), std::string::npos) << c.toml << out;
    }
}

TEST(JobJson, SnapshotWithEmptyMap) {
    // Here the snapshot is an array read by position, the first string being create and the second
    // remove. The absent map becomes an empty list and not null.
    const Job job = job_from_toml(std::string(testing::k_job) + "snapshot = [\"a\", \"b\"]\n");
    const std::string out = json_of(job);
    EXPECT_NE(out.find(R"("snapshot":{"create":"a","remove":"b","map":[]},)"), std::string::npos) << out;
}

TEST(JobJson, WrittenAndReadBackIsEqual) {
    // The values below are set on the record because some have no TOML form: keep takes the
    // largest unsigned 64-bit number, beyond TOML's signed range. The port and level sit at the
    // ends of their types.
    Job job = job_from_toml(k_turkish_toml);
    job.remote[1].port = 65535;
    job.keep = std::numeric_limits<std::uint64_t>::max();
    job.level = std::numeric_limits<std::int32_t>::min();
    // One third has no finite decimal form, so the writer must give enough digits for the same
    // double to return. The limit 5e-324 below is the smallest positive double and must not turn
    // into zero.
    job.read_limit_mb = 1.0 / 3.0;
    job.remote[0].upload_limit_mb = 5e-324;
    EXPECT_EQ(read_back(json_of(job)), job);
    const Job defaults = job_from_toml(testing::k_job);
    EXPECT_EQ(read_back(json_of(defaults)), defaults);
}

// Not a lossless round trip: both limits are written as null and null reads as unset. The test
// asks has_value for that reason, since the jobs before and after are not equal.
TEST(JobJson, LimitsThatAreNotFiniteComeBackUnset) {
    Job job = job_from_toml(testing::k_job);
    job.read_limit_mb = std::numeric_limits<double>::quiet_NaN();
    Remote remote;
    remote.kind = "s3";
    remote.upload_limit_mb = std::numeric_limits<double>::infinity();
    job.remote.push_back(remote);
    const Job back = read_back(json_of(job));
    EXPECT_FALSE(back.read_limit_mb.has_value());
    ASSERT_EQ(back.remote.size(), 1u);
    EXPECT_FALSE(back.remote[0].upload_limit_mb.has_value());
}

TEST(JobJson, PathsThatAreNotUtf8CannotBeWritten) {
    // The byte 0xff cannot occur in UTF-8, so this path has no exact JSON string.
    const auto bad = detail::path_from_utf8("/srv/\xff");
    // An ASSERT returns from the function it stands in, here the lambda, so one failed case does
    // not keep the others from running.
    const auto expect_refused = [](const Job& job) {
        const auto text = job_to_json(job);
        ASSERT_FALSE(text.has_value());
        EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
    };
    Job job = job_from_toml(testing::k_job);
    // Each case starts from a fresh copy of the good job. Reusing one job would leave the earlier
    // bad path in it, and the later member would not be tested.
    Job in_sources = job;
    in_sources.sources.push_back(bad);
    expect_refused(in_sources);
    Job in_destination = job;
    in_destination.destination = bad;
    expect_refused(in_destination);
    Job in_map = job;
    // The bad path is the second of the pair, so checking just the first would not be enough.
    in_map.snapshot = SnapshotHook{"c", "r", {{"/a", bad}}};
    expect_refused(in_map);
    Job in_remote = job;
    Remote remote;
    remote.kind = "sftp";
    // An optional path inside a remote is held to the same rule as the job's own paths.
    remote.key_file = bad;
    in_remote.remote.push_back(remote);
    expect_refused(in_remote);
    // A text member that is not UTF-8 is not a path: the writer replaces the bad byte instead.
    Job in_name = job;
    in_name.name = "w\xff";
    EXPECT_TRUE(job_to_json(in_name).has_value());
}

// Reading: defaults, nulls, and the order in which members are taken.
TEST(JobJson, ReadingFillsDefaultsAndTakesNullAsUnset) {
    // Null is accepted where the field can be unset. "Name" differs in case and "extra" is
    // unknown, so both are skipped, the latter with its nested content.
    const Job job = read_back(
        R"({"name":"web","sources":["/srv"],"destination":"/b","level":null,"schedule":null,"snapshot":null,)"
        R"("Name":"x","extra":{"deep":[1,{"a":null}]},"read_limit_mb":5})");
    Job expected = job_from_toml(testing::k_job);
    // The input has the integer 5; a double field accepts it and writes it back as 5.0.
    expected.read_limit_mb = 5.0;
    EXPECT_EQ(job, expected);
    EXPECT_NE(json_of(job).find(R"("read_limit_mb":5.0,)"), std::string::npos);
    EXPECT_EQ(read_back(R"({"name":"web","sources":["/srv"],"destination":"/b","level":-5})").level, -5);
    // The largest unsigned 64-bit number must arrive exactly; passing through a signed integer or
    // a double would change it.
    EXPECT_EQ(
        read_back(R"({"name":"web","sources":["/srv"],"destination":"/b","keep":18446744073709551615})").keep,
        std::numeric_limits<std::uint64_t>::max());
    // The members come in reverse order, remove before create, and are matched by name, unlike the
    // positional array form in a settings file.
    const Job snapshot = read_back(
        R"({"name":"web","sources":["/srv"],"destination":"/b","anlik_goruntu":{"kaldir":"rm","olustur":"mk"}})");
    ASSERT_TRUE(snapshot.snapshot.has_value());
    EXPECT_EQ(*snapshot.snapshot, (SnapshotHook{"mk", "rm", {}}));
    EXPECT_TRUE(
        read_back(R"({"name":"web","sources":["/srv"],"destination":"/b","remote":[]})").remote.empty());
}

// Some cases fix the order in which members are taken, by key bytes and not by place in the text.
// With keep -1 and sakla 7, keep comes first and its value fails. With sakla -1 and keep 7, keep
// is read first again, and sakla is then refused as a duplicate before its -1 is looked at.
TEST(JobJson, ReadingErrors) {
    const std::string base = R"("name":"web","sources":["/s"],"destination":"/b")";
    // Supplies the three required members, so that a case fails for its own member and not for a
    // missing one.
    const auto with = [&](std::string_view members) { return "{" + base + "," + std::string(members) + "}"; };
    struct Case {
        std::string json;
        std::string_view error;
    };
    // Several numbers lie one step outside a type: 4294967296 for u32, 2147483648 for i32, 65536
    // for u16. The number 18446744073709551616 exceeds u64, arrives as a double and is therefore
    // called a floating point. A whole 7.0 is refused for an integer too. Null fails for fields
    // that have a default but cannot be unset, such as keep. Absent required fields are reported
    // in the order name, sources, destination.
    const Case cases[] = {
        {R"({"ad":"a","name":"b","sources":[],"destination":"/b"})", "duplicate field `name`"},
        {R"({"name":"b","ad":"a","sources":[],"destination":"/b"})", "duplicate field `name`"},
        {with(R"("keep":-1,"sakla":7)"), "invalid value: integer `-1`, expected u64"},
        {with(R"("sakla":-1,"keep":7)"), "duplicate field `keep`"},
        {with(R"("keep":7,"keep":7)"), "duplicate field `keep`"},
        {R"({"Name":"web","sources":["/s"],"destination":"/b"})", "missing field `name`"},
        {R"({})", "missing field `name`"},
        {R"({"name":"web","destination":"/b"})", "missing field `sources`"},
        {R"({"name":"web","sources":[]})", "missing field `destination`"},
        {with(R"("keep":7.0)"), "invalid type: floating point `7.0`, expected u64"},
        {with(R"("keep":1e3)"), "invalid type: floating point `1000.0`, expected u64"},
        {with(R"("keep":null)"), "invalid type: null, expected u64"},
        {with(R"("keep":"7")"), "invalid type: string \"7\", expected u64"},
        {with(R"("keep":18446744073709551616)"),
         "invalid type: floating point `18446744073709551616.0`, expected u64"},
        {with(R"("full_every":null)"), "invalid type: null, expected u64"},
        {with(R"("max_age_days":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {with(R"("level":2147483648)"), "invalid value: integer `2147483648`, expected i32"},
        {with(R"("level":-2147483649)"), "invalid value: integer `-2147483649`, expected i32"},
        {with(R"("level":1.5)"), "invalid type: floating point `1.5`, expected i32"},
        {with(R"("vss":null)"), "invalid type: null, expected a boolean"},
        {with(R"("enabled":1)"), "invalid type: integer `1`, expected a boolean"},
        {with(R"("read_limit_mb":"5")"), "invalid type: string \"5\", expected f64"},
        {with(R"("exclude":null)"), "invalid type: null, expected a sequence"},
        {with(R"("exclude":[1])"), "invalid type: integer `1`, expected a string"},
        {R"({"name":null,"sources":[],"destination":"/b"})", "invalid type: null, expected a string"},
        {R"({"name":"web","sources":null,"destination":"/b"})", "invalid type: null, expected a sequence"},
        {R"({"name":"web","sources":[],"destination":null})", "invalid type: null, expected path string"},
        {with(R"("mode":"Full")"),
         "unknown variant `Full`, expected one of `full`, `tam`, `diff`, `differential`, `fark`, `dedup`, "
         "`deduplicated`, `tekil`"},
        {with(R"("compression":"ZSTD")"),
         "unknown variant `ZSTD`, expected one of `zstd`, `gz`, `gzip`, `none`, `yok`"},
        {with(R"("change_detection":"mtime")"),
         "unknown variant `mtime`, expected one of `metadata`, `zaman`, `content`, `icerik`"},
        {with(R"("compression":null)"), "invalid type: null, expected string or map"},
        {with(R"("mode":1)"), "invalid type: integer `1`, expected string or map"},
        {with(R"("change_detection":["content"])"), "invalid type: sequence, expected string or map"},
        {with(R"("sikistirma":true)"), "invalid type: boolean `true`, expected string or map"},
        {with(R"("snapshot":{"create":"c"})"), "missing field `remove`"},
        {with(R"("snapshot":{"remove":"r"})"), "missing field `create`"},
        {with(R"("snapshot":{"create":"c","olustur":"d","remove":"r"})"), "duplicate field `create`"},
        {with(R"("snapshot":{"create":"c","remove":"r","map":[["/a"]]})"),
         "invalid length 1, expected an array of length 2"},
        {with(R"("snapshot":{"create":"c","remove":"r","map":[["/a","/b","/c"]]})"),
         "invalid length 3, expected an array of length 2"},
        {with(R"("snapshot":{"create":"c","remove":"r","map":[["/a",1]]})"),
         "invalid type: integer `1`, expected path string"},
        {with(R"("snapshot":{"create":"c","remove":"r","map":["/a"]})"),
         "invalid type: string \"/a\", expected an array of length 2"},
        {with(R"("snapshot":"c")"), "invalid type: string \"c\", expected struct SnapshotHook"},
        {with(R"("remote":null)"), "invalid type: null, expected a sequence"},
        {with(R"("remote":[{"kova":"b"}])"), "missing field `kind`"},
        {with(R"("remote":[{"kind":"s3","tur":"sftp"}])"), "duplicate field `kind`"},
        {with(R"("remote":[{"kind":"sftp","port":65536}])"), "invalid value: integer `65536`, expected u16"},
        {with(R"("remote":[{"kind":"sftp","port":-1}])"), "invalid value: integer `-1`, expected u16"},
        {with(R"("remote":[7])"), "invalid type: integer `7`, expected struct Remote"},
        {"null", "invalid type: null, expected struct Job"},
        {R"("web")", "invalid type: string \"web\", expected struct Job"},
        {"true", "invalid type: boolean `true`, expected struct Job"},
    };
    for (const Case& c : cases) {
        // The message must match completely, so a position added to it would fail the case.
        EXPECT_EQ(value_error(c.json), c.error) << c.json;
    }
}

// A remote read from the page keeps the page's order.
TEST(JobJson, RemotesKeepTheirOrder) {
    // Sorting applies to the members of an object; elements of an array stay where they are. The
    // kind "x" is accepted as well, since reading does not limit the kind to known words.
    const Job job = read_back(
        R"({"name":"web","sources":["/s"],"destination":"/b","remote":[{"kind":"sftp"},{"kind":"s3"},{"kind":"x"}]})");
    ASSERT_EQ(job.remote.size(), 3u);
    EXPECT_EQ(job.remote[0].kind, "sftp");
    EXPECT_EQ(job.remote[1].kind, "s3");
    EXPECT_EQ(job.remote[2].kind, "x");
}

// From a text, reading errors point at the value concerned; syntax errors are the JSON reader's.
TEST(JobJson, ErrorsFromATextArePlaced) {
    const std::string one_line = R"({"name":"web","sources":["/s"],"destination":"/b","keep":-1})";
    // Turns the zero-based offset into a column counted from 1. This holds just for a text without
    // line breaks.
    const auto column = [](const std::string& text, std::string_view needle) {
        return std::to_string(text.find(needle) + 1);
    };
    struct Case {
        std::string json;
        std::string error;
    };
    // The snapshot stands on the fifth line, so the expected column has to be counted from the
    // start of that line and not of the text.
    const std::string multi =
        "{\n  \"name\": \"web\",\n  \"sources\": [\"/s\"],\n  \"destination\": \"/b\",\n"
        "  \"snapshot\": {\"create\": \"c\", \"remove\": \"r\", \"map\": [[\"/a\"]]}\n}";
    const Case cases[] = {
        {one_line, "invalid value: integer `-1`, expected u64 at line 1 column " + column(one_line, "-1")},
        {multi,
         "invalid length 1, expected an array of length 2 at line 5 column " +
             std::to_string(multi.substr(multi.rfind('\n', multi.find("[[\"/a")) + 1).find("[\"/a") + 1)},
        {R"({"sources":[]})", "missing field `name` at line 1 column 1"},
        {"\n\n   {\"name\":\"a\",\"sources\":[],\"destination\":\"/b\",\"ad\":\"b\"}",
         "duplicate field `name` at line 3 column 12"},
    };
    for (const Case& c : cases) {
        const auto job = job_from_json(c.json);
        ASSERT_FALSE(job.has_value()) << c.json;
        EXPECT_EQ(job.error(), c.error) << c.json;
    }
    // The second text would also lack sources, but the stray x makes it invalid JSON, and the
    // syntax error is what gets reported.
    for (std::string_view broken :
         {R"({"name":)", R"({"name":"web"} x)", R"({"name":"web","name":)", "[1,]"}) {
        const auto job = job_from_json(broken);
        const auto json = util::parse_json(broken);
        // The plain JSON reader has to refuse the text first, or there would be no message to
        // compare with.
        ASSERT_FALSE(json.has_value()) << broken;
        ASSERT_FALSE(job.has_value()) << broken;
        EXPECT_EQ(job.error(), json.error()) << broken;
    }
}

// The same readers serve both sources: a settings file keeps the first two paths of a longer map
// pair, the JSON form refuses it.
TEST(JobJson, MapPairLengthDiffersFromTheSettingsFile) {
    // The pair has three paths. Read from TOML, the third is dropped without an error, leaving /a
    // and /b.
    const Job job =
        job_from_toml(std::string(testing::k_job) +
                      "[job.snapshot]\ncreate = \"c\"\nremove = \"r\"\nmap = [[\"/a\", \"/b\", \"/c\"]]\n");
    ASSERT_TRUE(job.snapshot.has_value());
    EXPECT_EQ(job.snapshot->map, (std::vector<SnapshotMapping>{{"/a", "/b"}}));
    // The same three paths as JSON are an error that names the length found, so a change to the
    // shared reader must keep the two sources apart.
    EXPECT_EQ(value_error(R"({"name":"web","sources":["/s"],"destination":"/b",)"
                          R"("snapshot":{"create":"c","remove":"r","map":[["/a","/b","/c"]]}})"),
              "invalid length 3, expected an array of length 2");
}

// In byte order "Z" (0x5A) precedes "a" (0x61), and "é" comes last because its first UTF-8 byte is
// 0xC3. Both "a" members are kept, in text order, which is what lets a reader detect duplicates.
TEST(JobJson, ValueTreeSortsMembersByBytes) {
    const auto json = util::parse_json(R"({"b":1,"a":{"z":1,"y":2},"é":0,"Z":0,"a":3})");
    ASSERT_TRUE(json.has_value());
    // With false the tree carries no source positions, as the unknown span below confirms; the
    // later call passes true and gets one.
    const Value value = value_from_json(*json, false);
    ASSERT_EQ(value.members.size(), 5u);
    EXPECT_EQ(value.members[0].key, "Z");
    EXPECT_EQ(value.members[1].key, "a");
    // Nested objects are sorted as well: "z" was written before "y".
    EXPECT_EQ(value.members[1].value.members[0].key, "y");
    EXPECT_EQ(value.members[2].key, "a");
    EXPECT_EQ(value.members[2].value.magnitude, 3u);
    EXPECT_EQ(value.members[3].key, "b");
    EXPECT_EQ(value.members[4].key, "é");
    EXPECT_FALSE(value.span.known());
    // The sign is stored apart from the magnitude. This lowest signed 64-bit number has the
    // magnitude 9223372036854775808, one more than a signed integer can hold, hence the unsigned
    // literal.
    const auto negative = util::parse_json("-9223372036854775808");
    ASSERT_TRUE(negative.has_value());
    const Value most_negative = value_from_json(*negative, true);
    EXPECT_TRUE(most_negative.negative);
    EXPECT_EQ(most_negative.magnitude, 9223372036854775808u);
    // Lines and columns count from 1, so a value at the very start of the text begins at 1, 1.
    EXPECT_EQ(most_negative.span.begin, (Position{1, 1}));
}

}  // namespace
}  // namespace vardok::config
