#pragma once
// Texts that create a settings file from nothing.
//
//   SAMPLE_CONFIG         a commented sample with one example job; a template of 70 lines (LF line
//                         ends) with the insertion points {0} to {28}, each replaced by its argument
//                         as it stands (no escaping). The arguments, in order:
//                           {0} sample.title  {1} sample.intro  {2} sample.language
//                           {3} sample.low_priority  {4} sample.notify_on  {5} sample.api
//                           {6} the example sources, a TOML array of literal strings
//                           {7} the example destination, a TOML literal string
//                           {8}..{28} sample.schedule, keep, max_age, compression, level,
//                               long_distance, mode, full_every, change_detection, encryption, vss,
//                               read_limit, restore_test, stale, prune_before, verify, catch_up, pre,
//                               post, snapshot, remote
//                         The catalogue texts go into comments only, so the settings (active and
//                         commented) are the same in every language.
//   DEFAULT_CONFIG_TEXT   the minimal settings file: six lines, LF line ends, no byte-order mark,
//                         89 bytes; written as it stands.
//
// Both load with load_config and validate without a problem.

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vardok::config {

// The minimal settings file: six lines, LF line ends, no byte-order mark, 89 bytes.
inline constexpr std::string_view DEFAULT_CONFIG_TEXT =
    "[general]\n"
    "language = \"auto\"\n"
    "low_priority = true\n"
    "\n"
    "[general.api]\n"
    "listen = \"127.0.0.1:7631\"\n";

static_assert(DEFAULT_CONFIG_TEXT.size() == 89);

inline constexpr std::size_t k_sample_argument_count = 29;

// The sample's example sources ({6}, "['C:\\inetpub', 'D:\\Data']" on Windows) and destination ({7},
// "'E:\\Backup'"): the platform's example paths (platform/examples.hpp) as literal strings, so that
// backslashes stay as they are. The texts live as long as the program.
[[nodiscard]] std::string_view sample_sources_text();
[[nodiscard]] std::string_view sample_destination_text();

inline constexpr std::string_view SAMPLE_CONFIG =
    "# {0}\n"
    "# {1}\n"
    "\n"
    "[general]\n"
    "language = \"auto\"              # {2}\n"
    "low_priority = true             # {3}\n"
    "\n"
    "# [general.notify]\n"
    "# on = \"problems\"              # {4}\n"
    "# webhook = \"https://chat.example.com/hooks/...\"\n"
    "# telegram_token_file = \"/etc/vardok/telegram.token\"\n"
    "# telegram_chat = \"123456789\"\n"
    "# [general.notify.email]\n"
    "# server = \"smtp.example.com\"\n"
    "# port = 587\n"
    "# user = \"backup@example.com\"\n"
    "# password_file = \"/etc/vardok/smtp.pass\"\n"
    "# from = \"backup@example.com\"\n"
    "# to = [\"admin@example.com\"]\n"
    "\n"
    "[general.api]\n"
    "listen = \"127.0.0.1:7631\"         # {5}\n"
    "\n"
    "[[job]]\n"
    "name = \"web\"\n"
    "sources = {6}\n"
    "destination = {7}\n"
    "schedule = \"0 2 * * *\"         # {8}\n"
    "keep = 7                        # {9}\n"
    "# max_age_days = 30            # {10}\n"
    "exclude = [\"**/*.log\", \"**/cache\", \"**/node_modules\"]\n"
    "compression = \"zstd\"            # {11}\n"
    "# level = 3                     # {12}\n"
    "# long_distance = false         # {13}\n"
    "mode = \"full\"                   # {14}\n"
    "# full_every = 7                # {15}\n"
    "# change_detection = \"metadata\" # {16}\n"
    "# encryption_key_file = \"/etc/vardok/web.key\"   # {17}\n"
    "# vss = true                    # {18}\n"
    "# read_limit_mb = 50            # {19}\n"
    "# restore_test_every = 7        # {20}\n"
    "# stale_hours = 26              # {21}\n"
    "prune_before = false            # {22}\n"
    "verify = true                   # {23}\n"
    "catch_up = true                 # {24}\n"
    "# pre_command = \"mysqldump --all-databases > /var/backups/db.sql\"   # {25}\n"
    "# post_command = \"echo $VARDOK_STATUS $VARDOK_FILE\"               # {26}\n"
    "enabled = true\n"
    "\n"
    "# [job.snapshot]               # {27}\n"
    "# create = \"lvcreate -s -n snap -L 5G /dev/vg0/data && mount -o ro /dev/vg0/snap /mnt/snap\"\n"
    "# remove = \"umount /mnt/snap; lvremove -f /dev/vg0/snap\"\n"
    "# map = [[\"/srv/data\", \"/mnt/snap\"]]\n"
    "\n"
    "# [[job.remote]]                # {28}\n"
    "# kind = \"s3\"\n"
    "# endpoint = \"https://s3.eu-central-1.example.com\"\n"
    "# region = \"eu-central-1\"\n"
    "# bucket = \"my-backups\"\n"
    "# prefix = \"server1\"\n"
    "# access_key = \"AKIAEXAMPLE...\"\n"
    "# secret_key_file = \"/etc/vardok/s3.secret\"\n"
    "# keep = 30\n"
    "\n"
    "# [[job.remote]]\n"
    "# kind = \"sftp\"\n"
    "# host = \"sftp.example.com\"\n"
    "# user = \"vardok\"\n"
    "# key_file = \"/etc/vardok/id_ed25519\"\n"
    "# path = \"/srv/backups\"\n";

// Replaces every insertion point {N} of `text` whose N (decimal digits) is below args.size() by
// args[N], in one pass: an inserted text is never searched again, and {1} never matches inside
// {10}. Anything else, braces included, is kept as it stands.
[[nodiscard]] std::string fill_template(std::string_view text, std::span<const std::string_view> args);

// The 29 arguments of SAMPLE_CONFIG in order: the catalogue texts in the current language and the
// example paths. The views live until the process ends.
[[nodiscard]] std::array<std::string_view, k_sample_argument_count> sample_config_arguments();

// SAMPLE_CONFIG filled with sample_config_arguments(): the text that `init` writes.
[[nodiscard]] std::string sample_config_text();

}  // namespace vardok::config
