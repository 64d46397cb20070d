#include "platform/host.hpp"

#include <sys/resource.h>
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
    return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

bool lower_process_priority() {
    const bool cpu = setpriority(PRIO_PROCESS, 0, 19) == 0;
    const bool io =
        syscall(SYS_ioprio_set, k_ioprio_who_process, 0, k_ioprio_class_idle << k_ioprio_class_shift) == 0;
    return cpu && io;
}

bool is_superuser() {
    return geteuid() == 0;
}

}  // namespace vardok::platform
