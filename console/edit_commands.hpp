#pragma once
// The commands that edit the settings file (jobs, notification settings, language) and the test
// notification. Each plain function does the work of one command; the *_command bodies read the
// page's arguments and are entered in the command table (bridge.cpp).
//
//   job_new        the console's fresh job (nothing read or written)
//   job_save       {original: text|null, job: object}  -> write_job
//   job_delete     {name: text}     the first job table of that name removed
//   set_language   {choice: text}   [general] dil, else language, set to the choice as received
//   notify_get     the [general] notify settings in their JSON form
//   notify_save    {notify: object} [general] notify replaced whole (a Turkish `bildirim` removed)
//   notify_test    {notify: object} one test notification over every channel set (asynchronous)
//
// JSON form of the notification settings (notify_get writes it compactly in this order; notify_arg
// reads it, the Turkish names too, through the settings record readers):
//   {"on":"problems"|"all","webhook":S|null,"telegram_token_file":S|null,"telegram_chat":S|null,
//    "email":null|{"server":S,"port":N,"security":"starttls"|"tls"|"none","user":S|null,
//                  "password_file":S|null,"from":S,"to":[S...]}}

#include <filesystem>
#include <optional>
#include <string>

#include "console/bridge.hpp"
#include "console/i18n_state.hpp"
#include "core/config/config.hpp"
#include "core/util/json_value.hpp"
#include "core/util/result.hpp"

namespace vardok::console {

// --- jobs ----------------------------------------------------------------------------------------

[[nodiscard]] config::Job job_new();
// A job as the page's reply: its JSON form, or the error unchanged.
[[nodiscard]] Reply respond_job(Result<config::Job> job);
// The page's job object; the reader's text on failure.
[[nodiscard]] Result<config::Job> job_arg(const util::JsonValue& value);
// Removes the first job table named `name` (exactly); cli.no_such_job {job, jobs: "-"} when none.
[[nodiscard]] Status job_delete(const std::filesystem::path& config_path, const std::string& name);

// --- language --------------------------------------------------------------------------------------

// Stores the choice (config.bad_language {value} unless parse_language knows it) and builds the
// language state from the saved settings.
[[nodiscard]] Result<I18nState> set_language(const std::filesystem::path& config_path,
                                             const std::string& choice);

// --- notifications -------------------------------------------------------------------------------

[[nodiscard]] Result<config::Notify> notify_arg(const CommandArgs& args);
[[nodiscard]] util::JsonValue notify_json(const config::Notify& notify);
[[nodiscard]] Result<config::Notify> notify_get(const std::filesystem::path& config_path);
[[nodiscard]] Status notify_save(const std::filesystem::path& config_path, const config::Notify& notify);
// ui.notify_sent, or ui.notify_none when no channel is set, or the channels' failures one a line.
[[nodiscard]] Result<std::string> notify_test(const config::Notify& notify);

// --- command bodies ------------------------------------------------------------------------------

[[nodiscard]] Reply job_new_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply job_save_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply job_delete_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply set_language_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply notify_get_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply notify_save_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply notify_test_command(const CommandContext& context, const CommandArgs& args);

}  // namespace vardok::console
