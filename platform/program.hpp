#pragma once
// The running program itself: where its executable lies, and the termination requests that the
// system sends it.

#include <atomic>
#include <filesystem>

#include "core/util/result.hpp"

namespace vardok::platform {

// The absolute path of the running program's executable file. Failure: the system's text.
[[nodiscard]] Result<std::filesystem::path> executable_path();

// From now on the first termination request (Linux: SIGTERM, as a service manager sends it when it
// stops the service, or SIGINT, Ctrl-C) only sets `flag`, which must live until the process ends;
// a second one ends the process at once, as without this call. Child processes started later get
// the default behaviour back.
void stop_on_termination_request(std::atomic<bool>& flag);

}  // namespace vardok::platform
