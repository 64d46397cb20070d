#pragma once
// A stage of a reader chain that reads the stream below it in blocks of k_read_ahead_block bytes,
// each filled whole (read after read) unless the stream ends or fails first; with `thread`, on a
// thread of its own ahead of its reader, so that decompression and decryption of an archive
// overlap with whatever the calling thread does with the bytes (hashing, writing files).
//
// The stream below is asked for exactly the same reads whether a thread runs it or the reader's own
// thread does, and whatever sizes the reader asks for: so the bytes, and the place and text of an
// error, are the same either way. (That is why the one-thread readers of archives use this stage
// too: a decoder that fails in the middle of a read drops what that read had decoded, so where its
// error shows depends on the sizes of the reads.) The reader sees the bytes in order, then the end
// or the error with its text unchanged, and nothing after that.
//
// The thread reads at most k_read_ahead_blocks blocks beyond what has been taken (about 4 MiB),
// stops at the end or the first error, and is joined when the reader is dropped; an error beyond
// what the reader takes is never shown. When no thread can be started, the reader's thread does the
// reading. The stream below is used only by the thread from construction until it is joined; the
// reader itself belongs to one thread at a time, like every stage.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/util/io.hpp"
#include "core/util/result.hpp"

namespace vardok::util {

inline constexpr std::size_t k_read_ahead_block = std::size_t{256} << 10;
inline constexpr std::size_t k_read_ahead_blocks = 16;

class ReadAheadReader final : public Reader {
  public:
    ReadAheadReader(std::unique_ptr<Reader> inner, bool thread);
    ~ReadAheadReader() override;
    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;

    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

  private:
    // A block read from the stream below; an empty one with `end` or `error` closes the stream.
    struct Block {
        std::vector<std::uint8_t> data;
        bool end = false;
        std::optional<std::string> error;
    };

    void run();
    // Reads the next block from the stream below into `buffer`; appends it (when not empty) and,
    // after the last one, the closing block to `out`. True when the stream is closed.
    bool fill(std::vector<std::uint8_t> buffer, std::deque<Block>& out);

    std::unique_ptr<Reader> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_filled;  // the reader waits here for a block
    std::condition_variable m_freed;   // the thread waits here for room
    std::deque<Block> m_ready;         // under m_mutex when threaded
    std::vector<std::vector<std::uint8_t>> m_spare;  // under m_mutex: buffers to reuse
    bool m_stop = false;                             // under m_mutex
    std::thread m_thread;
    bool m_threaded = false;
    // The reader's own: the block being taken apart.
    Block m_current;
    std::size_t m_offset = 0;
    bool m_closed = false;  // the end or an error was handed out
};

}  // namespace vardok::util
