#pragma once
// A console back end over a fresh data home (settings file, state folder, server list) in a
// temporary folder, in English and a fixed time zone (UTC+3, no daylight saving), with dialogs
// whose answers a test sets.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/bridge.hpp"
#include "core/util/json_value.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::test {

class FakeDialogs final : public console::FileDialogs {
  public:
    std::optional<std::string> pick_folder() override { return folder; }
    std::optional<std::string> pick_file() override { return file; }
    std::optional<std::string> save_file(std::string_view name) override {
        suggested = std::string(name);
        return saved;
    }

    std::optional<std::string> folder;
    std::optional<std::string> file;
    std::optional<std::string> saved;
    std::string suggested;
};

class ConsoleTest : public ::testing::Test {
  protected:
    ConsoleTest();
    ~ConsoleTest() override;

    // The back end, made on first use (so that a test can change the paths first).
    console::Backend& backend();

    // invoke with the arguments given as JSON text.
    [[nodiscard]] console::Reply call(std::string_view name, std::string_view args = "{}");
    // The compact JSON of a successful reply (fails the test on an error reply).
    [[nodiscard]] std::string call_json(std::string_view name, std::string_view args = "{}");
    // The error text of a failed reply (fails the test on a success).
    [[nodiscard]] std::string call_error(std::string_view name, std::string_view args = "{}");

    void write_settings(std::string_view text) const;

    std::filesystem::path m_root;
    std::filesystem::path m_dest;  // destination folder of the fixture jobs
    console::AppState m_state;
    std::shared_ptr<FakeDialogs> m_dialogs = std::make_shared<FakeDialogs>();

  private:
    ScopedTimeZone m_zone{"<+03>-3"};
    std::unique_ptr<console::Backend> m_backend;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);
[[nodiscard]] util::JsonValue json(std::string_view text);
[[nodiscard]] std::string compact(const util::JsonValue& value);

}  // namespace vardok::test
