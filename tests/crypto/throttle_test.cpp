#include "core/crypto/throttle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vardok::crypto {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(Throttle, LimitsThatGiveNoLimiter) {
    const std::vector<std::optional<double>> none = {std::nullopt,
                                                     0.0,
                                                     -1.0,
                                                     -0.0,
                                                     std::numeric_limits<double>::quiet_NaN(),
                                                     -std::numeric_limits<double>::infinity()};
    for (const auto& limit : none) {
        EXPECT_FALSE(throttle_new(limit).has_value()) << (limit ? *limit : -999.0);
    }
}

TEST(Throttle, RateIsDecimalMegabytesWithAFloorOfOneByte) {
    struct Case {
        double limit;
        double rate;
    };
    const std::vector<Case> cases = {
        {0.5, 500'000.0}, {1.0, 1'000'000.0}, {0.0000001, 1.0}, {25.0, 25'000'000.0}};
    for (const auto& c : cases) {
        const auto throttle = throttle_new(c.limit);
        ASSERT_TRUE(throttle.has_value()) << c.limit;
        EXPECT_DOUBLE_EQ(throttle->rate, c.rate) << c.limit;
        EXPECT_EQ(throttle->total, 0u);
    }
}

TEST(Throttle, DelayKeepsTheAverageSinceStart) {
    auto throttle = *throttle_new(1.0);
    const auto t0 = throttle.start;
    // Ten megabytes right away must take ten seconds.
    EXPECT_EQ(throttle_delay(throttle, 10'000'000, t0), seconds(10));
    // Charged again right after that sleep, nothing is owed.
    EXPECT_EQ(throttle_delay(throttle, 0, t0 + seconds(10)), nanoseconds(0));
    // Half a megabyte more, a quarter second later: on the line at 10.5 s, so 0.25 s to wait.
    EXPECT_EQ(throttle_delay(throttle, 500'000, t0 + milliseconds(10'250)), milliseconds(250));
    EXPECT_EQ(throttle.total, 10'500'000u);
}

TEST(Throttle, StreamBehindTheLineCatchesUpWithoutSleeping) {
    auto throttle = *throttle_new(1.0);
    const auto t0 = throttle.start;
    // A pause of 100 s (a slow disk, a pause between files): the next 100 MB run unpaced.
    EXPECT_EQ(throttle_delay(throttle, 60'000'000, t0 + seconds(100)), nanoseconds(0));
    EXPECT_EQ(throttle_delay(throttle, 40'000'000, t0 + seconds(100)), nanoseconds(0));
    // Back on the line: every further byte is paced again.
    EXPECT_EQ(throttle_delay(throttle, 1'000'000, t0 + seconds(100)), seconds(1));
}

TEST(Throttle, ClockBeforeStartCountsAsNoTimeElapsed) {
    auto throttle = *throttle_new(2.0);
    EXPECT_EQ(throttle_delay(throttle, 1'000'000, throttle.start - seconds(5)), milliseconds(500));
}

TEST(Throttle, InfiniteLimitNeverWaits) {
    auto throttle = *throttle_new(std::numeric_limits<double>::infinity());
    EXPECT_EQ(throttle_delay(throttle, 1'000'000'000, throttle.start), nanoseconds(0));
}

TEST(Throttle, ChargeSleepsTheCallingThread) {
    auto throttle = *throttle_new(1.0);
    const auto before = MonotonicClock::now();
    throttle_charge(throttle, 50'000);  // 50 ms at 1 MB/s
    EXPECT_GE(MonotonicClock::now() - before, milliseconds(45));
}

// A reader that hands out a fixed script of results.
class ScriptedReader final : public util::Reader {
  public:
    explicit ScriptedReader(std::vector<Result<std::size_t>> script) : m_script(std::move(script)) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (m_next == m_script.size()) {
            return 0;
        }
        auto r = m_script[m_next++];
        if (r && *r > out.size()) {
            return out.size();
        }
        return r;
    }

  private:
    std::vector<Result<std::size_t>> m_script;
    std::size_t m_next = 0;
};

TEST(Throttle, ThrottledReadChargesCountsAndPassesErrors) {
    // A huge rate: the charges are counted but never sleep.
    auto throttle = throttle_new(1e9);
    std::vector<Result<std::size_t>> script = {
        Result<std::size_t>(100), fail("Input/output error (os error 5)"), Result<std::size_t>(0)};
    ThrottledReader reader(std::make_unique<ScriptedReader>(script), throttle);
    std::vector<std::uint8_t> buffer(4096);
    auto first = throttled_read(reader, buffer);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 100u);
    auto second = throttled_read(reader, buffer);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), "Input/output error (os error 5)");
    EXPECT_EQ(reader.throttle()->total, 100u);  // an error charges nothing
    auto third = throttled_read(reader, buffer);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, 0u);

    // Without a limiter the reader just reads.
    ThrottledReader plain(std::make_unique<ScriptedReader>(script), std::nullopt);
    EXPECT_EQ(*plain.read(buffer), 100u);
}

}  // namespace
}  // namespace vardok::crypto
