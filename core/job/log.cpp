/*
 * Formats a time-stamped message once and sends the same bytes to standard output and to the log
 * file.
 */
#include "core/job/log.hpp"

#include <system_error>

#include "core/util/time_format.hpp"
#include "platform/output.hpp"

namespace vardok::job {

std::string format_log_line(const util::DateTime& time, std::string_view message) {
    std::string line = util::format_time(time.wall(), "%Y-%m-%d %H:%M:%S");
    line += ' ';
    line += message;
    return line;
}

void log_line(const std::filesystem::path& state_dir, std::string_view message) {
    std::string line = format_log_line(util::local_now(), message);
    line += '\n';
    // Comes before the folder is created, so the line is still shown when that fails.
    platform::write_standard_output(line);
    std::error_code ec;
    std::filesystem::create_directories(state_dir, ec);
    if (ec) {
        return;
    }
    (void)platform::append_to_file(state_dir / "vardok.log", line);
}

}  // namespace vardok::job
