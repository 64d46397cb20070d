#pragma once
// The archive file's own writer: a 1 MiB buffer whose full contents a worker thread writes into
// the file while the calling thread fills a second one, so that the system's write calls overlap
// the compression and the reading of the sources.
//
// Owned by one create_archive call: the thread starts with the first full buffer and is joined by
// finish() or the destructor, before the call returns. Only the owning thread calls write() and
// finish(). The file receives exactly the bytes written, in their order, as through a
// BufferedWriter over a FileWriter; a write error of the worker (the output path, ": ", the
// system's text) is returned by the next write() or finish(), and the stream is then unusable.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::archive {

class WriteBehindFile final : public util::Writer {
  public:
    explicit WriteBehindFile(std::unique_ptr<util::Writer> file,
                             std::size_t capacity = util::k_io_buffer_size);
    ~WriteBehindFile() override;
    WriteBehindFile(const WriteBehindFile&) = delete;
    WriteBehindFile& operator=(const WriteBehindFile&) = delete;

    [[nodiscard]] Status write(std::span<const std::uint8_t> data) override;

    // Writes out what is buffered, waits for the worker and finishes the file (which makes it
    // durable).
    [[nodiscard]] Status finish() override;

  private:
    // Hands the filled buffer to the worker (once it is done with the one before) and takes the
    // other; an error the worker met is returned.
    [[nodiscard]] Status hand_over();
    // Waits until the worker has written everything handed over; its error, if any.
    [[nodiscard]] Status drain();
    void run();

    std::unique_ptr<util::Writer> m_file;
    std::size_t m_capacity;
    std::vector<std::uint8_t> m_filling;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::uint8_t> m_handed;  // written by the worker while m_busy
    bool m_busy = false;
    bool m_stop = false;
    std::optional<std::string> m_error;
    bool m_no_thread = false;
    std::thread m_thread;
};

}  // namespace vardok::archive
