#pragma once
// The vardok program started in the background (as the system starts service-run), and waiting on
// a file that it writes.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vardok::test {

// vardok started without waiting for it, in `home` as its data home and working folder, English
// and UTC left to the settings, standard output and error into `output`. Killed when still running
// at the end.
class Background {
  public:
    Background(const std::filesystem::path& home, const std::vector<std::string>& args,
               const std::filesystem::path& output);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Sends a termination request and waits; the exit code, or -1 when it was ended by a signal.
    int terminate();

    // The process id while it runs (-1 once it has been waited for).
    [[nodiscard]] pid_t pid() const { return m_pid; }

  private:
    int wait();

    pid_t m_pid = -1;
};

// The whole text of a file, or an empty text when it does not exist (yet).
[[nodiscard]] std::string text_so_far(const std::filesystem::path& file);

// Waits until `found` gives a value for the file's text; none after `limit`.
template <class Find>
auto wait_for(const std::filesystem::path& file, Find found,
              std::chrono::seconds limit = std::chrono::seconds(60)) -> decltype(found(std::string())) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::string text = text_so_far(file);
        if (auto value = found(text)) {
            return value;
        }
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "gave up waiting on " << file << ":\n" << text;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The port of "management API listening: <host>:<port>" in a service log, once it is there.
[[nodiscard]] std::optional<std::string> wait_for_api_port(const std::filesystem::path& log,
                                                           const std::string& host);

}  // namespace vardok::test
