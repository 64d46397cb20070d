#pragma once
// Runs a test in a chosen local time zone: sets TZ and reloads the zone, restores both after.

#include <optional>
#include <string>

namespace vardok::test {

class ScopedTimeZone {
  public:
    // `zone` is a TZ value: a zone name ("Europe/Berlin") or a POSIX rule ("CET-1CEST,M3.5.0,M10.5.0/3").
    explicit ScopedTimeZone(const std::string& zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  private:
    std::optional<std::string> m_previous;
};

}  // namespace vardok::test
