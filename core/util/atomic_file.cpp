/*
 * Replaces a whole file by filling a sibling temporary and renaming it over the target. The public
 * function makes the parent folders, hands the writing and renaming to a helper, and cleans up
 * when the helper fails. The folder flush comes last because it is the rename that it makes
 * durable.
 */
#include "core/util/atomic_file.hpp"

#include <system_error>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace vardok::util {

namespace fs = std::filesystem;

fs::path atomic_temp_path(const fs::path& target) {
    fs::path temp = target;
    temp.replace_extension("tmp");
    return temp;
}

namespace {

// Writes the temporary and moves it over the target; `created` tells whether a temporary now
// exists that this call made (and must remove on failure).
Status write_and_replace(const fs::path& temp, const fs::path& target, std::span<const std::uint8_t> data,
                         bool owner_only, bool& created) {
    {
        // The inner block ends the file object's life before the rename below, so the rename does
        // not run while this object still exists.
        auto file = platform::File::create(temp);
        if (!file) {
            return fail(std::move(file).error());
        }
        created = true;
        if (owner_only) {
            VARDOK_TRY(file->restrict_to_owner());
        }
        VARDOK_TRY(file->write_all(data));
        VARDOK_TRY(file->sync());
    }
    return platform::rename_file(temp, target);
}

}  // namespace

Status write_file_atomic(const fs::path& target, std::span<const std::uint8_t> data, bool owner_only) {
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return fail(platform::os_error_text(ec.value()));
        }
    }
    const fs::path temp = atomic_temp_path(target);
    bool created = false;
    if (auto written = write_and_replace(temp, target, data, owner_only, created); !written) {
        // When the temporary could not be created the flag is still false, and whatever stands
        // under that name is left alone.
        if (created) {
            std::error_code ignored;
            fs::remove(temp, ignored);
        }
        return written;
    }
    return platform::sync_folder(parent);
}

}  // namespace vardok::util
