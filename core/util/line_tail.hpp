#pragma once
// The last lines of a text file that only ever grows at its end (history, log), found from the end
// so that a large file costs what is shown, not what it holds.
//
// clang-format off
//   text  := line (LF line)*     ; a CR right before LF belongs to the line end and is dropped
//                                ; a LF at the very end of the text yields no further, empty line
//                                ; an empty file holds no line
// clang-format on
//
// The file's size is taken once when it is opened; bytes appended later are not read, so a line
// being written at that moment may be seen half-written (as the last line). Thread-safe: each
// call opens, reads and closes its own handle.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/util/result.hpp"

namespace vardok::util {

// What read_lines_backwards found.
struct TailScan {
    bool reached_start = false;  // every line of the file was offered (none was cut by the limit)
    bool stopped = false;        // `take` asked to stop
};

// Offers the file's lines to `take` from the last to the first; `take` returns false to stop.
// Reads at most `max_bytes` bytes from the end: the line that this limit cuts is not offered,
// nor any line above it. Failure: the system's text of opening or reading the file.
[[nodiscard]] Result<TailScan> read_lines_backwards(const std::filesystem::path& path, std::size_t max_bytes,
                                                    const std::function<bool(std::string_view line)>& take);

}  // namespace vardok::util
