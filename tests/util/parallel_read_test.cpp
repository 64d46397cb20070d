// The two pieces that the readers of backups spread their work with: the ordered fan-out, whose
// calling thread must see exactly the one-thread loop, and the read-ahead stage, whose reader must
// see exactly the stream below it, its error included.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/util/io.hpp"
#include "core/util/read_ahead.hpp"
#include "core/util/workers.hpp"

namespace vardok::util {
namespace {

class OrderedParallel : public ::testing::TestWithParam<unsigned> {};

TEST_P(OrderedParallel, ConsumesEveryResultInOrderAndStopsWhereTheLoopWould) {
    const unsigned workers = GetParam();
    for (const std::size_t stop_at : {std::size_t{1000}, std::size_t{0}, std::size_t{517}}) {
        SCOPED_TRACE(stop_at);
        std::atomic<std::size_t> running{0};
        std::atomic<std::size_t> most{0};
        std::vector<std::size_t> seen;
        ordered_parallel<std::uint64_t>(
            1000, workers, 6,
            [&](std::size_t i, unsigned worker) {
                EXPECT_LT(worker, std::max(workers, 1U));
                const std::size_t now = ++running;
                std::size_t before = most.load();
                while (now > before && !most.compare_exchange_weak(before, now)) {
                }
                // Uneven work, so that later items often finish first.
                std::uint64_t value = i;
                for (std::size_t k = 0; k < (i % 7) * 2000; ++k) {
                    value = value * 6364136223846793005ULL + 1442695040888963407ULL;
                }
                --running;
                return value == 0 && i != 0 ? 1 : static_cast<std::uint64_t>(i);
            },
            [&](std::size_t i, std::uint64_t&& value) {
                EXPECT_EQ(value, i);
                seen.push_back(i);
                return i != stop_at;
            });
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < std::min<std::size_t>(stop_at + 1, 1000); ++i) {
            expected.push_back(i);
        }
        EXPECT_EQ(seen, expected);
        EXPECT_LE(most.load(), std::max(workers, 1U));
    }
}

TEST_P(OrderedParallel, NeverHoldsMoreThanTheWindow) {
    const unsigned workers = GetParam();
    std::atomic<std::size_t> produced{0};
    std::size_t consumed = 0;
    ordered_parallel<int>(
        300, workers, 4,
        [&](std::size_t, unsigned) {
            ++produced;
            return 0;
        },
        [&](std::size_t, int&&) {
            // The window, and the item being consumed, which has left it.
            EXPECT_LE(produced.load(), consumed + 1 + 4);
            ++consumed;
            return true;
        });
    EXPECT_EQ(consumed, 300U);
}

INSTANTIATE_TEST_SUITE_P(Workers, OrderedParallel, ::testing::Values(0U, 1U, 2U, 8U));

// A stream of `size` numbered bytes, handed out in pieces of uneven length, that fails with
// `error` after `fail_at` bytes (when set), returning the bytes before it first.
class PieceReader final : public Reader {
  public:
    PieceReader(std::size_t size, std::optional<std::size_t> fail_at, std::atomic<std::size_t>* taken = nullptr)
        : m_size(size), m_fail_at(fail_at), m_taken(taken) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t end = m_fail_at ? std::min(*m_fail_at, m_size) : m_size;
        if (m_at == end && m_fail_at) {
            return fail("broken at " + std::to_string(m_at));
        }
        const std::size_t piece = 1 + (m_at * 7919) % 70'000;
        const std::size_t count = std::min({out.size(), piece, end - m_at});
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = static_cast<std::uint8_t>((m_at + i) * 131 % 251);
        }
        m_at += count;
        if (m_taken != nullptr) {
            *m_taken = m_at;
        }
        return count;
    }

  private:
    std::size_t m_size;
    std::optional<std::size_t> m_fail_at;
    std::atomic<std::size_t>* m_taken;
    std::size_t m_at = 0;
};

