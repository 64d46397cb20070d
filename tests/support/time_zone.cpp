/*
 * Swaps the process-wide TZ variable and puts the old state back, reloading the zone after either
 * change.
 */
#include "tests/support/time_zone.hpp"

#include <cstdlib>

#include "platform/time.hpp"

namespace vardok::test {

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
    // An unset TZ leaves m_previous empty, which the destructor tells apart from an empty value.
    if (const char* previous = std::getenv("TZ")) {
        m_previous = previous;
    }
    setenv("TZ", zone.c_str(), 1);
    platform::reload_time_zone();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (m_previous) {
        setenv("TZ", m_previous->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    platform::reload_time_zone();
}

}  // namespace vardok::test
