#include "platform/access.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/host.hpp"

namespace vardok::platform {

namespace {

constexpr mode_t k_folder_mode = 0700;
constexpr mode_t k_file_mode = 0600;

// Closes a descriptor when it leaves scope.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

  private:
    int m_fd;
};

int open_folder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int open_child_folder(int parent, const char* name) {
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder, without "." and "..". The listing is read whole before anything
// is changed, so a walk keeps only one descriptor open per level.
std::vector<std::string> entry_names(int folder) {
    std::vector<std::string> names;
    const int copy = ::dup(folder);
    if (copy < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Sets the mode of an entry that is not a link. The entry is never reached through a link: the
// kernel refuses the change for a link, and the name is looked up in `parent` only.
void set_mode_no_follow(int parent, const char* name, mode_t mode) {
    if (::fchmodat(parent, name, mode, AT_SYMLINK_NOFOLLOW) == 0) {
        return;
    }
    if (errno == EOPNOTSUPP) {
        return;  // a link: never changed
    }
    // Without /proc the library cannot change a mode without following; an open descriptor of a
    // folder or regular file that refuses links does the same. Other kinds (devices, pipes) are
    // not opened, since opening some of them acts on the device.
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        return;
    }
    const Fd fd(::openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid()) {
        (void)::fchmod(fd.get(), mode);
    }
}

void own_entry(int parent, const char* name) {
    (void)::fchownat(parent, name, 0, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW);
}

void own_below(int folder, int depth) {
    if (depth >= k_max_rights_depth) {
        return;
    }
    for (const auto& name : entry_names(folder)) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) {
            continue;
        }
        own_entry(folder, name.c_str());
        if (S_ISDIR(info.st_mode)) {
            const Fd child(open_child_folder(folder, name.c_str()));
            if (child.valid()) {
                own_below(child.get(), depth + 1);
            }
        }
    }
}

void reset_below(int folder, int depth) {
    if (depth >= k_max_rights_depth) {
        return;
    }
    for (const auto& name : entry_names(folder)) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            // The folder first: a folder its owner had closed can be entered after the change.
            set_mode_no_follow(folder, name.c_str(), k_folder_mode);
            const Fd child(open_child_folder(folder, name.c_str()));
            if (child.valid()) {
                reset_below(child.get(), depth + 1);
            }
        } else {
            set_mode_no_follow(folder, name.c_str(), k_file_mode);
        }
    }
}

}  // namespace

bool path_is_accessible(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            return false;
        }
        ::closedir(dir);
        return true;
    }
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    return fd.valid();
}

void take_ownership_tree(const std::filesystem::path& folder) {
    if (!is_superuser()) {
        return;
    }
    const Fd fd(open_folder(folder));
    if (!fd.valid()) {
        (void)::chown(folder.c_str(), 0, static_cast<gid_t>(-1));
        return;
    }
    (void)::fchown(fd.get(), 0, static_cast<gid_t>(-1));
    own_below(fd.get(), 0);
}

Status restrict_folder(const std::filesystem::path& folder) {
    if (::chmod(folder.c_str(), k_folder_mode) != 0) {
        return fail(last_os_error_text());
    }
    return ok();
}

void reset_rights_below(const std::filesystem::path& folder) {
    const Fd fd(open_folder(folder));
    if (fd.valid()) {
        reset_below(fd.get(), 0);
    }
}

void repair_entry(const std::filesystem::path& folder, const std::filesystem::path& entry) {
    const auto relative = entry.lexically_relative(folder);
    std::vector<std::string> names;
    for (const auto& part : relative) {
        const auto text = part.string();
        if (text.empty() || text == "." || text == "..") {
            return;
        }
        names.push_back(text);
    }
    if (names.empty() || static_cast<int>(names.size()) > k_max_rights_depth) {
        return;
    }
    int current = open_folder(folder);
    if (current < 0) {
        return;
    }
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const int next = open_child_folder(current, names[i].c_str());
        ::close(current);
        if (next < 0) {
            return;
        }
        current = next;
    }
    const Fd parent(current);
    const char* name = names.back().c_str();
    struct stat info {};
    if (::fstatat(parent.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) {
        return;
    }
    if (is_superuser()) {
        own_entry(parent.get(), name);
    }
    set_mode_no_follow(parent.get(), name, S_ISDIR(info.st_mode) ? k_folder_mode : k_file_mode);
}

}  // namespace vardok::platform
