#pragma once
// Example paths that the sample settings file shows: folders where this system typically keeps
// what a server backs up, and a folder for the backups (on Windows C:\inetpub and D:\Data into
// E:\Backup).

#include <span>
#include <string_view>

namespace vardok::platform {

struct ExamplePaths {
    std::span<const std::string_view> sources;  // two folders
    std::string_view destination;
};

// Constant texts that live as long as the program; none of them holds a "'" or a line break.
[[nodiscard]] ExamplePaths example_paths();

}  // namespace vardok::platform
