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

}  // namespace vardok::console
