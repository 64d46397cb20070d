#pragma once
// Runs the built vardok program in a fresh data home and captures what it prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace vardok::test {

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;


// Each test gets its own data home (VARDOK_HOME) and an environment that leaves the language to
// English and the time zone to UTC.
class ProgramTest : public ::testing::Test {
  protected:
    [[nodiscard]] const std::filesystem::path& home() const { return m_home.path(); }
    [[nodiscard]] std::filesystem::path config_path() const { return home() / "vardok.toml"; }

    // Runs vardok with `args`; `env` changes the test environment further.
    Outcome run(const std::vector<std::string>& args, const EnvChanges& env = {}) const;

    // Runs any program (a helper tool such as chown or setpriv) with the same environment.
    Outcome run_program(const std::string& program, const std::vector<std::string>& args,
                        const EnvChanges& env = {}) const;

    TempDir m_home;
};

[[nodiscard]] std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// The usage text as the program prints it in English, with its line feed.
[[nodiscard]] std::string english_usage();

}  // namespace vardok::test
