#pragma once
// The settings model: `vardok.toml` read into typed records.
//
// File layout (TOML 1.0, UTF-8, an optional byte-order mark ignored). Every key has an English
// name and, where shown, a Turkish alias; the names of tables follow the same rule. Keys that name
// no member are skipped with their values; an English key and its alias in one table are a
// duplicate. Members are listed in declaration order, which is also the order of a record's array
// form (the record written as an array of its values; the array must reach the last required
// member, members after its end take their defaults, values after the last member are ignored).
//
//   [general] / [genel]                                  General, defaults when absent
//     language/dil            text, optional
//     low_priority/dusuk_oncelik bool = true
//     notify/bildirim         Notify
//     api/yonetim             Api
//   [general.notify]                                     Notify
//     on/ne_zaman             NotifyOn = problems
//     webhook                 text, optional
//     telegram_token_file/telegram_anahtar_dosyasi  path, optional
//     telegram_chat/telegram_sohbet                 text, optional
//     email/eposta            Email, optional
//   [general.notify.email]                               Email
//     server/sunucu           text, required
//     port                    u16 = 587
//     security/guvenlik       EmailSecurity = starttls
//     user/kullanici          text, optional
//     password_file/sifre_dosyasi  path, optional
//     from/kimden             text, required
//     to/kime                 list of text, required
//   [general.api]                                        Api
//     listen/dinle            text = "127.0.0.1:7631"
//     token_file/belirtec_dosyasi  path, optional
//   [[job]] / [[is]]                                     Job, list in file order
//     name/ad text req; sources/kaynaklar paths req; destination/hedef path req;
//     schedule/zamanlama text opt; keep/sakla u64 = 7; max_age_days/en_fazla_gun u32 opt;
//     exclude/haric texts = []; compression/sikistirma = zstd; level/duzey i32 opt;
//     long_distance/uzun_mesafe = false; mode/tur = full; change_detection/degisim_algilama =
//     metadata; full_every/tam_her u64 = 7; encryption_key_file/sifre_dosyasi path opt;
//     vss = false; snapshot/anlik_goruntu SnapshotHook opt; read_limit_mb/okuma_siniri_mb f64 opt;
//     space_check/yer_denetimi = true; restore_test_every/deneme_her u64 opt;
//     stale_hours/uyari_saat u32 opt; prune_before/once_sil = false; verify/dogrula = true;
//     catch_up/kacirilani_calistir = true; pre_command/oncesi text opt;
//     post_command/sonrasi text opt; enabled/etkin = true; remote/uzak list of Remote = []
//   [job.snapshot]                                       SnapshotHook
//     create/olustur text req; remove/kaldir text req; map/eslem list of [from, to] paths = []
//   [[job.remote]]                                       Remote (all optional but kind)
//     kind/tur text req; keep/sakla u64; upload_limit_mb/gonderim_siniri_mb f64;
//     endpoint/uc_nokta; region/bolge; bucket/kova; prefix/onek; access_key/erisim_anahtari;
//     secret_key_file/gizli_anahtar_dosyasi path; host/sunucu; port u16; user/kullanici;
//     key_file/anahtar_dosyasi path; path/klasor
//
// Reading checks types and integer widths only; judging values is validation's business.
// Everything here is a pure function of its input: no state, no cache, safe on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/value.hpp"
#include "core/util/result.hpp"

namespace vardok::config {

enum class Compression : std::uint8_t { zstd, gzip, none };
enum class BackupMode : std::uint8_t { full, differential, dedup };
enum class ChangeDetection : std::uint8_t { metadata, content };
enum class NotifyOn : std::uint8_t { problems, always };
enum class EmailSecurity : std::uint8_t { starttls, tls, none };

struct Email {
    std::string server;
    std::uint16_t port = 587;
    EmailSecurity security = EmailSecurity::starttls;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> password_file;
    std::string from;
    std::vector<std::string> to;

    friend bool operator==(const Email&, const Email&) = default;
};

struct Notify {
    NotifyOn on = NotifyOn::problems;
    std::optional<std::string> webhook;
    std::optional<std::filesystem::path> telegram_token_file;
    std::optional<std::string> telegram_chat;
    std::optional<Email> email;

    friend bool operator==(const Notify&, const Notify&) = default;
};

struct Api {
    std::string listen = "127.0.0.1:7631";
    std::optional<std::filesystem::path> token_file;

    friend bool operator==(const Api&, const Api&) = default;
};

struct General {
    std::optional<std::string> language;
    bool low_priority = true;
    Notify notify;
    Api api;

    friend bool operator==(const General&, const General&) = default;
};

// One pair of a snapshot's map: a source at or below `from` is read at the same place below `to`.
struct SnapshotMapping {
    std::filesystem::path from;
    std::filesystem::path to;

    friend bool operator==(const SnapshotMapping&, const SnapshotMapping&) = default;
};

struct SnapshotHook {
    std::string create;
    std::string remove;
    std::vector<SnapshotMapping> map;

