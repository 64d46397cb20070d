#pragma once
// A management interface started in this test process on a free loopback port (or on the wildcard
// address with TLS), over settings written to a fresh folder, and raw exchanges with it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/api/server.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::test {

inline constexpr std::string_view k_token = "0123456789abcdef0123456789abcdef-test-token";


// Settings with the jobs "web" (full, scheduled) and "db" (dedup, no schedule).
[[nodiscard]] std::string settings_text(const std::filesystem::path& destination);

void write_text(const std::filesystem::path& path, std::string_view text);
[[nodiscard]] std::string read_text(const std::filesystem::path& path);

class ApiServerTest : public ::testing::Test {
  public:
    // Reply bytes of `code` with the compact JSON `body`.
    [[nodiscard]] static std::string reply(int code, std::string_view reason, std::string_view body);

  protected:
    void SetUp() override;

    // Starts the interface on `listen` (TLS when `tls`), with `limits`. Returns the bound port.
    std::uint16_t start(std::string_view listen = "127.0.0.1:0", bool tls = false,
                        api::ApiLimits limits = {});

    // Sends `bytes` (then half-closes when `close_write`) and reads everything until the server
    // closes the connection.
    [[nodiscard]] std::string exchange(std::string_view bytes, bool close_write = true,
                                       std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

    // A request with the right token.
    [[nodiscard]] std::string get(std::string_view method, std::string_view target) const;

    TempDir m_dir;
    std::filesystem::path m_config;
    std::filesystem::path m_state;
    std::uint16_t m_port = 0;
    std::optional<api::RunQueue> m_queue;
    std::optional<api::ApiTls> m_tls;
    std::string m_token{k_token};
};

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with `args` and `input` on its standard input.
[[nodiscard]] ProgramRun run_tool(
    const std::string& program, const std::vector<std::string>& args, const std::string& input = {},
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});

}  // namespace vardok::test
