#pragma once
// Running work on a thread of a given stack size.

#include <cstddef>
#include <functional>

#include "core/util/result.hpp"

namespace vardok::platform {

// Runs `body` on a new thread whose stack holds `stack_bytes`, and waits for it to end. Fails,
// without running `body`, with the system's text when the thread cannot be created.
[[nodiscard]] Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace vardok::platform
