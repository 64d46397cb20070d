#pragma once
// The settings records written back as TOML tables for the settings editor (settings_edit.hpp):
// what the console stores when a job or the notification settings are saved.
//
// clang-format off
//   job table      name, sources, destination, schedule?, keep, max_age_days?, exclude,
//                  compression, level?, long_distance, mode, change_detection, full_every,
//                  encryption_key_file?, vss, snapshot?, read_limit_mb?, space_check,
//                  restore_test_every?, stale_hours?, prune_before, verify, catch_up,
//                  pre_command?, post_command?, enabled, remote
//                  (? only when set; snapshot a sub-table of create, remove, map; remote an array
//                  of tables, `remote = []` when there is none)
//   remote entry   kind, keep?, upload_limit_mb?, endpoint?, region?, bucket?, prefix?,
//                  access_key?, secret_key_file?, host?, port?, user?, key_file?, path?
//   notify table   on ("problems" or "all"), webhook?, telegram_token_file?, telegram_chat?,
//                  email? (a sub-table of server, port, security, user?, password_file?, from, to)
// clang-format on
//
// English keys and the first word of each enumeration; lists on one line; floats with a fraction
// part. Pure functions.

#include "core/config/config.hpp"
#include "core/config/settings_edit.hpp"
#include "core/util/result.hpp"

namespace vardok::config {

// Fails when a count is beyond what a TOML integer holds (toml_unsigned) or a path is not UTF-8.
[[nodiscard]] Result<TomlTable> job_table(const Job& job);

// Fails only for a path that is not UTF-8.
[[nodiscard]] Result<TomlTable> notify_table(const Notify& notify);

}  // namespace vardok::config
