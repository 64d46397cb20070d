#pragma once
// Fixture job folders: backups with their side manifests, written as the job runner leaves them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vardok::test {

// A backup file of `size` bytes named `name` in `folder`, and, unless `files` is negative, its side
// manifest listing `files` files (none listed and files_omitted when `omitted`) with the given
// totals.
void write_backup(const std::filesystem::path& folder, const std::string& name, std::size_t size, int files,
                  std::uint64_t total_bytes, std::uint64_t stored_bytes, bool omitted = false);

// Settings with the fixture jobs, all below `dest`:
//   web     full, zstd, encrypted, schedule "0 2 * * *", keep 5, two remotes, two sources
//   db      dedup, no schedule
//   off     disabled, schedule "0 3 * * *"
//   blank   schedule of three blanks
//   bad     schedule "61 * * * *" (a validation problem)
[[nodiscard]] std::string fixture_settings(const std::filesystem::path& dest);

// web: two encrypted archives (100 and 50 bytes) with manifests, a .partial file, a folder with
// a backup's name; db: two snapshot indexes (30 and 20 bytes), chunk files of 1000 and 24 bytes,
// a link in chunks, repo.json.
void write_fixture_backups(const std::filesystem::path& dest);

}  // namespace vardok::test
