#pragma once
// Texts of operating-system errors.

#include <string>

namespace vardok::platform {

// The system's text for error number `code`, followed by " (os error N)".
[[nodiscard]] std::string os_error_text(int code);

// os_error_text of the calling thread's last error (errno on Linux).
[[nodiscard]] std::string last_os_error_text();

// The calling thread's last error number.
[[nodiscard]] int last_os_error();

}  // namespace vardok::platform
