#pragma once
// A fresh folder for one test, removed with everything in it afterwards. Its name holds the test's
// suite and name (when a test is running) and a random part, so that tests running side by side
// never share one.

#include <filesystem>

namespace vardok::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

}  // namespace vardok::test
