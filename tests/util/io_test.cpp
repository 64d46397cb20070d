/*
 * Checks the byte reader and writer helpers against in-memory fakes and real files. PieceReader
 * and RecordingWriter sit below the buffered classes and log the size of each request or write, so
 * a test can tell buffered transfers from direct ones. The buffered object owns its fake, and a
 * test that needs the log watches it through a raw pointer or references to its own locals. The
 * file tests work in a temporary directory made per test.
 */
#include "core/util/io.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

namespace vardok::util {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The step of 31 is odd, so the values run through all 256 bytes before repeating (7, 38, 69,
// ...). Data shifted by an offset that is not a multiple of 256 therefore does not compare equal.
Bytes iota_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return b;
}

// Hands out its data in pieces of at most `piece` bytes, records the size of every request, and
// can fail once at a given offset.
class PieceReader final : public Reader {
  public:
    PieceReader(Bytes data, std::size_t piece, std::optional<std::size_t> fail_at = std::nullopt)
        : m_data(std::move(data)), m_piece(piece), m_fail_at(fail_at) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // Logged before the failure check and the clipping, so the list also holds requests that
        // fail, come back short or return 0 at the end.
        requests.push_back(out.size());
        if (m_fail_at && m_pos >= *m_fail_at) {
            // Cleared before failing, so a retry carries on from the same offset.
            m_fail_at.reset();
            return fail("Input/output error (os error 5)");
        }
        std::size_t n = std::min({out.size(), m_piece, m_data.size() - m_pos});
        // A pending failure cuts the read exactly at its offset: with fail_at 3000 and m_pos 1024,
        // at most 1,976 bytes are given and the next request fails. m_pos is below the offset
        // here, so the subtraction cannot wrap.
        if (m_fail_at) {
            n = std::min(n, *m_fail_at - m_pos);
        }
        std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos), n, out.begin());
        m_pos += n;
        return n;
    }
    std::vector<std::size_t> requests;

  private:
    Bytes m_data;
    std::size_t m_piece;
    std::size_t m_pos = 0;
    std::optional<std::size_t> m_fail_at;
};

// Keeps pointers to the caller's locals because the BufferedWriter owns this object; the locals
// must outlive that writer.
class RecordingWriter final : public Writer {
  public:
    explicit RecordingWriter(Bytes& out, std::vector<std::size_t>& writes, int& finishes)
        : m_out(&out), m_writes(&writes), m_finishes(&finishes) {}
    Status write(std::span<const std::uint8_t> data) override {
        m_writes->push_back(data.size());
        m_out->insert(m_out->end(), data.begin(), data.end());
        return ok();
    }
    Status finish() override {
        ++*m_finishes;
        return ok();
    }

  private:
    Bytes* m_out;
    std::vector<std::size_t>* m_writes;
    int* m_finishes;
};

