/*
 * Answers questions about the machine and its volumes and lowers the priority of the running
 * process. The functions share no state, and a failed query gives an empty result or false,
 * without an error text.
 */
#include "platform/host.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vardok::platform {

namespace {

// From linux/ioprio.h, which glibc does not wrap.
constexpr int k_ioprio_who_process = 1;
constexpr int k_ioprio_class_idle = 3;
constexpr int k_ioprio_class_shift = 13;

}  // namespace

std::optional<std::uint64_t> volume_free_bytes(const std::filesystem::path& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // f_bavail leaves out blocks reserved for root and is counted in units of f_frsize: 1000
    // blocks of 4096 bytes give 4096000. Both are widened before multiplying.
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool shadow_copies_supported() {
    return false;
}

std::optional<std::filesystem::path> mount_point(const std::filesystem::path& path) {
    std::error_code error;
    auto current = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    if (error) {
        return std::nullopt;
    }
    // A trailing slash leaves an empty last component; this step turns "/a/b/" into "/a/b".
    if (current.has_relative_path() && current.filename().empty()) {
        current = current.parent_path();
    }
    struct stat info {};
    // The path need not exist: the nearest ancestor that can be examined stands in for it.
    while (::stat(current.c_str(), &info) != 0) {
        if (!current.has_relative_path()) {
            return std::nullopt;
        }
        current = current.parent_path();
    }
    // Climbs while the parent is on the same device. With a volume mounted at /mnt/x, /mnt/x/a
    // climbs to /mnt/x and stops, since /mnt has another st_dev.
    while (current.has_relative_path()) {
        const auto parent = current.parent_path();
        struct stat parent_info {};
        if (::stat(parent.c_str(), &parent_info) != 0 || parent_info.st_dev != info.st_dev) {
            return current;
        }
        current = parent;
    }
    return current;
}

bool lower_process_priority() {
    // 19 is the weakest CPU priority. The disk priority is tried even if this fails.
    const bool cpu = setpriority(PRIO_PROCESS, 0, 19) == 0;
    const bool io =
        syscall(SYS_ioprio_set, k_ioprio_who_process, 0, k_ioprio_class_idle << k_ioprio_class_shift) == 0;
    return cpu && io;
}

bool is_superuser() {
    return geteuid() == 0;
}

}  // namespace vardok::platform
