#include "core/util/io.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace vardok::util {

Result<std::size_t> read_full(Reader& reader, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = reader.read(out.subspan(done));
        if (!got) {
            return fail(std::move(got).error());
        }
        if (*got == 0) {
            break;
        }
        done += *got;
    }
    return done;
}

Status read_to_end(Reader& reader, std::vector<std::uint8_t>& out, std::size_t limit) {
    constexpr std::size_t k_step = 64 * 1024;
    const std::size_t start = out.size();
    while (true) {
        const std::size_t taken = out.size() - start;
        // Near the limit one byte more than allowed is asked for: a stream of exactly `limit` bytes
        // passes, a longer one is caught without reading much past the limit.
        const std::size_t room = limit - taken;
        const std::size_t want = room >= k_step ? k_step : room + 1;
        const std::size_t old = out.size();
        out.resize(old + want);
        auto got = reader.read(std::span(out).subspan(old, want));
        if (!got) {
            out.resize(old);
            return fail(std::move(got).error());
        }
        out.resize(old + *got);
        if (*got == 0) {
            return ok();
        }
        if (out.size() - start > limit) {
            return fail(fmt::format("the data is larger than {} bytes", limit));
        }
    }
}

Result<std::size_t> FileReader::read(std::span<std::uint8_t> out) {
    return m_file.read(out);
}

Status FileWriter::named(Status status) const {
    if (status || m_name.empty()) {
        return status;
    }
    return fail(fmt::format("{}: {}", m_name, status.error()));
}

Status FileWriter::write(std::span<const std::uint8_t> data) {
    return named(m_file.write_all(data));
}

Status FileWriter::finish() {
    return named(m_file.sync());
}

BufferedReader::BufferedReader(std::unique_ptr<Reader> inner, std::size_t capacity)
    : m_inner(std::move(inner)), m_buffer(std::max<std::size_t>(capacity, 1)) {}

Result<std::size_t> BufferedReader::read(std::span<std::uint8_t> out) {
    if (out.empty()) {
        return 0;
    }
    if (m_pending_error) {
        std::string error = std::move(*m_pending_error);
        m_pending_error.reset();
        return fail(std::move(error));
    }
    if (out.size() >= m_buffer.size()) {
        // A large read takes what is buffered and reads the rest straight into the caller's memory:
        // after at most one such read, a reader that always asks for large pieces no longer goes
        // through the buffer at all.
        const std::size_t n = m_end - m_pos;
        if (n > 0) {
            std::memcpy(out.data(), m_buffer.data() + m_pos, n);
            m_pos = m_end = 0;
        }
        auto got = m_inner->read(out.subspan(n));
        if (!got) {
            if (n == 0) {
                return got;
            }
            // The bytes already taken are handed out first; the error comes with the next read.
            m_pending_error = std::move(got).error();
            return n;
        }
        return n + *got;
    }
    if (m_pos == m_end) {
        auto got = m_inner->read(m_buffer);
        if (!got) {
            return fail(std::move(got).error());
        }
        m_pos = 0;
        m_end = *got;
        if (m_end == 0) {
            return 0;
        }
    }
    const std::size_t n = std::min(out.size(), m_end - m_pos);
    std::memcpy(out.data(), m_buffer.data() + m_pos, n);
    m_pos += n;
    return n;
}

BufferedWriter::BufferedWriter(std::unique_ptr<Writer> inner, std::size_t capacity)
    : m_inner(std::move(inner)), m_capacity(std::max<std::size_t>(capacity, 1)) {
    m_buffer.reserve(m_capacity);
}

Status BufferedWriter::write(std::span<const std::uint8_t> data) {
    if (m_buffer.size() + data.size() > m_capacity) {
        VARDOK_TRY(flush());
    }
    if (data.size() >= m_capacity) {
        return m_inner->write(data);
    }
    m_buffer.insert(m_buffer.end(), data.begin(), data.end());
    return ok();
}

Status BufferedWriter::flush() {
    if (m_buffer.empty()) {
        return ok();
    }
    auto done = m_inner->write(m_buffer);
    // Like any failed write, a failed flush leaves the stream unusable; the bytes are dropped so
    // that a retry cannot write them twice.
    m_buffer.clear();
    return done;
}

Status BufferedWriter::finish() {
    VARDOK_TRY(flush());
    return m_inner->finish();
}

Result<std::size_t> SpanReader::read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), m_data.size());
    if (n > 0) {
        std::memcpy(out.data(), m_data.data(), n);
        m_data = m_data.subspan(n);
    }
    return n;
}

Status VectorWriter::write(std::span<const std::uint8_t> data) {
    m_out->insert(m_out->end(), data.begin(), data.end());
    return ok();
}

Result<std::unique_ptr<Reader>> open_buffered_file_reader(const std::filesystem::path& path) {
    auto file = platform::File::open_read(path);
    if (!file) {
        return fail(fmt::format("{}: {}", path.string(), file.error()));
    }
    return std::make_unique<BufferedReader>(std::make_unique<FileReader>(std::move(*file)));
}

Result<std::unique_ptr<BufferedWriter>> create_buffered_file_writer(const std::filesystem::path& path) {
    auto file = platform::File::create(path);
    if (!file) {
        return fail(fmt::format("{}: {}", path.string(), file.error()));
    }
    return std::make_unique<BufferedWriter>(std::make_unique<FileWriter>(std::move(*file), path.string()));
}

}  // namespace vardok::util
