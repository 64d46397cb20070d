#pragma once
// Helpers of the run-record tests: child processes started by fork, and the language of the
// catalogue for one test.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/i18n/language.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::test::records {

// Runs `body` (returning an exit code) in a forked child, which ends with _exit so that nothing of
// the test program's own shutdown runs there. Returns the child's id.
template <class F>
pid_t start_child(F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int code = 100;
        try {
            code = std::forward<F>(body)();
        } catch (...) {
            code = 101;
        }
        ::_exit(code);
    }
    return pid;
}

// The child's exit code; -1 when it was ended by a signal or cannot be waited for.
inline int wait_child(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

template <class F>
int run_in_child(F&& body) {
    return wait_child(start_child(std::forward<F>(body)));
}

// Sets the catalogue language for one scope and puts the previous one back after it.
class ScopedLanguage {
  public:
    explicit ScopedLanguage(i18n::Language language) : m_previous(i18n::current_language()) {
        i18n::store_language(language);
    }
    ~ScopedLanguage() { i18n::store_language(m_previous); }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

  private:
    i18n::Language m_previous;
};

}  // namespace vardok::test::records