TEST(Io, ReadFullLoopsOverShortReadsAndStopsAtTheEnd) {
    const Bytes data = iota_bytes(1000);
    // At most 7 bytes arrive per call, so 600 needs many reads. The second read_full gets the
    // remaining 400 as a plain short count, not an error, and 0 marks the end.
    PieceReader reader(data, 7);
    Bytes out(600);
    EXPECT_EQ(*read_full(reader, out), 600u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    EXPECT_EQ(*read_full(reader, out), 400u);
    EXPECT_EQ(*read_full(reader, out), 0u);
}

TEST(Io, ReadToEndHonoursItsLimit) {
    const Bytes data = iota_bytes(100'000);
    {
        SpanReader reader(data);
        Bytes out;
        // A limit equal to the size passes; one byte less, below, fails with the limit itself in
        // the message.
        ASSERT_TRUE(read_to_end(reader, out, data.size()).has_value());
        EXPECT_EQ(out, data);
    }
    {
        SpanReader reader(data);
        Bytes out;
        const auto r = read_to_end(reader, out, data.size() - 1);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "the data is larger than 99999 bytes");
    }
}

TEST(Io, BufferedReaderSmallReadsGoThroughTheBuffer) {
    const Bytes data = iota_bytes(10'000);
    auto inner = std::make_unique<PieceReader>(data, 100'000);
    // Ownership moves into the BufferedReader next; raw stays valid while that reader lives.
    PieceReader* raw = inner.get();
    BufferedReader reader(std::move(inner), 4096);
    Bytes got;
    Bytes piece(100);
    while (true) {
        const std::size_t n = *reader.read(piece);
        if (n == 0) {
            break;
        }
        got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, data);
    // 10,000 bytes in 4,096-byte fills, then the end.
    EXPECT_EQ(raw->requests, (std::vector<std::size_t>{4096, 4096, 4096, 4096}));
}

TEST(Io, BufferedReaderLargeReadsBypassTheBuffer) {
    const Bytes data = iota_bytes(20'000);
    auto inner = std::make_unique<PieceReader>(data, 100'000);
    PieceReader* raw = inner.get();
    BufferedReader reader(std::move(inner), 4096);
    Bytes head(10);
    ASSERT_EQ(*reader.read(head), 10u);  // fills the buffer
    Bytes big(5000);
    // The 4,086 buffered bytes, then the rest straight from the reader below.
    ASSERT_EQ(*reader.read(big), 5000u);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 10));
    ASSERT_EQ(*reader.read(big), 5000u);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 5010));
    // The middle request is 914, not 4,096: the rest of the large read bypassed the buffer
    // although it would have fitted in it.
    EXPECT_EQ(raw->requests, (std::vector<std::size_t>{4096, 5000 - 4086, 5000}));
}

TEST(Io, BufferedReaderHandsOutBufferedBytesBeforeAnError) {
    const Bytes data = iota_bytes(5000);
    BufferedReader reader(std::make_unique<PieceReader>(data, 100'000, 3000), 1024);
    Bytes head(10);
    ASSERT_EQ(*reader.read(head), 10u);
    Bytes big(4000);
    const auto first = reader.read(big);  // 1,014 buffered, then the reader below fails at 3,000
    ASSERT_TRUE(first.has_value());
    // 1,014 bytes come from the buffer and 1,976 from below, up to offset 3,000: 2,990 together.
    EXPECT_EQ(*first, 3000u - 10u);
    // PieceReader fails just once, so an error dropped during the first read would show up here as
    // data from offset 3,000 on.
    const auto second = reader.read(big);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Input/output error (os error 5)");
}

TEST(Io, BufferedWriterBuffersFlushesAndBypasses) {
    Bytes out;
    std::vector<std::size_t> writes;
    int finishes = 0;
    BufferedWriter writer(std::make_unique<RecordingWriter>(out, writes, finishes), 1000);
    const Bytes data = iota_bytes(5000);
    auto part = [&](std::size_t from, std::size_t n) { return std::span(data).subspan(from, n); };
    ASSERT_TRUE(writer.write(part(0, 600)).has_value());
    ASSERT_TRUE(writer.write(part(600, 400)).has_value());  // exactly full: still buffered
    EXPECT_TRUE(writes.empty());
    ASSERT_TRUE(writer.write(part(1000, 1)).has_value());  // does not fit: the buffer goes first
    EXPECT_EQ(writes, (std::vector<std::size_t>{1000}));
    ASSERT_TRUE(writer.write(part(1001, 1500)).has_value());  // larger than the buffer: straight through
    // The single buffered byte has to go out before the 1,500, or the output would be out of
    // order.
    EXPECT_EQ(writes, (std::vector<std::size_t>{1000, 1, 1500}));
    ASSERT_TRUE(writer.write(part(2501, 2499)).has_value());
    ASSERT_TRUE(writer.finish().has_value());
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(out, data);
}

class IoFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("vardok-io-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The seed can be the same in two runs, so the directory may already exist with old
        // content.
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // The error_code overload reports instead of throwing, so a failed cleanup does not fail
        // the test.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::filesystem::path m_dir;
};

TEST_F(IoFiles, WriteSyncAndReadBack) {
    const auto path = m_dir / "file";
    // The extra 5 bytes make the size odd, so the data does not end on a block boundary.
    const Bytes data = iota_bytes(3 * 1024 * 1024 + 5);
    {
        auto writer = create_buffered_file_writer(path);
        ASSERT_TRUE(writer.has_value()) << writer.error();
        ASSERT_TRUE((*writer)->write(data).has_value());
        ASSERT_TRUE((*writer)->finish().has_value());
    }
    auto reader = open_buffered_file_reader(path);
    ASSERT_TRUE(reader.has_value()) << reader.error();
    Bytes back;
    ASSERT_TRUE(read_to_end(**reader, back, data.size()).has_value());
    EXPECT_EQ(back, data);

    // Creating again truncates.
    auto again = create_buffered_file_writer(path);
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE((*again)->finish().has_value());
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(IoFiles, OpenFailuresNameThePath) {
    const auto missing = m_dir / "missing";
    const auto r = open_buffered_file_reader(missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), missing.string() + ": No such file or directory (os error 2)");
    const auto w = create_buffered_file_writer(m_dir / "no-folder" / "file");
    // Creating a file makes no parent folders, and the message has the same form as for reading.
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(),
              (m_dir / "no-folder" / "file").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vardok::util
