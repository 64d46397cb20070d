#pragma once
// How the sources of a job become the entries of an archive: each source under its top folder, the
// walk with its exclusions, folders, files and links as tar entries, every file read once while it
// is hashed and paced, the differential test against the base snapshot, and the manifest's records
// of files and of items that could not be read.
//
// Linux: files are opened without following a final link and without waiting, and only regular
// files are read, so that an item swapped for a link after the walk listed it is never followed and a
// named pipe never holds up a backup. FIFOs, sockets and device files hold nothing an archive can
// store and are left out without a record. A source that is itself a link to a file backs up that
// file, like a file source. A file whose name is not valid UTF-8 becomes a skipped record.
//
// All of it runs on the calling thread, but for the hashing of large files when the context has a
// HashAhead worker and the opening and reading of files ahead of the walk when it has a ReadAhead;
// the throttle may put the calling thread to sleep between reads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/archive/hash_ahead.hpp"
#include "core/archive/manifest.hpp"
#include "core/archive/source_walk.hpp"
#include "core/archive/tar_writer.hpp"
#include "core/config/config.hpp"
#include "core/crypto/digest.hpp"
#include "core/crypto/throttle.hpp"
#include "core/util/glob.hpp"
#include "core/util/io.hpp"
#include "platform/file.hpp"

namespace vardok::archive {

class ReadAhead;

// Files are read through a buffer of this size and go into the tar stream in pieces of at most
// k_archive_piece bytes, each charged to the throttle.
inline constexpr std::size_t k_archive_read_buffer = 1 << 20;
inline constexpr std::size_t k_archive_piece = 8 * 1024;

// The files of a base snapshot by their entry path. The keys and values point into the base
// manifest, which must outlive the map.
using BaseMap = std::unordered_map<std::string_view, const FileEntry*>;

[[nodiscard]] BaseMap make_base_map(const Manifest& base);

// What all sources of one archive share.
struct ArchiveContext {
    Manifest manifest;  // under construction: sources, files, skipped and the two totals grow
    BaseMap base;       // empty for a full backup
    std::optional<crypto::Throttle> throttle;
    config::ChangeDetection change_detection = config::ChangeDetection::metadata;
    util::GlobSet exclude;  // matched against entry_path_text of paths below a source
    std::optional<std::filesystem::path> job_folder;  // canonical, when the system could give it
    std::vector<std::uint8_t> read_buffer = std::vector<std::uint8_t>(k_archive_read_buffer);
    // When set, files of at least k_archive_read_buffer bytes are hashed on this worker while they
    // are written, reading alternately into read_buffer and ahead_buffer (of the same size).
    HashAhead* hash_ahead = nullptr;
    std::vector<std::uint8_t> ahead_buffer;
    // When set, the files of folder sources that have no base entry are opened on these workers
    // ahead of the walk, and those of at most its limit are read and hashed there whole; the
    // calling thread writes them into the stream in the order of the walk. Never with a throttle.
    ReadAhead* read_ahead = nullptr;
    // When set: called before each read of a file with its path and the bytes read from it so far;
    // an error it returns is taken as that read's error (tests make reads fail with it).
    std::function<Status(const std::filesystem::path&, std::uint64_t)> read_fault;
};

// The reader through which one file's data enters the archive: it delivers exactly `size` bytes
// (the size recorded in the header), hashing and pacing them. A file that ends early is completed
// with zero bytes, one that has more is cut at `size`; both set changed(). The digest describes the
// bytes delivered.
class SizedHashingReader final : public util::Reader {
  public:
    // `input` and `buffer` (the archive's read buffer) are borrowed for the reader's lifetime;
    // `throttle` may be null.
    SizedHashingReader(platform::File& input, std::uint64_t size, crypto::Throttle* throttle,
                       std::span<std::uint8_t> buffer)
        : m_input(&input), m_remaining(size), m_throttle(throttle), m_buffer(buffer) {}
    // The same with the hashing on `ahead`: the file is read alternately into `buffer` and
    // `second` (of the same size), each block hashed there while its pieces are handed out.
    SizedHashingReader(platform::File& input, std::uint64_t size, crypto::Throttle* throttle,
                       std::span<std::uint8_t> buffer, HashAhead& ahead, std::span<std::uint8_t> second)
        : m_input(&input),
          m_remaining(size),
          m_throttle(throttle),
          m_buffer(buffer),
          m_ahead(&ahead),
          m_buffers{buffer, second} {}
    // Waits for the updates still queued on the worker.
    ~SizedHashingReader() override;
    SizedHashingReader(const SizedHashingReader&) = delete;
    SizedHashingReader& operator=(const SizedHashingReader&) = delete;

    // sized_hashing_read: 0 means all `size` bytes were delivered (and the test for further data has
    // run). A read error of the file is returned; a broken pipe counts as the end of the data.
    [[nodiscard]] Result<std::size_t> read(std::span<std::uint8_t> out) override;

    // The same as read() without the copy: the next at most `max` bytes as a view into the read
    // buffer (or into zero bytes), valid until the next call; empty when all `size` bytes were
    // delivered. A file that ended early gives its zero bytes at most k_archive_piece at a time.
    [[nodiscard]] Result<std::span<const std::uint8_t>> next_piece(std::size_t max);

    [[nodiscard]] bool changed() const { return m_changed; }

    // Consulted before each read with the bytes read so far; its error is the read's (for tests).
    void set_read_fault(std::function<Status(std::uint64_t)> fault) { m_fault = std::move(fault); }

    // The lower-case hexadecimal SHA-256 of the bytes delivered; call once, after read() gave 0.
    [[nodiscard]] std::string hex_digest();

  private:
    // Refills the buffer from the file when it is empty; false at the end of the data.
    [[nodiscard]] Result<bool> fill();

    platform::File* m_input;
    std::uint64_t m_remaining;
    crypto::Throttle* m_throttle;
    std::span<std::uint8_t> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    crypto::Sha256 m_digest;
    bool m_exhausted = false;
    bool m_changed = false;
    HashAhead* m_ahead = nullptr;
    std::span<std::uint8_t> m_buffers[2];
    std::uint64_t m_tickets[2] = {0, 0};  // the last update posted over each buffer
    std::size_t m_current = 0;
    std::uint64_t m_last_ticket = 0;
    std::function<Status(std::uint64_t)> m_fault;
    std::uint64_t m_read = 0;
};

[[nodiscard]] inline Result<std::size_t> sized_hashing_read(SizedHashingReader& reader,
                                                            std::span<std::uint8_t> buffer) {
    return reader.read(buffer);
}

// Appends source `index`: its pair [folder, path] to the manifest's sources, then its entries under
// that folder. An error returned ends the archive; items that cannot be read become skipped records.
[[nodiscard]] Status append_source(TarWriter& tar, ArchiveContext& context, std::size_t index,
                                   const BackupSource& source);

// Appends one file read from `file` as the entry `name` (below the top folder, "/" separators), or
// records it as unchanged since the base, or as skipped under `display`. An error returned ends
// the archive: for a file that cannot be read once it is open, display, ": ", the error's text;
// for a stream that cannot be written, the writer's own text (which names the archive file).
// `file` is opened without following a final link.
[[nodiscard]] Status append_file_to_archive(TarWriter& tar, ArchiveContext& context,
                                            const std::filesystem::path& file, std::string_view display,
                                            const std::filesystem::path& name);

}  // namespace vardok::archive
