// Sample-like settings with every key set, under English and under Turkish names, read into the
// same records.

#include <string>

#include <gtest/gtest.h>

#include "tests/config/helpers.hpp"

namespace vardok::config {
namespace {

using testing::parse_en;

// Two settings texts, one with English and one with Turkish names, are parsed and compared as
// whole records with one hand-built Config. Both texts must therefore carry the values that
// expected_config sets, and a value changed in one of the three places has to change in the other
// two. parse_en stores English as the message language before it parses, so a failed reading is
// reported in English. Two further tests derive their input from this text character by character,
// one changing the line ends and the other the case of names, so the layout of its lines matters
// to them.
constexpr std::string_view k_english = R"(# Vardok Backup settings
[general]
language = "tr"
low_priority = false

[general.notify]
on = "always"
webhook = "https://hooks.example.org/services/..."
telegram_token_file = "/etc/vardok/telegram.token"
telegram_chat = "123456789"

[general.notify.email]
server = "smtp.example.org"
port = 465
security = "tls"
user = "backup@example.org"
password_file = "/etc/vardok/smtp.pass"
from = "backup@example.org"
to = ["ops@example.org", "admin@example.org"]

[general.api]
listen = "0.0.0.0:7631"
token_file = "/etc/vardok/api.token"

[[job]]
name = "web"
sources = ['C:\inetpub', 'D:\Data']
destination = 'E:\Backup'
schedule = "0 2 * * *"          # nightly
keep = 14
max_age_days = 30
exclude = ["**/*.log", "**/cache", "**/node_modules"]
compression = "gzip"
level = 9
long_distance = true
mode = "differential"
change_detection = "content"
full_every = 5
encryption_key_file = "/etc/vardok/web.key"
vss = true
read_limit_mb = 50
space_check = false
restore_test_every = 3
stale_hours = 26
prune_before = true
verify = false
catch_up = false
pre_command = "mysqldump --all-databases > /var/backups/db.sql"
post_command = "echo $VARDOK_STATUS $VARDOK_FILE"
enabled = false

[job.snapshot]
create = "lvcreate -s -n snap -L 5G /dev/vg0/data && mount -o ro /dev/vg0/snap /mnt/snap"
remove = "umount /mnt/snap; lvremove -f /dev/vg0/snap"
map = [["/srv/data", "/mnt/snap"], ["/srv", "/mnt/srv"]]

[[job.remote]]
kind = "s3"
keep = 30
upload_limit_mb = 2.5
endpoint = "https://s3.eu-central-1.example.com"
region = "eu-central-1"
bucket = "my-backups"
prefix = "server1"
access_key = "AKIA..."
secret_key_file = "/etc/vardok/s3.secret"
host = "unused.example.org"
port = 2022
user = "unused"
key_file = "/etc/vardok/unused"
path = "/unused"

[[job.remote]]
kind = "sftp"
host = "backup.example.org"
port = 22
user = "vardok"
key_file = "/etc/vardok/id_ed25519"
path = "/srv/backups"

[[job]]
name = "db"
sources = ["/var/lib/db"]
destination = "/backup"
mode = "dedup"
compression = "none"
)";

// The same settings with every Turkish name, and other accepted words for the same values.
constexpr std::string_view k_turkish =
    "\xEF\xBB\xBF"
    R"(# Vardok Yedekleme ayarları
[genel]
dil = "tr"
dusuk_oncelik = false

[genel.bildirim]
ne_zaman = "her_zaman"
webhook = "https://hooks.example.org/services/..."
telegram_anahtar_dosyasi = "/etc/vardok/telegram.token"
telegram_sohbet = "123456789"

[genel.bildirim.eposta]
sunucu = "smtp.example.org"
port = 465
guvenlik = "tls"
kullanici = "backup@example.org"
sifre_dosyasi = "/etc/vardok/smtp.pass"
kimden = "backup@example.org"
kime = ["ops@example.org", "admin@example.org"]

[genel.yonetim]
dinle = "0.0.0.0:7631"
belirtec_dosyasi = "/etc/vardok/api.token"

[[is]]
ad = "web"
kaynaklar = ['C:\inetpub', 'D:\Data']
hedef = 'E:\Backup'
zamanlama = "0 2 * * *"
sakla = 14
en_fazla_gun = 30
haric = ["**/*.log", "**/cache", "**/node_modules"]
sikistirma = "gz"
duzey = 9
uzun_mesafe = true
tur = "fark"
degisim_algilama = "icerik"
tam_her = 5
sifre_dosyasi = "/etc/vardok/web.key"
vss = true
okuma_siniri_mb = 50.0
yer_denetimi = false
deneme_her = 3
uyari_saat = 26
once_sil = true
dogrula = false
kacirilani_calistir = false
oncesi = "mysqldump --all-databases > /var/backups/db.sql"
sonrasi = "echo $VARDOK_STATUS $VARDOK_FILE"
etkin = false

[is.anlik_goruntu]
olustur = "lvcreate -s -n snap -L 5G /dev/vg0/data && mount -o ro /dev/vg0/snap /mnt/snap"
kaldir = "umount /mnt/snap; lvremove -f /dev/vg0/snap"
eslem = [["/srv/data", "/mnt/snap"], ["/srv", "/mnt/srv"]]

[[is.uzak]]
tur = "s3"
sakla = 30
gonderim_siniri_mb = 2.5
uc_nokta = "https://s3.eu-central-1.example.com"
bolge = "eu-central-1"
kova = "my-backups"
onek = "server1"
erisim_anahtari = "AKIA..."
gizli_anahtar_dosyasi = "/etc/vardok/s3.secret"
sunucu = "unused.example.org"
port = 2022
kullanici = "unused"
anahtar_dosyasi = "/etc/vardok/unused"
klasor = "/unused"

[[is.uzak]]
tur = "sftp"
sunucu = "backup.example.org"
port = 22
kullanici = "vardok"
anahtar_dosyasi = "/etc/vardok/id_ed25519"
klasor = "/srv/backups"

[[is]]
ad = "db"
kaynaklar = ["/var/lib/db"]
hedef = "/backup"
tur = "tekil"
sikistirma = "yok"
)";

