/*
 * Runs a function on a new thread with a chosen stack size and waits until it has finished.
 * Because of that wait, `body` can be passed by pointer without a copy.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include "platform/error.hpp"

namespace vardok::platform {
namespace {

void* run_body(void* data) {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    // The pthread calls return their error code and do not report it through errno.
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        return fail(os_error_text(rc));
    }
    rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return fail(os_error_text(rc));
    }
    pthread_join(thread, nullptr);
    return ok();
}

}  // namespace vardok::platform
