// The run queue between interface threads and the service loop.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/api/run_queue.hpp"

namespace vardok::api {
namespace {

TEST(RunQueue, FirstInFirstOutFromManySenders) {
    RunQueue queue;
    const RunQueueSender first = queue.sender();
    // A copied sender feeds the same queue, so its entry lands between the two from the first. The
    // repeated "a" is kept, not merged.
    const RunQueueSender second = first;
    EXPECT_TRUE(first.send("a"));
    EXPECT_TRUE(second.send("b"));
    EXPECT_TRUE(first.send("a"));
    EXPECT_EQ(queue.try_receive(), std::optional<std::string>("a"));
    EXPECT_EQ(queue.try_receive(), std::optional<std::string>("b"));
    EXPECT_EQ(queue.try_receive(), std::optional<std::string>("a"));
    EXPECT_EQ(queue.try_receive(), std::nullopt);

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread owns its sender through the capture; 8 threads with 100 sends each give the
        // 800 counted below.
        threads.emplace_back([sender = queue.sender()] {
            for (int i = 0; i < 100; ++i) {
                EXPECT_TRUE(sender.send("x"));
            }
        });
    }
    // Joining first means that an empty result in the count loop is final, not merely early.
    for (auto& thread : threads) {
        thread.join();
    }
    int count = 0;
    while (queue.try_receive()) {
        ++count;
    }
    EXPECT_EQ(count, 800);
}

TEST(RunQueue, SendingFailsOnceTheReceiverIsGone) {
    // A sender made without a queue refuses at once.
    RunQueueSender sender;
    EXPECT_FALSE(sender.send("a"));
    {
        // The sender outlives this scope; sending must then fail even though "a" was never
        // received.
        RunQueue queue;
        sender = queue.sender();
        EXPECT_TRUE(sender.send("a"));
    }
    EXPECT_FALSE(sender.send("b"));
}

}  // namespace
}  // namespace vardok::api
