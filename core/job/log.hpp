#pragma once
// The system's log: each line goes to standard output and is appended to vardok.log in the state
// folder, which the console shows.
//
// clang-format off
//   vardok.log  := line*            UTF-8, only ever appended to; nothing rotates or shortens it
//   line        := time " " message LF
//   time        := "%Y-%m-%d %H:%M:%S" of the local time (no fraction, no offset)
// clang-format on
//
// Each line, text and line feed together, is written with one append, so lines of several threads
// or processes never interleave; no lock orders them.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/util/date_time.hpp"

namespace vardok::job {

// "2025-03-02 09:05:03 <message>": the line without its line feed, at `time` (its wall clock).
[[nodiscard]] std::string format_log_line(const util::DateTime& time, std::string_view message);

// Writes one line at the local time now, to standard output and to <state folder>/vardok.log
// (the folder and the file are created when missing). Never fails: a line that standard output or
// the file cannot take is lost there. Safe from any thread and any process.
void log_line(const std::filesystem::path& state_dir, std::string_view message);

}  // namespace vardok::job
