#pragma once
// Access rights of the data home: probing whether an entry can be read, and locking folders down
// to the system's administrator account.
//
// Linux form of the rights: owner root (only when the process runs as root: nobody else may give
// files away), folders 0700, everything else 0600. Links found below a folder are never followed
// and never changed, so a link planted inside the data home cannot redirect a change elsewhere;
// the folder itself is taken as named. Walks stop k_max_rights_depth levels below the folder.

#include <filesystem>

#include "core/util/result.hpp"

namespace vardok::platform {

inline constexpr int k_max_rights_depth = 256;

// Links followed: true for a folder that can be listed, or for anything else that can be opened
// for reading (opened without waiting, so a pipe without writer does not block, and closed at
// once); false otherwise, also for a missing path.
[[nodiscard]] bool path_is_accessible(const std::filesystem::path& path);

// Makes root the owner of `folder` and of every entry below it. Does nothing unless the process
// runs as root; failures are skipped.
void take_ownership_tree(const std::filesystem::path& folder);

// Gives `folder` itself owner-only rights (0700). Failure: the system's text.
[[nodiscard]] Status restrict_folder(const std::filesystem::path& folder);

// Gives every entry below `folder` owner-only rights again (folders 0700, others 0600). Failures
// are skipped.
void reset_rights_below(const std::filesystem::path& folder);

// For one entry below `folder` (`entry` is `folder` joined with one or more names): root becomes
// its owner (when the process runs as root) and it gets owner-only rights. No name between
// `folder` and the entry is followed when it is a link. Failures are skipped.
void repair_entry(const std::filesystem::path& folder, const std::filesystem::path& entry);

}  // namespace vardok::platform
