#pragma once
// Pieces shared by the tests of the deduplicating backup, restore, verification and garbage
// collection: generated data, source trees, a request with the usual settings, and looks into the
// chunk store.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/snapshot.hpp"
#include "core/repo/dedup_backup.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/util/date_time.hpp"
#include "tests/repo/repo_helpers.hpp"

namespace vardok::repo::test {

// Deterministic bytes that do not compress (SplitMix64).
inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed) {
    std::vector<std::uint8_t> out(size);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        z ^= z >> 31;
        std::memcpy(out.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    return out;
}

inline void set_mtime(const fs::path& path, std::int64_t seconds) {
    const auto system = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system));
}

inline std::int64_t mtime_of(const fs::path& path) {
    const auto system = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
}

// A moment in UTC (the tests run in whatever zone; snapshot names use its local time).
inline util::DateTime at(std::int64_t utc_seconds) {
    return util::local_from_utc(utc_seconds);
}

inline constexpr std::int64_t k_first_run = 1'710'000'000;  // 2024-03-09

// A request backing up `sources` (each read where it is) into `folder` for job "job".
inline RepoBackupRequest request_for(const fs::path& folder, const std::vector<fs::path>& sources,
                                     std::int64_t when = k_first_run) {
    RepoBackupRequest request;
    request.job = "job";
    request.folder = folder;
    for (const fs::path& source : sources) {
        request.sources.push_back(archive::BackupSource{.path = source.string(), .read_path = source});
    }
    request.created = at(when);
    return request;
}

// Runs the backup and fails the test on an error.
inline CreatedSnapshot backup_ok(const RepoBackupRequest& request) {
    auto result = backup_to_repo(request);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    if (!result) {
        return {};
    }
    return std::move(*result);
}

// The index of a snapshot file (plain or with `passphrase`).
inline Index index_of(const fs::path& snapshot, const std::optional<std::string>& passphrase = std::nullopt) {
    auto index = open_index(snapshot, passphrase);
    EXPECT_TRUE(index.has_value()) << (index ? "" : index.error());
    return index ? std::move(*index) : Index{};
}

inline const IndexFile* find_file(const Index& index, std::string_view path) {
    for (const IndexFile& file : index.files) {
        if (file.path == path) {
            return &file;
        }
    }
    return nullptr;
}

// The chunk files of a repository by id, with their lengths.
inline std::map<std::string, std::uintmax_t> chunk_files(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> out;
    std::error_code ec;
    if (!fs::exists(folder / "chunks", ec)) {
        return out;
    }
    for (const auto& sub : fs::directory_iterator(folder / "chunks")) {
        if (!sub.is_directory()) {
            continue;
        }
        for (const auto& file : fs::directory_iterator(sub.path())) {
            out[file.path().filename().string()] = file.file_size();
        }
    }
    return out;
}

// Every file and folder below `root` with what a restore must reproduce: size, mtime, whether it
// is writable by its owner, and the content.
struct TreeItem {
    bool folder = false;
    std::uintmax_t size = 0;
    std::int64_t mtime = 0;
    bool writable = true;
    std::string content;

    friend bool operator==(const TreeItem&, const TreeItem&) = default;
};

inline std::map<std::string, TreeItem> tree_of(const fs::path& root) {
    std::map<std::string, TreeItem> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        TreeItem item;
        if (it->is_symlink()) {
            continue;
        }
        if (it->is_directory()) {
            item.folder = true;
        } else {
            item.size = it->file_size();
            item.mtime = mtime_of(it->path());
            item.writable =
                (fs::status(it->path()).permissions() & fs::perms::owner_write) != fs::perms::none;
            item.content = read_text(it->path());
        }
        out[relative.generic_string()] = std::move(item);
    }
    return out;
}

}  // namespace vardok::repo::test
