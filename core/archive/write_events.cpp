/*
 * Keeps one process-wide observer pointer; the release store pairs with the acquire load, and a
 * null pointer makes an event a no-op.
 */
#include "core/archive/write_events.hpp"

#include <atomic>

namespace vardok::archive {

namespace {

std::atomic<WriteObserver> g_observer{nullptr};

}  // namespace

void set_write_observer(WriteObserver observer) {
    g_observer.store(observer, std::memory_order_release);
}

void note_write_event(WriteEvent event) {
    if (const WriteObserver observer = g_observer.load(std::memory_order_acquire)) {
        observer(event);
    }
}

}  // namespace vardok::archive
