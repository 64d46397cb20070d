#pragma once
// Shared pieces of the repository and index tests: a fresh folder per test, whole-file reads and
// writes, and the committed fixture repositories.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/i18n/language.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::repo::test {

namespace fs = std::filesystem;

inline const fs::path k_fixtures = fs::path(VARDOK_SOURCE_DIR) / "tests" / "fixtures" / "repo";
inline const std::string k_fixture_passphrase = "fixture passphrase, not a secret";
inline const std::string k_fixture_snapshot = "job-20240102-030405.snap";

// A fresh folder for one test, removed with everything in it afterwards. Also sets English texts.
class TempDir : public vardok::test::TempDir {
  public:
    TempDir() { i18n::store_language(i18n::Language::en); }
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    const std::string text = read_text(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline void write_bytes(const fs::path& path, std::string_view data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& data) {
    write_bytes(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// A copy of a fixture repository ("plain-repo" or "encrypted-repo") under `into`.
inline fs::path copy_fixture(std::string_view name, const fs::path& into) {
    const fs::path target = into / name;
    fs::copy(k_fixtures / name, target, fs::copy_options::recursive);
    return target;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vardok::repo::test
