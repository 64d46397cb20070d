#pragma once
// An environment variable set for the life of the object and put back afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace vardok::test {

class EnvGuard {
  public:
    // Sets `name` to `value`, or removes it for none.
    EnvGuard(std::string name, const std::optional<std::string>& value) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str())) {
            m_old = old;
        }
        set(value);
    }
    ~EnvGuard() { set(m_old); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace vardok::test