// Builds the records field by field. What is not assigned keeps the default of its type, so the
// comparison covers defaults as well: the second job sets five fields and leaves the rest to match
// what the reader fills in.
Config expected_config() {
    Config config;
    General& general = config.general;
    general.language = "tr";
    general.low_priority = false;
    general.notify.on = NotifyOn::always;
    general.notify.webhook = "https://hooks.example.org/services/...";
    general.notify.telegram_token_file = "/etc/vardok/telegram.token";
    general.notify.telegram_chat = "123456789";
    Email email;
    email.server = "smtp.example.org";
    email.port = 465;
    email.security = EmailSecurity::tls;
    email.user = "backup@example.org";
    email.password_file = "/etc/vardok/smtp.pass";
    email.from = "backup@example.org";
    email.to = {"ops@example.org", "admin@example.org"};
    // Copied here after its last field is set; a later change to the local would not reach config.
    general.notify.email = email;
    general.api.listen = "0.0.0.0:7631";
    general.api.token_file = "/etc/vardok/api.token";

    Job web;
    web.name = "web";
    // Single-quoted TOML strings take a backslash literally, so 'C:\inetpub' holds one backslash,
    // which the C++ literal has to double.
    web.sources = {"C:\\inetpub", "D:\\Data"};
    web.destination = "E:\\Backup";
    web.schedule = "0 2 * * *";
    web.keep = 14;
    web.max_age_days = 30;
    web.exclude = {"**/*.log", "**/cache", "**/node_modules"};
    // Reached from two words: the English text says "gzip", the Turkish one "gz".
    web.compression = Compression::gzip;
    web.level = 9;
    web.long_distance = true;
    // The Turkish key for the mode, tur, is also the key for a remote's kind, so its meaning
    // depends on the table it stands in.
    web.mode = BackupMode::differential;
    web.change_detection = ChangeDetection::content;
    web.full_every = 5;
    // In a job table sifre_dosyasi means this field, while in the email table the same key means
    // password_file. The two paths differ, so a mix-up would show.
    web.encryption_key_file = "/etc/vardok/web.key";
    web.vss = true;
    // Filled by position: create, remove, map. The pairs stay in file order, /srv/data before
    // /srv, and the reverse order would compare unequal.
    web.snapshot =
        SnapshotHook{"lvcreate -s -n snap -L 5G /dev/vg0/data && mount -o ro /dev/vg0/snap /mnt/snap",
                     "umount /mnt/snap; lvremove -f /dev/vg0/snap",
                     {{"/srv/data", "/mnt/snap"}, {"/srv", "/mnt/srv"}}};
    // The English text writes the integer 50 and the Turkish one 50.0; both must arrive as the
    // same double.
    web.read_limit_mb = 50.0;
    web.space_check = false;
    web.restore_test_every = 3;
    web.stale_hours = 26;
    web.prune_before = true;
    web.verify = false;
    web.catch_up = false;
    web.pre_command = "mysqldump --all-databases > /var/backups/db.sql";
    web.post_command = "echo $VARDOK_STATUS $VARDOK_FILE";
    web.enabled = false;

    Remote s3;
    s3.kind = "s3";
    s3.keep = 30;
    s3.upload_limit_mb = 2.5;
    s3.endpoint = "https://s3.eu-central-1.example.com";
    s3.region = "eu-central-1";
    s3.bucket = "my-backups";
    s3.prefix = "server1";
    s3.access_key = "AKIA...";
    s3.secret_key_file = "/etc/vardok/s3.secret";
    // These five values are given although the kind is s3. They must be kept, so a reader that
    // chose its fields by kind would fail here.
    s3.host = "unused.example.org";
    s3.port = 2022;
    s3.user = "unused";
    s3.key_file = "/etc/vardok/unused";
    s3.path = "/unused";
    // The limits and the s3 fields stay unset, since the second remote table does not mention
    // them; nothing may carry over from the first table.
    Remote sftp;
    sftp.kind = "sftp";
    sftp.host = "backup.example.org";
    sftp.port = 22;
    sftp.user = "vardok";
    sftp.key_file = "/etc/vardok/id_ed25519";
    sftp.path = "/srv/backups";
    web.remote = {s3, sftp};

    Job db;
    db.name = "db";
    db.sources = {"/var/lib/db"};
    db.destination = "/backup";
    db.mode = BackupMode::dedup;
    db.compression = Compression::none;

    // Order counts in the comparison: jobs and their remotes must come out in the order of their
    // tables.
    config.job = {web, db};
    return config;
}

