/*
 * Changes jobs, the interface language and the notification settings in the shared settings file,
 * and sends test notifications. The edits shown here read the file as a document, alter one part
 * of it and save the document again, so a failure before the save leaves the file as it was. The
 * functions in the first sections take plain values and a settings path; the command bodies at the
 * end read the arguments, call them and turn the outcome into a Reply. Errors from reading an
 * argument name that argument, while errors from the settings file are passed on unchanged.
 */
#include "console/edit_commands.hpp"

#include <fmt/format.h>

#include "console/settings.hpp"
#include "console/settings_document.hpp"
#include "core/config/job_json.hpp"
#include "core/config/settings_tables.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "core/job/host.hpp"
#include "core/notify/notify.hpp"
#include "core/util/json_reader.hpp"

namespace vardok::console {

namespace fs = std::filesystem;

namespace {

util::JsonValue optional_string(const std::optional<std::string>& text) {
    return text ? util::JsonValue::string(*text) : util::JsonValue::null();
}

// u8string gives UTF-8 whatever the platform's native path encoding is, which JSON text needs. The
// characters are copied one by one because char8_t strings do not convert to std::string.
util::JsonValue optional_path(const std::optional<fs::path>& path) {
    if (!path) {
        return util::JsonValue::null();
    }
    const std::u8string text = path->u8string();
    return util::JsonValue::string(std::string(text.begin(), text.end()));
}

}  // namespace

// --- jobs ----------------------------------------------------------------------------------------

config::Job job_new() {
    config::Job job;
    // In cron's five fields this is minute 0 of hour 2 on every day, so daily at 02:00. The other
    // fields keep config::Job's defaults, and nothing is saved until the page sends the job back
    // through job_save.
    job.schedule = "0 2 * * *";
    return job;
}

// Takes a Result so that a caller can pass on a load failure directly; its error goes out
// unchanged. The job is written as JSON text and parsed again, because a Reply carries a JsonValue
// and not text.
Reply respond_job(Result<config::Job> job) {
    if (!job) {
        return fail(std::move(job).error());
    }
    auto text = config::job_to_json(*job);
    if (!text) {
        return fail(std::move(text).error());
    }
    return util::parse_json(*text);
}

Result<config::Job> job_arg(const util::JsonValue& value) {
    return config::job_from_json(value);
}

// Finds the job's table in the document by name and removes it, then saves. If no table matches,
// the error is returned without a save, so the file is not touched.
Status job_delete(const fs::path& config_path, const std::string& name) {
    auto document = read_settings_document(config_path);
    if (!document) {
        return fail(std::move(document).error());
    }
    // The array's key is taken from the document itself, and the same key serves the search and
    // the removal, so index i refers to the same list in both.
    const std::string_view array = job_array_key(*document);
    const auto tables = document->array_tables(array);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // Only the first table with this name is removed. The function returns straight after the
        // removal, because the tables and indexes collected before it no longer match the changed
        // document.
        if (job_table_name(*tables[i]) == name) {
            VARDOK_TRY(document->remove_array_table(array, i));
            return save_settings_document(config_path, *document);
        }
    }
    return fail(tf("cli.no_such_job", {{"job", name}, {"jobs", "-"}}));
}

// --- language ------------------------------------------------------------------------------------

Result<I18nState> set_language(const fs::path& config_path, const std::string& choice) {
    // The choice is checked before the file is read, so an unrecognised language never reaches the
    // settings. An accepted choice is stored as it was given, not in a normalised form.
    if (i18n::parse_language(choice) == i18n::Language::unrecognised) {
        return fail(tf("config.bad_language", {{"value", choice}}));
    }
    auto document = read_settings_document(config_path);
    if (!document) {
        return fail(std::move(document).error());
    }
    const std::string_view table = general_table(*document);
    // A file that already uses "dil" keeps that key and gets the new value there; otherwise
    // "language" is written. Always writing "language" would leave such a file with two keys for
    // one setting.
    const std::string_view key = document->table_has(table, "dil") ? "dil" : "language";
    VARDOK_TRY(document->set_string(table, key, choice, config::TrailingComment::drop));
    VARDOK_TRY(save_settings_document(config_path, *document));
    // Built from the settings path, so it has to come after the save for the reply to reflect the
    // new choice.
    return build_i18n_state(config_path);
}

// --- notifications -------------------------------------------------------------------------------

Result<config::Notify> notify_arg(const CommandArgs& args) {
    const util::JsonValue* value = nullptr;
    VARDOK_TRY_ASSIGN(value, args.value("notify"));
    // The JSON value is first converted to the configuration's own value type and then read in the
    // JSON dialect. The reader's message is wrapped by args.error, so the page sees which argument
    // was refused.
    auto notify = config::deserialize_notify(config::value_from_json(*value, false), config::Dialect::json);
    if (!notify) {
        return fail(args.error("notify", notify.error().message));
    }
    return std::move(*notify);
}

// Gives the page every setting under a fixed member name, with null for one that is not set. Files
// are reported by path only; neither the token file nor the password file is opened here.
util::JsonValue notify_json(const config::Notify& notify) {
    auto out = util::JsonValue::object();
    // Only NotifyOn::always becomes "all"; any other value is reported as "problems".
    out.set("on", util::JsonValue::string(notify.on == config::NotifyOn::always ? "all" : "problems"));
    out.set("webhook", optional_string(notify.webhook));
    out.set("telegram_token_file", optional_path(notify.telegram_token_file));
    out.set("telegram_chat", optional_string(notify.telegram_chat));
    // Without e-mail settings the member is null, not an object of empty fields, so the page can
    // tell "not configured" from "configured but incomplete".
    if (!notify.email) {
        out.set("email", util::JsonValue::null());
        return out;
    }
    const config::Email& email = *notify.email;
    auto mail = util::JsonValue::object();
    mail.set("server", util::JsonValue::string(email.server));
    mail.set("port", util::JsonValue::u64(email.port));
    mail.set("security", util::JsonValue::string(std::string(config::to_word(email.security))));
    mail.set("user", optional_string(email.user));
    mail.set("password_file", optional_path(email.password_file));
    mail.set("from", util::JsonValue::string(email.from));
    auto to = util::JsonValue::array();
    for (const auto& address : email.to) {
        to.push(util::JsonValue::string(address));
    }
    mail.set("to", std::move(to));
    out.set("email", std::move(mail));
    return out;
}

