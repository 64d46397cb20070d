#include "cli/command.hpp"

#include <system_error>

#include "platform/error.hpp"

namespace vardok::cli {

namespace {

// The first error of a write to standard output; 0 while there has been none.
int g_output_error = 0;

// When the stream failed without the system naming a reason.
constexpr int k_unknown_output_error = static_cast<int>(std::errc::io_error);

void write_line(std::FILE* stream, std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
                         std::fputc('\n', stream) != EOF && std::fflush(stream) == 0;
    if (!written && stream == stdout && g_output_error == 0) {
        g_output_error = platform::last_os_error();
        if (g_output_error == 0) {
            g_output_error = k_unknown_output_error;
        }
    }
}

}  // namespace

void print_line(std::string_view text) {
    write_line(stdout, text);
}

void print_error_line(std::string_view text) {
    write_line(stderr, text);
}

std::optional<std::string> output_failure() {
    // Others may have written through the stream without print_line (the log lines of a run).
    if (std::fflush(stdout) != 0 && g_output_error == 0) {
        g_output_error = platform::last_os_error();
    }
    if (g_output_error == 0 && std::ferror(stdout)) {
        g_output_error = k_unknown_output_error;
    }
    if (g_output_error == 0) {
        return std::nullopt;
    }
    return platform::os_error_text(g_output_error);
}

}  // namespace vardok::cli
