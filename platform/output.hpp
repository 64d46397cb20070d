#pragma once
// Writing lines that several processes share: the log file and standard output.

#include <filesystem>
#include <string_view>

#include "core/util/result.hpp"

namespace vardok::platform {

// Appends `data` at the end of the file at `path`, creating the file when missing (mode 0666 less
// the process's umask), with one append write, so that the data of two writers appending at once
// never interleave (a short write, which only a full disk gives, is completed by further writes).
// The descriptor is close-on-exec and closed again before returning.
// Failure: the system's text (os_error_text), without the path.
[[nodiscard]] Status append_to_file(const std::filesystem::path& path, std::string_view data);

// Writes `data` to the process's standard output, unbuffered (with one write call where the system
// takes it whole); any failure, a closed or full pipe included, is ignored.
void write_standard_output(std::string_view data);

// From now on a write to a pipe or socket whose reader has gone fails with an error instead of
// ending the process (SIGPIPE ignored). Called once at program start; child processes started
// later get the default behaviour back.
void ignore_broken_pipe();

}  // namespace vardok::platform