// Everything a reader gives with reads of `piece` bytes: the bytes, then "" at the end or the
// error text.
std::pair<std::vector<std::uint8_t>, std::string> drain(Reader& reader, std::size_t piece) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(piece);
    while (true) {
        auto got = reader.read(buffer);
        if (!got) {
            return {bytes, got.error()};
        }
        if (*got == 0) {
            return {bytes, ""};
        }
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

TEST(ReadAheadReader, GivesTheBytesAndTheEndOrErrorOfTheStreamBelow) {
    struct Case {
        std::size_t size;
        std::optional<std::size_t> fail_at;
    };
    for (const Case c : {Case{0, std::nullopt}, Case{1, std::nullopt}, Case{k_read_ahead_block, std::nullopt},
                         Case{9 * k_read_ahead_block + 123, std::nullopt}, Case{100, 0},
                         Case{5 * k_read_ahead_block, 3 * k_read_ahead_block},
                         Case{5 * k_read_ahead_block, 2 * k_read_ahead_block + 77}}) {
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{8192}, std::size_t{3}}) {
            if (piece == 3 && c.size > k_read_ahead_block) {
                continue;
            }
            SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.fail_at.value_or(0)) + " " +
                         std::to_string(piece));
            PieceReader direct(c.size, c.fail_at);
            const auto expected = drain(direct, piece);
            for (const bool thread : {false, true}) {
                ReadAheadReader ahead(std::make_unique<PieceReader>(c.size, c.fail_at), thread);
                const auto got = drain(ahead, piece);
                EXPECT_EQ(got.first.size(), expected.first.size());
                EXPECT_TRUE(got.first == expected.first);
                EXPECT_EQ(got.second, expected.second);
                // After the end or the error nothing more comes.
                std::vector<std::uint8_t> more(16);
                const auto again = ahead.read(more);
                EXPECT_TRUE(again.has_value() && *again == 0);
            }
        }
    }
}

// Like a decoder that fails in the middle of a read and drops what that read had produced: what
// shows before the error depends on the sizes asked for.
class DroppingReader final : public Reader {
  public:
    explicit DroppingReader(std::size_t fail_at) : m_fail_at(fail_at) {}

    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (m_at + out.size() > m_fail_at) {
            return fail("damaged");
        }
        std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(m_at % 256));
        m_at += out.size();
        return out.size();
    }

  private:
    std::size_t m_fail_at;
    std::size_t m_at = 0;
};

TEST(ReadAheadReader, AsksTheSameReadsWithAndWithoutItsThreadWhateverTheReader) {
    const std::size_t fail_at = 3 * k_read_ahead_block + 5000;
    std::optional<std::pair<std::vector<std::uint8_t>, std::string>> first;
    for (const bool thread : {false, true}) {
        for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{8192}, std::size_t{100'000}}) {
            ReadAheadReader ahead(std::make_unique<DroppingReader>(fail_at), thread);
            const auto got = drain(ahead, piece);
            EXPECT_EQ(got.second, "damaged");
            EXPECT_EQ(got.first.size(), 3 * k_read_ahead_block);
            if (!first) {
                first = got;
            }
            EXPECT_TRUE(got == *first);
        }
    }
}

TEST(ReadAheadReader, ReadsABoundedDistanceAheadAndStopsWhenDropped) {
    std::atomic<std::size_t> taken{0};
    {
        ReadAheadReader ahead(std::make_unique<PieceReader>(std::size_t{1} << 30, std::nullopt, &taken), true);
        std::vector<std::uint8_t> buffer(1000);
        ASSERT_TRUE(ahead.read(buffer).has_value());
        // Dropped long before the end of the stream: the thread is joined and reads no further.
    }
    EXPECT_LE(taken.load(), (k_read_ahead_blocks + 2) * k_read_ahead_block);
}

}  // namespace
}  // namespace vardok::util
