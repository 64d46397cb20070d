#pragma once
// Paths inside a snapshot. Archives and indexes name their entries by one text form, so that the
// writer, verification and restore agree on every name:
//
//   text       := component ("/" component)*     ; empty for a path without normal components
//   component  := a normal component of the path, invalid UTF-8 replaced by U+FFFD
//
// Not components: a drive or share prefix, the root, "." and "..". The separators are those of the
// platform's paths: "/" everywhere, and also "\" where it is the preferred one (Windows); on Linux
// "\" is an ordinary character of a name.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vardok::archive {

// The text form of the raw bytes of an entry name as an archive stores it: the same text that
// entry_path_text (source_walk.hpp) gives for the path the writer named the entry by
// (/data/./a/../b.txt gives data/a/b.txt).
[[nodiscard]] std::string entry_name_text(std::string_view name);

// The components of an archive entry's name as they are unpacked, views into `name`.
struct EntryComponents {
    std::vector<std::string_view> parts;  // the normal components, in order
    bool has_parent_ref = false;          // a ".." component was present (and is not in `parts`)
};

[[nodiscard]] EntryComponents entry_components(std::string_view name);

}  // namespace vardok::archive
