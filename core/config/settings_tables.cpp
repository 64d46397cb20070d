/*
 * Turns job and notification records into TomlTable values that the settings editor can write.
 * Each record gets its own Builder, and the order of the calls on it is the order of the table's
 * entries. Conversions that can fail, such as paths and unsigned counts, leave their error in the
 * Builder, and done() hands out either the finished table or that error. Nested records are built
 * first and attached to their parent only once they succeed, so a failure at any depth reaches the
 * caller in place of a partial table.
 */
#include "core/config/settings_tables.hpp"

#include <optional>

#include "core/util/unicode.hpp"

namespace vardok::config {

namespace {

// The check is needed because a POSIX file name may be any byte sequence, which u8string() passes
// on as it is, while a TOML text has to be UTF-8.
Result<Value> path_value(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    std::string bytes(text.begin(), text.end());
    if (!util::is_valid_utf8(bytes)) {
        return fail("path contains invalid UTF-8 characters");
    }
    return toml_string(bytes);
}

// Builds one table; the first failure is kept and later additions are skipped.
class Builder {
  public:
    void text(std::string key, const std::string& value) { m_table.add(std::move(key), toml_string(value)); }
    // An unset value leaves the key out; a set but empty one is still written. The dereferenced
    // string picks the overload above, so this does not call itself.
    void text(std::string key, const std::optional<std::string>& value) {
        if (value) {
            text(std::move(key), *value);
        }
    }
    void flag(std::string key, bool value) { m_table.add(std::move(key), toml_bool(value)); }
    void word(std::string key, std::string_view value) { m_table.add(std::move(key), toml_string(value)); }
    void path(std::string key, const std::filesystem::path& value) { add(std::move(key), path_value(value)); }
    void path(std::string key, const std::optional<std::filesystem::path>& value) {
        if (value) {
            path(std::move(key), *value);
        }
    }
    void count(std::string key, std::uint64_t value) { add(std::move(key), toml_unsigned(value)); }
    // Takes an optional of any integer width. A negative number must go through signed_number
    // instead: the cast would turn -1 into 18446744073709551615, which toml_unsigned refuses.
    template <class T>
    void count(std::string key, const std::optional<T>& value) {
        if (value) {
            count(std::move(key), static_cast<std::uint64_t>(*value));
        }
    }
    // Any 32-bit value fits a TOML integer, so this adds directly and has no error to keep.
    void signed_number(std::string key, const std::optional<std::int32_t>& value) {
        if (value) {
            m_table.add(std::move(key), toml_integer(*value));
        }
    }
    void number(std::string key, const std::optional<double>& value) {
        if (value) {
            m_table.add(std::move(key), toml_float(*value));
        }
    }
    void texts(std::string key, const std::vector<std::string>& values) {
        std::vector<Value> items;
        for (const auto& value : values) {
            items.push_back(toml_string(value));
        }
        m_table.add(std::move(key), toml_array(std::move(items)));
    }
    // The first bad path ends the loop and the key is not added at all, so no shortened list can
    // pass for the whole one.
    void paths(std::string key, const std::vector<std::filesystem::path>& values) {
        std::vector<Value> items;
        for (const auto& value : values) {
            auto item = path_value(value);
            if (!item) {
                keep(std::move(item).error());
                return;
            }
            items.push_back(std::move(*item));
        }
        m_table.add(std::move(key), toml_array(std::move(items)));
    }
    void add(std::string key, Result<Value> value) {
        if (!value) {
            keep(std::move(value).error());
            return;
        }
        m_table.add(std::move(key), std::move(*value));
    }
    // The first error wins: a job with a bad source path and a keep beyond the TOML range reports
    // the path, since sources is added earlier.
    void keep(std::string error) {
        if (!m_error) {
            m_error = std::move(error);
        }
    }

    // Direct access for sub-tables and ready-made values. It bypasses add(), so the caller has to
    // check for failure before using it.
    TomlTable& table() { return m_table; }
    // Callable only on an rvalue because it moves the contents out; the Builder is not to be used
    // afterwards.
    Result<TomlTable> done() && {
        if (m_error) {
            return fail(std::move(*m_error));
        }
        return std::move(m_table);
    }