TEST(FullSettings, EnglishNamesReadIntoTheRecords) {
    const auto config = parse_en(k_english);
    // A failed reading has to end the test here, because the next line dereferences the result.
    // The error text is fetched just when the check fails.
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, expected_config());
}

// Beyond the names, this input starts with a byte order mark and uses other words for some values,
// such as "fark" for differential and "icerik" for content, yet must give equal records.
TEST(FullSettings, TurkishNamesReadIntoTheSameRecords) {
    const auto config = parse_en(k_turkish);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, expected_config());
}

TEST(FullSettings, LineEndsAndByteOrderMarkDoNotMatter) {
    std::string crlf;
    for (const char c : k_english) {
        // Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb" and nothing
        // else changes.
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    // The mark goes in front of the finished text, because it counts as a byte order mark just at
    // the very start.
    const auto config = parse_en("\xEF\xBB\xBF" + crlf);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(*config, expected_config());
}

TEST(FullSettings, KeysAndTablesDifferingInCaseAreSkipped) {
    // Upper-casing the first letter of every key and table name leaves nothing the model knows.
    std::string text;
    // True while no letter of the current line has been passed. It starts true because the first
    // character begins a line.
    bool capitalise = true;
    for (const char c : k_english) {
        // For "[[job.remote]]" both brackets leave the flag set, "j" becomes "J" and clears it,
        // and the rest is copied, giving "[[Job.remote]]". Values keep their case because they
        // follow the key.
        if (capitalise && c >= 'a' && c <= 'z') {
            text += static_cast<char>(c - 'a' + 'A');
            capitalise = false;
        } else {
            text += c;
            // A line feed sets the flag again and an opening bracket preserves it. Any other
            // character clears it, so the "#" of the heading keeps that comment unchanged.
            capitalise = c == '\n' || (capitalise && c == '[');
        }
    }
    // Shows that the rewriting got past the double brackets and stopped after one letter, before
    // the result is used.
    ASSERT_NE(text.find("[[Job.remote]]"), std::string::npos);
    const auto config = parse_en(text);
    ASSERT_TRUE(config.has_value()) << config.error();
    // Unknown tables are skipped without an error. As "Job" is not taken for a job, its missing
    // required keys raise no complaint and the result has no jobs.
    EXPECT_EQ(*config, Config{});
}

}  // namespace
}  // namespace vardok::config
