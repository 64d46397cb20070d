/*
 * Finds the path of the running program and turns termination signals into a flag that other code
 * can check. The flag is reached through a global pointer, since the signal handler is given no
 * context of its own.
 */
#include "platform/program.hpp"

#include <signal.h>

#include <system_error>

#include "platform/error.hpp"

namespace vardok::platform {

namespace {

std::atomic<bool>* g_stop_flag = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void on_termination_request(int) {
    if (g_stop_flag != nullptr) {
        g_stop_flag->store(true);
    }
}

}  // namespace

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return fail(os_error_text(error.value()));
    }
    return path;
}

void stop_on_termination_request(std::atomic<bool>& flag) {
    // Set before the handlers are installed, so that a signal arriving right away finds it. Only
    // the address is kept, so the flag must outlive them.
    g_stop_flag = &flag;
    struct sigaction action {};
    action.sa_handler = on_termination_request;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the handler is used once, then the default action (ending the process) is back.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace vardok::platform