  private:
    TomlTable m_table;
    std::optional<std::string> m_error;
};

// The map becomes an array of two-element arrays, each [from, to], and is added even when it has
// no pairs.
Result<TomlTable> snapshot_table(const SnapshotHook& snapshot) {
    Builder b;
    b.text("create", snapshot.create);
    b.text("remove", snapshot.remove);
    std::vector<Value> pairs;
    for (const auto& pair : snapshot.map) {
        auto from = path_value(pair.from);
        auto to = path_value(pair.to);
        // Both paths are converted before the check; when both are bad, the error of `from` is
        // returned.
        if (!from || !to) {
            return fail(!from ? std::move(from).error() : std::move(to).error());
        }
        pairs.push_back(toml_array({std::move(*from), std::move(*to)}));
    }
    b.table().add("map", toml_array(std::move(pairs)));
    return std::move(b).done();
}

// For the secret key and the key file only the path is stored, not what the file holds.
Result<TomlTable> remote_table(const Remote& remote) {
    Builder b;
    b.text("kind", remote.kind);
    b.count("keep", remote.keep);
    b.number("upload_limit_mb", remote.upload_limit_mb);
    b.text("endpoint", remote.endpoint);
    b.text("region", remote.region);
    b.text("bucket", remote.bucket);
    b.text("prefix", remote.prefix);
    b.text("access_key", remote.access_key);
    b.path("secret_key_file", remote.secret_key_file);
    b.text("host", remote.host);
    b.count("port", remote.port);
    b.text("user", remote.user);
    b.path("key_file", remote.key_file);
    b.text("path", remote.path);
    return std::move(b).done();
}

}  // namespace

// Entries keep the order of these calls, but the editor writes plain keys before sub-tables, so
// `snapshot`, added midway, still appears after `enabled` in the text.
Result<TomlTable> job_table(const Job& job) {
    Builder b;
    b.text("name", job.name);
    b.paths("sources", job.sources);
    b.path("destination", job.destination);
    b.text("schedule", job.schedule);
    b.count("keep", job.keep);
    b.count("max_age_days", job.max_age_days);
    b.texts("exclude", job.exclude);
    b.word("compression", to_word(job.compression));
    b.signed_number("level", job.level);
    b.flag("long_distance", job.long_distance);
    b.word("mode", to_word(job.mode));
    b.word("change_detection", to_word(job.change_detection));
    b.count("full_every", job.full_every);
    b.path("encryption_key_file", job.encryption_key_file);
    b.flag("vss", job.vss);
    if (job.snapshot) {
        auto snapshot = snapshot_table(*job.snapshot);
        // Returning here skips done(), so a snapshot error takes precedence over one that b
        // already keeps. The same holds for the remotes below.
        if (!snapshot) {
            return fail(std::move(snapshot).error());
        }
        b.table().add_table("snapshot", std::move(*snapshot));
    }
    b.number("read_limit_mb", job.read_limit_mb);
    b.flag("space_check", job.space_check);
    b.count("restore_test_every", job.restore_test_every);
    b.count("stale_hours", job.stale_hours);
    b.flag("prune_before", job.prune_before);
    b.flag("verify", job.verify);
    b.flag("catch_up", job.catch_up);
    b.text("pre_command", job.pre_command);
    b.text("post_command", job.post_command);
    b.flag("enabled", job.enabled);
    std::vector<TomlTable> remotes;
    for (const auto& remote : job.remote) {
        auto table = remote_table(remote);
        if (!table) {
            return fail(std::move(table).error());
        }
        remotes.push_back(std::move(*table));
    }
    // Added without a size check, since an empty list has its own written form, `remote = []`.
    b.table().add_array_of_tables("remote", std::move(remotes));
    return std::move(b).done();
}

Result<TomlTable> notify_table(const Notify& notify) {
    Builder b;
    // Every setting other than NotifyOn::always is written as "problems".
    b.word("on", notify.on == NotifyOn::always ? "all" : "problems");
    b.text("webhook", notify.webhook);
    b.path("telegram_token_file", notify.telegram_token_file);
    b.text("telegram_chat", notify.telegram_chat);
    if (notify.email) {
        const Email& email = *notify.email;
        Builder e;
        e.text("server", email.server);
        // The explicit optional selects the template overload of count; a 16-bit port is at most
        // 65535, so the range check cannot fail.
        e.count("port", std::optional<std::uint16_t>(email.port));
        e.word("security", to_word(email.security));
        e.text("user", email.user);
        e.path("password_file", email.password_file);
        e.text("from", email.from);
        e.texts("to", email.to);
        // The e-mail table has its own Builder and thus its own error, which must be checked here
        // because add_table takes only a finished table.
        auto table = std::move(e).done();
        if (!table) {
            return fail(std::move(table).error());
        }
        b.table().add_table("email", std::move(*table));
    }
    return std::move(b).done();
}

}  // namespace vardok::config
