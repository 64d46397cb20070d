#include "platform/temp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/error.hpp"

namespace vardok::platform {

std::filesystem::path temp_folder() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec || folder.empty()) {
        return "/tmp";
    }
    return folder;
}

std::uint64_t process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

Status create_private_folder(const std::filesystem::path& path) {
    // mkdir never follows a link at the last component and fails on anything already there.
    if (::mkdir(path.c_str(), 0700) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

}  // namespace vardok::platform