    friend bool operator==(const SnapshotHook&, const SnapshotHook&) = default;
};

struct Remote {
    std::string kind;
    std::optional<std::uint64_t> keep;
    std::optional<double> upload_limit_mb;
    std::optional<std::string> endpoint;
    std::optional<std::string> region;
    std::optional<std::string> bucket;
    std::optional<std::string> prefix;
    std::optional<std::string> access_key;
    std::optional<std::filesystem::path> secret_key_file;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> key_file;
    std::optional<std::string> path;

    friend bool operator==(const Remote&, const Remote&) = default;
};

struct Job {
    std::string name;
    std::vector<std::filesystem::path> sources;
    std::filesystem::path destination;
    std::optional<std::string> schedule;
    std::uint64_t keep = 7;
    std::optional<std::uint32_t> max_age_days;
    std::vector<std::string> exclude;
    Compression compression = Compression::zstd;
    std::optional<std::int32_t> level;
    bool long_distance = false;
    BackupMode mode = BackupMode::full;
    ChangeDetection change_detection = ChangeDetection::metadata;
    std::uint64_t full_every = 7;
    std::optional<std::filesystem::path> encryption_key_file;
    bool vss = false;
    std::optional<SnapshotHook> snapshot;
    std::optional<double> read_limit_mb;
    bool space_check = true;
    std::optional<std::uint64_t> restore_test_every;
    std::optional<std::uint32_t> stale_hours;
    bool prune_before = false;
    bool verify = true;
    bool catch_up = true;
    std::optional<std::string> pre_command;
    std::optional<std::string> post_command;
    bool enabled = true;
    std::vector<Remote> remote;

    friend bool operator==(const Job&, const Job&) = default;
};

struct Config {
    General general;
    std::vector<Job> job;

    friend bool operator==(const Config&, const Config&) = default;
};

// Largest settings text accepted; a longer one is refused before it is parsed.
inline constexpr std::size_t k_max_config_size = 16 * 1024 * 1024;

// Reads the settings file whole: only a regular file (links followed), opened without waiting, so
// that a pipe or device at the path never holds a command up. A file that cannot be read gives
// "<path>: <system text>" (untranslated), a folder among them; anything else than a regular file
// config.not_a_file {path} {kind: config.kind_pipe, _socket or _device}; one that is not UTF-8
// "<path>: stream did not contain valid UTF-8", one above k_max_config_size "<path>: file is too
// large (more than N bytes)".
[[nodiscard]] Result<std::string> read_config_text(const std::filesystem::path& path);

// read_config_text, then parse_config; any failure after reading is parse_config's.
[[nodiscard]] Result<Config> load_config(const std::filesystem::path& path);

// Parses a settings text. Every failure is config.parse_failed with {error} = the error text E
// (toml_document.hpp): a TOML syntax error or the first reading error, placed in the text. A text
// that is not UTF-8 or is too large gives a one-line E naming that.
[[nodiscard]] Result<Config> parse_config(std::string_view text);

// Record readers over a value tree (value.hpp): a table or inline table, or the record's array
// form. Each returns a complete record or the first error; nothing partly read.
[[nodiscard]] ReadResult<Config> deserialize_config(const Value& value);
[[nodiscard]] ReadResult<General> deserialize_general(const Value& value);
[[nodiscard]] ReadResult<Notify> deserialize_notify(const Value& value, Dialect dialect = Dialect::toml);
[[nodiscard]] ReadResult<Email> deserialize_email(const Value& value);
[[nodiscard]] ReadResult<Api> deserialize_api(const Value& value);
// A job from either source; a tree made from the console's JSON form is read with Dialect::json.
[[nodiscard]] ReadResult<Job> deserialize_job(const Value& value, Dialect dialect = Dialect::toml);
[[nodiscard]] ReadResult<SnapshotHook> deserialize_snapshot_hook(const Value& value);
[[nodiscard]] ReadResult<Remote> deserialize_remote(const Value& value);

// One word of an enumeration, compared exactly; a word outside the list gives
// "unknown variant `w`, expected ..." listing every accepted word.
[[nodiscard]] Result<Compression> parse_compression(std::string_view word);
[[nodiscard]] Result<BackupMode> parse_backup_mode(std::string_view word);
[[nodiscard]] Result<ChangeDetection> parse_change_detection(std::string_view word);
[[nodiscard]] Result<NotifyOn> parse_notify_on(std::string_view word);
[[nodiscard]] Result<EmailSecurity> parse_email_security(std::string_view word);

// The English word that the system writes for a value ("gzip", "differential", ...).
[[nodiscard]] std::string_view to_word(Compression value);
[[nodiscard]] std::string_view to_word(BackupMode value);
[[nodiscard]] std::string_view to_word(ChangeDetection value);
[[nodiscard]] std::string_view to_word(NotifyOn value);
[[nodiscard]] std::string_view to_word(EmailSecurity value);

// The short text that names a remote target wherever one is shown (status, job listing, run
// reports, validation): kind "s3" gives "s3://<bucket>/<prefix>" ("?" for no bucket, nothing for no
// prefix); kind "sftp" gives "sftp://<user>@<host>" ("?" for each one missing) and ":<path>" when a
// path is set; any other kind gives the kind text itself. Kinds compare exactly. Never shows the
// endpoint, region, port or any key or secret file.
[[nodiscard]] std::string remote_label(const Remote& remote);

}  // namespace vardok::config
