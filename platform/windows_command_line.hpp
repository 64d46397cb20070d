#pragma once
// Command lines that this program builds for the children it starts on Windows, where a child
// receives one text and splits it itself. Pure functions, kept here so the Windows process code
// and the tests share them; Linux passes argument arrays and never uses them.
//
// clang-format off
//   argument  := as-is                      ; not empty, holds no blank and no tab
//              | '"' body '"'               ; empty, or holds a blank or a tab
//   body, as-is: every '"' becomes '\"'; the run of '\' right before a '"' (or before the
//                closing '"') is doubled; every other character passes unchanged
//   line      := argument (' ' argument)*   ; the program first, then each argument
//   hook      := '/S /C "' command '"'      ; given to cmd raw: /S strips only the outer marks
// clang-format on
//
// The Microsoft C runtime's command-line parsing (util::split_command_line) gives back exactly the
// arguments that went in.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vardok::platform {

// One argument in the quoted form above.
[[nodiscard]] inline std::string quote_windows_argument(std::string_view arg) {
    const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    out.reserve(arg.size() + 2);
    if (enclose) {
        out.push_back('"');
    }
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            out.append(backslashes + 1, '\\');
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    if (enclose) {
        out.append(backslashes, '\\');
        out.push_back('"');
    }
    return out;
}

// The program and its arguments, each quoted, joined by single blanks.
[[nodiscard]] inline std::string windows_command_line(std::string_view program,
                                                      const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program);
    for (const auto& arg : args) {
        line.push_back(' ');
        line += quote_windows_argument(arg);
    }
    return line;
}

// The raw argument text of cmd for a hook: the command exactly as written inside "/S /C " and one
// pair of quotation marks, with nothing escaped, so that quotes, redirections and pipes of the
// command work as typed.
[[nodiscard]] inline std::string cmd_hook_arguments(std::string_view command) {
    std::string text = "/S /C \"";
    text += command;
    text.push_back('"');
    return text;
}

}  // namespace vardok::platform
