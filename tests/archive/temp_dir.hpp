/*
 * Gives one test its own folder for the lifetime of a TempDir object: the constructor builds a
 * unique path and creates it, the destructor deletes it.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vardok::test {

class TempDir {
  public:
    TempDir() {
        // Null outside a running test, so build a TempDir in a test body or as a fixture member.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (char& c : name) {
            // A parameterized test name such as "Reads/0" would otherwise add a folder level.
            if (c == '/') {
                c = '_';
            }
        }
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 (std::string("vardok-archive-") + name + "-" + std::to_string(random()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // With an error code a failed removal is reported, not thrown out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace vardok::test
