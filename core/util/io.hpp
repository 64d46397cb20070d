#pragma once
// Byte streams: the small reader and writer interfaces that stack into the chains of the backup
// formats (file, buffer, encryption, compression, tar), and the plain building blocks.
//
// A chain is built bottom-up, each stage owning the stage below it through a unique_ptr, so that
// dropping the top closes everything. Stages are not synchronised: one thread uses a chain at a time.
//
// Errors are texts ready to show (Result). A stage passes the errors of the stage below unchanged.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/util/result.hpp"
#include "platform/file.hpp"

namespace vardok::util {

// A source of bytes.
class Reader {
  public:
    virtual ~Reader() = default;

    // Reads up to out.size() bytes into `out` and returns how many were read. 0 means end of data
    // (or an empty `out`); a count below out.size() says nothing about the end. After an error the
    // reader is in an unspecified state and is not read again.
    [[nodiscard]] virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// A destination of bytes.
class Writer {
  public:
    virtual ~Writer() = default;

    // Takes all of `data` (write-all semantics; a stage may hold bytes back until later writes or
    // finish()).
    [[nodiscard]] virtual Status write(std::span<const std::uint8_t> data) = 0;

    // Ends the stream: writes whatever this stage still holds and its closing bytes (a compressor's
    // end of frame, the container's last chunk), then finishes the stage below. Called exactly once,
    // after the last write; a stage that was never finished leaves an incomplete stream behind
    // (which is what must happen when an operation fails halfway).
    [[nodiscard]] virtual Status finish() = 0;
};

// Reads until `out` is full or the reader reports end of data. The count is below out.size() only
// at end of data.
[[nodiscard]] Result<std::size_t> read_full(Reader& reader, std::span<std::uint8_t> out);

// Reads everything up to the end of data, appending to `out`. Stops with an error when more than
// `limit` bytes would be appended.
[[nodiscard]] Status read_to_end(Reader& reader, std::vector<std::uint8_t>& out, std::size_t limit);

// Reader over an open file.
class FileReader final : public Reader {
  public:
    explicit FileReader(platform::File file) : m_file(std::move(file)) {}
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

  private:
    platform::File m_file;
};

// Writer into an open file. finish() writes the file's data through to stable storage.
// With a `name`, every error of a write or of the flush is "<name>: <system error>", so that a
// full or failing destination is reported with the file being written.
class FileWriter final : public Writer {
  public:
    explicit FileWriter(platform::File file, std::string name = {})
        : m_file(std::move(file)), m_name(std::move(name)) {}
    [[nodiscard]] Status write(std::span<const std::uint8_t> data) override;
    [[nodiscard]] Status finish() override;

  private:
    [[nodiscard]] Status named(Status status) const;

    platform::File m_file;
    std::string m_name;
};

inline constexpr std::size_t k_io_buffer_size = 1 << 20;

// Reader with a read-ahead buffer, meant for files. A read of at least the buffer's size takes what
// is buffered and reads the rest straight from the reader below, so large reads are not copied
// twice (it may wait for more data from the reader below while holding some: fine for files).
class BufferedReader final : public Reader {
  public:
    explicit BufferedReader(std::unique_ptr<Reader> inner, std::size_t capacity = k_io_buffer_size);
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

  private:
    std::unique_ptr<Reader> m_inner;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::optional<std::string> m_pending_error;
};

// Writer with a write-behind buffer. Data that does not fit beside what is buffered makes the buffer
// go out first; data at least as large as the buffer goes straight to the writer below.
// finish() writes out the buffer and then finishes the writer below.
class BufferedWriter final : public Writer {
  public:
    explicit BufferedWriter(std::unique_ptr<Writer> inner, std::size_t capacity = k_io_buffer_size);
    [[nodiscard]] Status write(std::span<const std::uint8_t> data) override;
    [[nodiscard]] Status finish() override;

    // Writes out the buffered bytes without finishing the writer below.
    [[nodiscard]] Status flush();

  private:
    std::unique_ptr<Writer> m_inner;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_capacity;
};

// Reader over bytes in memory; the bytes must outlive the reader.
class SpanReader final : public Reader {
  public:
    explicit SpanReader(std::span<const std::uint8_t> data) : m_data(data) {}
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

  private:
    std::span<const std::uint8_t> m_data;
};

// Writer that appends to a byte vector owned by the caller, which must outlive the writer.
class VectorWriter final : public Writer {
  public:
    explicit VectorWriter(std::vector<std::uint8_t>& out) : m_out(&out) {}
    [[nodiscard]] Status write(std::span<const std::uint8_t> data) override;
    [[nodiscard]] Status finish() override { return ok(); }

  private:
    std::vector<std::uint8_t>* m_out;
};

// Opens `path` as a buffered reader (1 MiB). Failure: the path, ": ", the system's text.
[[nodiscard]] Result<std::unique_ptr<Reader>> open_buffered_file_reader(const std::filesystem::path& path);

// Creates or truncates `path` as a buffered writer (1 MiB) whose finish() makes the data durable.
// Failure, of the creation and of every later write or flush: the path, ": ", the system's text.
[[nodiscard]] Result<std::unique_ptr<BufferedWriter>> create_buffered_file_writer(
    const std::filesystem::path& path);

}  // namespace vardok::util
