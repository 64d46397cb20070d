#pragma once
// The bodies of the console's commands, as the command table (bridge.cpp) lists them. Each reads
// its arguments through CommandArgs and everything else afresh from disk or from the AppState.

#include "console/bridge.hpp"

namespace vardok::console {

// overview.cpp
[[nodiscard]] Reply overview_command(const CommandContext& context, const CommandArgs& args);

// backups.cpp
[[nodiscard]] Reply snapshots_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply pick_folder_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply pick_file_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply save_file_command(const CommandContext& context, const CommandArgs& args);

// small_commands.cpp
[[nodiscard]] Reply tasks_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply keygen_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply job_get_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply next_runs_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply servers_list_command(const CommandContext& context, const CommandArgs& args);

// history.cpp
[[nodiscard]] Reply history_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply log_tail_command(const CommandContext& context, const CommandArgs& args);

// i18n_state.cpp
[[nodiscard]] Reply i18n_state_command(const CommandContext& context, const CommandArgs& args);

// task_commands.cpp
[[nodiscard]] Reply job_run_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply snapshot_action_command(const CommandContext& context, const CommandArgs& args);

// Checks a backup action in this order (the settings read error; cli.no_such_job; the listing's
// error; cli.snapshot_not_found; the key file's error; for "restore" cli.path_required and
// cli.dest_not_empty), then adds its task, starts its worker and gives the task's id. Several
// backup tasks of one job may run at once, also beside a run of it.
[[nodiscard]] Result<std::uint64_t> start_snapshot_task(const AppState& state,
                                                        const SnapshotRequest& request);

// servers.cpp
[[nodiscard]] Reply servers_save_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply server_status_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply server_run_command(const CommandContext& context, const CommandArgs& args);

// service_commands.cpp
[[nodiscard]] Reply service_state_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply service_install_command(const CommandContext& context, const CommandArgs& args);
[[nodiscard]] Reply service_uninstall_command(const CommandContext& context, const CommandArgs& args);

}  // namespace vardok::console
