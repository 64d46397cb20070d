// Listen texts: which count as this computer only, and the errors of binding.

#include <gtest/gtest.h>

#include "tests/api/api_support.hpp"

namespace vardok::test {
namespace {

// Checks which listen texts count as loopback only and what starting the server reports on success
// and failure. The first test only classifies texts, while the others bind real ports. An IPv4
// address mapped into IPv6 does not count as loopback, and neither does a text without a port or
// with one above 65535.
TEST(LoopbackListen, EveryResolvedAddressMustBeLoopback) {
    struct Case {
        std::string listen;
        bool loopback;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:7631", true},        {"127.8.9.10:1", true},    {"[::1]:7631", true},
        {"localhost:7631", true},        {"0.0.0.0:7631", false},   {"[::]:7631", false},
        {"[::ffff:127.0.0.1]:1", false}, {"192.0.2.7:7631", false}, {"127.0.0.1", false},
        {"127.0.0.1:99999", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::is_loopback_listen(c.listen), c.loopback) << c.listen;
    }
}

class ListenTest : public ApiServerTest {};

TEST_F(ListenTest, BindErrorsNameTheListenText) {
    ::setenv("VARDOK_LANG", "en", 1);
    const std::uint16_t port = start();
    const std::string taken = "127.0.0.1:" + std::to_string(port);
    // The fixture's server still holds this port, so the second bind must fail. Error 98 is the
    // Linux number for an address in use.
    auto again = api::start_api_server(taken, api::ApiContext{}, std::nullopt);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(),
              "the management API could not listen on " + taken + ": Address already in use (os error 98)");
    auto nonsense = api::start_api_server("nonsense", api::ApiContext{}, std::nullopt);
    ASSERT_FALSE(nonsense.has_value());
    EXPECT_EQ(nonsense.error(), "the management API could not listen on nonsense: invalid socket address");
}

TEST_F(ListenTest, PortZeroGivesTheBoundPort) {
    auto bound = api::start_api_server("127.0.0.1:0", api::ApiContext{}, std::nullopt);
    // The error is read only if the assertion fails, when there is one.
    ASSERT_TRUE(bound.has_value()) << bound.error();
    // Port 0 lets the system choose, so the result must carry the real port.
    EXPECT_NE(bound->port, 0);
    EXPECT_EQ(bound->to_string(), "127.0.0.1:" + std::to_string(bound->port));
}

}  // namespace
}  // namespace vardok::test
