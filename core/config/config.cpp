/*
 * Turns settings text into Config records, and enumeration values and remote targets into display
 * text. The tables in namespace detail describe the format: the shared reader templates take
 * words, keys, aliases, order and requirements from them. load_config reads the file through
 * read_config_text; parse_config then checks the text, parses it into a Value tree and has
 * deserialize_config fill the records. The first failure on this path ends it.
 */
#include "core/config/config.hpp"

#include <fmt/format.h>

#include "core/config/record_reader.hpp"
#include "core/config/toml_document.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"
#include "platform/read_file.hpp"

namespace vardok::config {

namespace detail {

// --- enumerations: values in declaration order, the words of one value in byte order ----------

template <>
struct EnumTraits<Compression> {
    // Several words may give one value: "gz" and "gzip" both read as Compression::gzip. The array
    // length is written out and has to match the number of entries.
    static constexpr std::array<EnumWord<Compression>, 5> words = {{
        {"zstd", Compression::zstd},
        {"gz", Compression::gzip},
        {"gzip", Compression::gzip},
        {"none", Compression::none},
        {"yok", Compression::none},
    }};
};

template <>
struct EnumTraits<BackupMode> {
    // "diff", "differential" and "fark" are equal on input; to_word writes "differential", so a
    // value read and written again may change its spelling but not its meaning.
    static constexpr std::array<EnumWord<BackupMode>, 8> words = {{
        {"full", BackupMode::full},
        {"tam", BackupMode::full},
        {"diff", BackupMode::differential},
        {"differential", BackupMode::differential},
        {"fark", BackupMode::differential},
        {"dedup", BackupMode::dedup},
        {"deduplicated", BackupMode::dedup},
        {"tekil", BackupMode::dedup},
    }};
};

template <>
struct EnumTraits<ChangeDetection> {
    static constexpr std::array<EnumWord<ChangeDetection>, 4> words = {{
        {"metadata", ChangeDetection::metadata},
        {"zaman", ChangeDetection::metadata},
        {"content", ChangeDetection::content},
        {"icerik", ChangeDetection::content},
    }};
};

template <>
struct EnumTraits<NotifyOn> {
    static constexpr std::array<EnumWord<NotifyOn>, 5> words = {{
        {"hata", NotifyOn::problems},
        {"problems", NotifyOn::problems},
        {"all", NotifyOn::always},
        {"always", NotifyOn::always},
        {"her_zaman", NotifyOn::always},
    }};
};

template <>
struct EnumTraits<EmailSecurity> {
    // "none" is a value of its own and not the same as leaving the key out, which keeps
    // Email::security at starttls.
    static constexpr std::array<EnumWord<EmailSecurity>, 4> words = {{
        {"starttls", EmailSecurity::starttls},
        {"tls", EmailSecurity::tls},
        {"none", EmailSecurity::none},
        {"yok", EmailSecurity::none},
    }};
};

// One pair of a snapshot map: an array whose first two values are the paths. A settings file may
// add more values, which are ignored; the console's JSON form must hold exactly two.
template <>
struct ValueReader<SnapshotMapping> {
    // The first path is read before the second, so when both are wrong the error is about the
    // first. A pair is returned only when both were read.
    static ReadResult<SnapshotMapping> read(const Value& value, Dialect dialect) {
        constexpr std::string_view expected = "an array of length 2";
        if (value.kind != Value::Kind::array) {
            return std::unexpected(invalid_type(value, expected));
        }
        // ["a", "b", "c"] gives a and b in a settings file but is a length error in JSON; ["a"] is
        // an error in both. The lower bound also guards the two index reads below.
        if (value.items.size() < 2 || (dialect == Dialect::json && value.items.size() > 2)) {
            return std::unexpected(invalid_length(value, expected));
        }
        auto from = ValueReader<std::filesystem::path>::read(value.items[0], dialect);
        if (!from) {
            return std::unexpected(std::move(from).error());
        }
        auto to = ValueReader<std::filesystem::path>::read(value.items[1], dialect);
        if (!to) {
            return std::unexpected(std::move(to).error());
        }
        return SnapshotMapping{std::move(*from), std::move(*to)};
    }
};

// --- records: English key, Turkish alias (empty: none), requirement, in declaration order ------

constexpr Need req = Need::required;

// Records come before the ones that hold them, and all of them before the functions that read
// them: an explicit specialisation must be declared before the first use that would instantiate
// it.
template <>
struct RecordTraits<Email> {
    static constexpr std::string_view name = "Email";
    // The order of entries is also that of the array form, so moving one changes what such an
    // array means. As the required `to` is seventh, an array for Email has to hold seven values.
    static constexpr std::array fields = {
        field<&Email::server>("server", "sunucu", req),
        field<&Email::port>("port", ""),
        field<&Email::security>("security", "guvenlik"),
        field<&Email::user>("user", "kullanici"),
        field<&Email::password_file>("password_file", "sifre_dosyasi"),
        field<&Email::from>("from", "kimden", req),
        field<&Email::to>("to", "kime", req),
    };
};

template <>
struct RecordTraits<Notify> {
    static constexpr std::string_view name = "Notify";
    static constexpr std::array fields = {
        field<&Notify::on>("on", "ne_zaman"),
        field<&Notify::webhook>("webhook", ""),
        field<&Notify::telegram_token_file>("telegram_token_file", "telegram_anahtar_dosyasi"),
        field<&Notify::telegram_chat>("telegram_chat", "telegram_sohbet"),
        field<&Notify::email>("email", "eposta"),
    };
};

template <>
struct RecordTraits<Api> {
    static constexpr std::string_view name = "Api";
    // The tables give only names and requirements; default values come from the record types, so a
    // missing listen keeps the text set in Api.
    static constexpr std::array fields = {
        field<&Api::listen>("listen", "dinle"),
        field<&Api::token_file>("token_file", "belirtec_dosyasi"),
    };
};

template <>
struct RecordTraits<General> {
    static constexpr std::string_view name = "General";
    static constexpr std::array fields = {
        field<&General::language>("language", "dil"),
        field<&General::low_priority>("low_priority", "dusuk_oncelik"),
        field<&General::notify>("notify", "bildirim"),
        field<&General::api>("api", "yonetim"),
    };
};

template <>
struct RecordTraits<SnapshotHook> {
    static constexpr std::string_view name = "SnapshotHook";
    // Both commands are required, so a table with only create is an error. The elements of map go
    // through ValueReader<SnapshotMapping> above.
    static constexpr std::array fields = {
        field<&SnapshotHook::create>("create", "olustur", req),
        field<&SnapshotHook::remove>("remove", "kaldir", req),
        field<&SnapshotHook::map>("map", "eslem"),
    };
};

template <>
struct RecordTraits<Remote> {
    static constexpr std::string_view name = "Remote";
    // Only kind is required, since "s3" and "sftp" targets use different members. A missing bucket
    // is therefore no error here, and remote_label shows it as "?".
    static constexpr std::array fields = {
        field<&Remote::kind>("kind", "tur", req),
        field<&Remote::keep>("keep", "sakla"),
        field<&Remote::upload_limit_mb>("upload_limit_mb", "gonderim_siniri_mb"),
        field<&Remote::endpoint>("endpoint", "uc_nokta"),
        field<&Remote::region>("region", "bolge"),
        field<&Remote::bucket>("bucket", "kova"),
        field<&Remote::prefix>("prefix", "onek"),
        field<&Remote::access_key>("access_key", "erisim_anahtari"),
        field<&Remote::secret_key_file>("secret_key_file", "gizli_anahtar_dosyasi"),
        field<&Remote::host>("host", "sunucu"),
        field<&Remote::port>("port", ""),
        field<&Remote::user>("user", "kullanici"),
        field<&Remote::key_file>("key_file", "anahtar_dosyasi"),
        field<&Remote::path>("path", "klasor"),
    };
};

template <>
struct RecordTraits<Job> {
    static constexpr std::string_view name = "Job";
    // The required members come first, so three values are enough for a job's array form. An alias
    // has to be unique only within its record: "tur" is mode here but kind in Remote, and
    // "sifre_dosyasi" is password_file in Email.
    static constexpr std::array fields = {
        field<&Job::name>("name", "ad", req),
        field<&Job::sources>("sources", "kaynaklar", req),
        field<&Job::destination>("destination", "hedef", req),
        field<&Job::schedule>("schedule", "zamanlama"),
        field<&Job::keep>("keep", "sakla"),
        field<&Job::max_age_days>("max_age_days", "en_fazla_gun"),
        field<&Job::exclude>("exclude", "haric"),
        field<&Job::compression>("compression", "sikistirma"),
        field<&Job::level>("level", "duzey"),
        field<&Job::long_distance>("long_distance", "uzun_mesafe"),
        field<&Job::mode>("mode", "tur"),
        field<&Job::change_detection>("change_detection", "degisim_algilama"),
        field<&Job::full_every>("full_every", "tam_her"),
        field<&Job::encryption_key_file>("encryption_key_file", "sifre_dosyasi"),
        field<&Job::vss>("vss", ""),
        field<&Job::snapshot>("snapshot", "anlik_goruntu"),
        field<&Job::read_limit_mb>("read_limit_mb", "okuma_siniri_mb"),
        field<&Job::space_check>("space_check", "yer_denetimi"),
        field<&Job::restore_test_every>("restore_test_every", "deneme_her"),
        field<&Job::stale_hours>("stale_hours", "uyari_saat"),
        field<&Job::prune_before>("prune_before", "once_sil"),
        field<&Job::verify>("verify", "dogrula"),
        field<&Job::catch_up>("catch_up", "kacirilani_calistir"),
        field<&Job::pre_command>("pre_command", "oncesi"),
        field<&Job::post_command>("post_command", "sonrasi"),
        field<&Job::enabled>("enabled", "etkin"),
        field<&Job::remote>("remote", "uzak"),
    };
};

template <>
struct RecordTraits<Config> {
    static constexpr std::string_view name = "Config";
    // Neither key is required: an empty text gives a default General and no jobs.
    static constexpr std::array fields = {
        field<&Config::general>("general", "genel"),
        field<&Config::job>("job", "is"),
    };
};

// The lookup and the error text use the same table, so the words listed in the message are the
// ones accepted.
template <Enumeration E>
Result<E> parse_word(std::string_view word) {
    if (const auto found = find_word<E>(word)) {
        return *found;
    }
    return fail(unknown_variant(word, enum_word_list<E>()));
}

}  // namespace detail

ReadResult<Config> deserialize_config(const Value& value) {
    return detail::read_record<Config>(value);
}
ReadResult<General> deserialize_general(const Value& value) {
    return detail::read_record<General>(value);
}
ReadResult<Notify> deserialize_notify(const Value& value, Dialect dialect) {
    return detail::read_record<Notify>(value, dialect);
}
ReadResult<Email> deserialize_email(const Value& value) {
    return detail::read_record<Email>(value);
}
ReadResult<Api> deserialize_api(const Value& value) {
    return detail::read_record<Api>(value);
}
// The dialect matters for nested values: it decides, for instance, whether a snapshot pair may
// hold a third value.
ReadResult<Job> deserialize_job(const Value& value, Dialect dialect) {
    return detail::read_record<Job>(value, dialect);
}
ReadResult<SnapshotHook> deserialize_snapshot_hook(const Value& value) {
    return detail::read_record<SnapshotHook>(value);
}
ReadResult<Remote> deserialize_remote(const Value& value) {
    return detail::read_record<Remote>(value);
}

Result<Compression> parse_compression(std::string_view word) {
    return detail::parse_word<Compression>(word);
}
Result<BackupMode> parse_backup_mode(std::string_view word) {
    return detail::parse_word<BackupMode>(word);
}
Result<ChangeDetection> parse_change_detection(std::string_view word) {
    return detail::parse_word<ChangeDetection>(word);
}
Result<NotifyOn> parse_notify_on(std::string_view word) {
    return detail::parse_word<NotifyOn>(word);
}
Result<EmailSecurity> parse_email_security(std::string_view word) {
    return detail::parse_word<EmailSecurity>(word);
}

// Each word returned by the to_word functions is also in the matching EnumTraits table, so it
// parses back to the same value.
std::string_view to_word(Compression value) {
    switch (value) {
        case Compression::zstd:
            return "zstd";
        case Compression::gzip:
            return "gzip";
        case Compression::none:
            return "none";
    }
    // Reached only by a value outside the enumerators. Without a default label, a compiler can
    // warn about an enumerator that has no case. The fallback is the default of Job::compression.
    return "zstd";
}

std::string_view to_word(BackupMode value) {
    switch (value) {
        case BackupMode::full:
            return "full";
        case BackupMode::differential:
            return "differential";
        case BackupMode::dedup:
            return "dedup";
    }
    return "full";
}

std::string_view to_word(ChangeDetection value) {
    switch (value) {
        case ChangeDetection::metadata:
            return "metadata";
        case ChangeDetection::content:
            return "content";
    }
    return "metadata";
}

std::string_view to_word(NotifyOn value) {
    switch (value) {
        case NotifyOn::problems:
            return "problems";
        case NotifyOn::always:
            return "always";
    }
    return "problems";
}

std::string_view to_word(EmailSecurity value) {
    switch (value) {
        case EmailSecurity::starttls:
            return "starttls";
        case EmailSecurity::tls:
            return "tls";
        case EmailSecurity::none:
            return "none";
    }
    // The default of Email::security, not "none".
    return "starttls";
}

std::string remote_label(const Remote& remote) {
    // The view points into a string owned by `remote`, which outlives the formatting. A text that
    // is set but empty is shown as empty, not as "?".
    const auto or_unknown = [](const std::optional<std::string>& part) -> std::string_view {
        return part ? std::string_view(*part) : std::string_view("?");
    };
    if (remote.kind == "s3") {
        return fmt::format("s3://{}/{}", or_unknown(remote.bucket), remote.prefix.value_or(""));
    }
    if (remote.kind == "sftp") {
        const std::string path = remote.path ? ":" + *remote.path : std::string();
        return fmt::format("sftp://{}@{}{}", or_unknown(remote.user), or_unknown(remote.host), path);
    }
    return remote.kind;
}

namespace {

std::unexpected<std::string> parse_failed(std::string_view error) {
    return fail(tf("config.parse_failed", {{"error", error}}));
}

constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

// Called only for paths that are not regular files; regular is listed so that the switch covers
// it, and shares the device key.
std::string_view kind_key(platform::PathType type) {
    switch (type) {
        case platform::PathType::pipe:
            return "config.kind_pipe";
        case platform::PathType::socket:
            return "config.kind_socket";
        case platform::PathType::regular:
        case platform::PathType::device:
            break;
    }
    return "config.kind_device";
}

}  // namespace

// The size is checked first because it needs no scan of the text.
Result<Config> parse_config(std::string_view text) {
    if (text.size() > k_max_config_size) {
        return parse_failed(tf("config.text_too_large", {{"limit", std::to_string(k_max_config_size)}}) +
                            "\n");
    }
    if (!util::is_valid_utf8(text)) {
        return parse_failed("stream did not contain valid UTF-8\n");
    }
    // `text` itself is shortened, so the parser and both format_toml_error calls work on the same
    // bytes and error positions fit. Only one mark is removed.
    if (text.starts_with(k_byte_order_mark)) {
        text.remove_prefix(k_byte_order_mark.size());
    }
    const auto document = parse_toml(text);
    if (!document) {
        return parse_failed(format_toml_error(text, document.error()));
    }
    // Valid TOML can still fail here, for example with a job that has no name; that error is
    // placed in the text as a syntax error is.
    auto config = deserialize_config(*document);
    if (!config) {
        return parse_failed(format_toml_error(text, config.error()));
    }
    return std::move(*config);
}

Result<std::string> read_config_text(const std::filesystem::path& path) {
    // One byte more than the limit is asked for: 16777217 bytes show that a file is too long
    // without reading the rest, while a file of exactly 16777216 passes.
    auto read = platform::read_regular_file_start(path, k_max_config_size + 1);
    if (!read) {
        return fail(fmt::format("{}: {}", path.string(), read.error()));
    }
    if (read->type != platform::PathType::regular) {
        return fail(tf("config.not_a_file", {{"path", path.string()}, {"kind", t(kind_key(read->type))}}));
    }
    std::string& bytes = read->text;
    if (bytes.size() > k_max_config_size) {
        return fail(tf("config.file_too_large",
                       {{"path", path.string()}, {"limit", std::to_string(k_max_config_size)}}));
    }
    // parse_config checks this again, as it also takes text from other callers; checking here lets
    // the message name the file.
    if (!util::is_valid_utf8(bytes)) {
        return fail(fmt::format("{}: stream did not contain valid UTF-8", path.string()));
    }
    // `bytes` is a reference into `read`, so returning it without the move would copy the whole
    // text.
    return std::move(bytes);
}

// Reading errors already name the path and are passed on unchanged; those of parse_config carry no
// path.
Result<Config> load_config(const std::filesystem::path& path) {
    const auto text = read_config_text(path);
    if (!text) {
        return fail(text.error());
    }
    return parse_config(*text);
}

}  // namespace vardok::config
