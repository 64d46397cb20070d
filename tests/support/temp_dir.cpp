/*
 * Builds a test's folder path from the running test's name plus random digits, creates it, and
 * deletes that same stored path on destruction.
 */
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <system_error>

namespace vardok::test {

TempDir::TempDir() {
    std::string name = "vardok-test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info(); info != nullptr) {
        name.append("-").append(info->test_suite_name()).append("-").append(info->name());
    }
    // Parameterised tests have slashes in their names, which would split the name into nested
    // folders.
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    std::random_device random;
    m_path = std::filesystem::temp_directory_path() /
             (name + "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload does not throw when removal fails.
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace vardok::test
