#pragma once
// The moments at which the writers of backups have made something durable or are about to, as a
// seam for tests: a test installs an observer to count flushes before an index, or to kill its
// process at a chosen point and check what the next run finds. Without an observer (always, in the
// programs) the calls cost one atomic load.
//
// The observer runs on the writer's thread, inside the write; it must not call back into the
// writer. Installing one is not synchronised with running writers: tests install it before they
// start a backup.

#include <cstdint>

namespace vardok::archive {

enum class WriteEvent : std::uint8_t {
    archive_file_stored,  // create_archive: one file's data has gone into the stream
    chunks_pending,       // backup_to_repo: a batch of chunk files waits under temporary names
    chunk_named,          // backup_to_repo: one chunk file of a batch has been given its name
    volume_synced,        // backup_to_repo: the volume of the job folder has been flushed
    index_written,        // backup_to_repo: the index file is in place (and durable)
    sidecar_written,      // the sidecar manifest is in place (and durable)
};

using WriteObserver = void (*)(WriteEvent event);

// Installs `observer` (none: nullptr) for every writer of this process.
void set_write_observer(WriteObserver observer);

// Tells the installed observer, if any, that `event` happened.
void note_write_event(WriteEvent event);

}  // namespace vardok::archive