Result<config::Notify> notify_get(const fs::path& config_path) {
    auto config = load_console_config(config_path);
    if (!config) {
        return fail(std::move(config).error());
    }
    return std::move(config->general.notify);
}

Status notify_save(const fs::path& config_path, const config::Notify& notify) {
    // The table is built before the file is read, so settings that cannot be expressed as a table
    // fail without any edit.
    auto table = config::notify_table(notify);
    if (!table) {
        return fail(std::move(table).error());
    }
    auto document = read_settings_document(config_path);
    if (!document) {
        return fail(std::move(document).error());
    }
    // Copied into a string of its own, so the name does not depend on the document while the two
    // edits below change it.
    const std::string general{general_table(*document)};
    // The "bildirim" key is removed before "notify" is written, so the table does not end up with
    // the same settings under two keys.
    VARDOK_TRY(document->remove_key(general, "bildirim"));
    VARDOK_TRY(document->set_table(general, "notify", *table));
    return save_settings_document(config_path, *document);
}

// Tests the settings it is given, not the saved ones, and writes nothing to the settings file. The
// page can therefore try out changes before saving them.
Result<std::string> notify_test(const config::Notify& notify) {
    // A webhook, a Telegram chat or e-mail counts as a channel. A Telegram token file on its own
    // does not, and gives the "none" error.
    if (!notify.webhook && !notify.telegram_chat && !notify.email) {
        return fail(std::string(t("ui.notify_none")));
    }
    notify::NotifyEvent event;
    event.title = tf("notify.title", {{"app", t("app.name")},
                                      {"host", job::host_name()},
                                      {"job", "test"},
                                      {"status", t("ui.notify_test_status")}});
    event.body = std::string(t("ui.notify_test_body"));
    // The test is flagged as a problem, the kind of event that both settings of `on`, "all" and
    // "problems", ask for.
    event.problem = true;
    const auto failures = notify::send_notification(notify, event);
    // One failed channel makes the whole test an error, even if another one delivered. The text
    // lists only the failures, one per line: "A" and "B" become "A", a line break and "B", with no
    // break at the start or end.
    if (!failures.empty()) {
        std::string joined;
        for (const auto& failure : failures) {
            if (!joined.empty()) {
                joined += '\n';
            }
            joined += failure;
        }
        return fail(std::move(joined));
    }
    return std::string(t("ui.notify_sent"));
}

// --- command bodies ------------------------------------------------------------------------------

Reply job_new_command(const CommandContext&, const CommandArgs&) {
    return respond_job(job_new());
}

Reply job_save_command(const CommandContext& context, const CommandArgs& args) {
    std::optional<std::string> original;
    VARDOK_TRY_ASSIGN(original, args.optional_text("original"));
    // A missing member, null and an empty string all reach write_job as no original name.
    if (original && original->empty()) {
        original.reset();
    }
    const util::JsonValue* value = nullptr;
    VARDOK_TRY_ASSIGN(value, args.value("job"));
    auto job = job_arg(*value);
    // A job that cannot be read is reported as a bad "job" argument. Errors from write_job below
    // are returned as they are, since they do not concern the argument's form.
    if (!job) {
        return fail(args.error("job", job.error()));
    }
    VARDOK_TRY(write_job(context.state.config_path, std::move(original), std::move(*job)));
    return util::JsonValue::null();
}

Reply job_delete_command(const CommandContext& context, const CommandArgs& args) {
    std::string name;
    VARDOK_TRY_ASSIGN(name, args.text("name"));
    VARDOK_TRY(job_delete(context.state.config_path, name));
    return util::JsonValue::null();
}

// Replies with the rebuilt language state instead of null, so the page needs no second call after
// the change.
Reply set_language_command(const CommandContext& context, const CommandArgs& args) {
    std::string choice;
    VARDOK_TRY_ASSIGN(choice, args.text("choice"));
    I18nState state;
    VARDOK_TRY_ASSIGN(state, set_language(context.state.config_path, choice));
    return i18n_state_json(state);
}

Reply notify_get_command(const CommandContext& context, const CommandArgs&) {
    config::Notify notify;
    VARDOK_TRY_ASSIGN(notify, notify_get(context.state.config_path));
    return notify_json(notify);
}

Reply notify_save_command(const CommandContext& context, const CommandArgs& args) {
    config::Notify notify;
    // The argument is read in full before notify_save opens the settings, so a malformed one
    // cannot lead to a partial edit.
    VARDOK_TRY_ASSIGN(notify, notify_arg(args));
    VARDOK_TRY(notify_save(context.state.config_path, notify));
    return util::JsonValue::null();
}

// Success carries the translated "sent" text for display; no channel, or any failed one, arrives
// as the error text instead.
Reply notify_test_command(const CommandContext&, const CommandArgs& args) {
    config::Notify notify;
    VARDOK_TRY_ASSIGN(notify, notify_arg(args));
    std::string sent;
    VARDOK_TRY_ASSIGN(sent, notify_test(notify));
    return util::JsonValue::string(std::move(sent));
}

}  // namespace vardok::console
