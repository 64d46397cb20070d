// keygen: new encryption key files.

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/crypto/digest.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/random.hpp"
#include "platform/secret_file.hpp"

namespace vardok::cli {

CommandResult keygen(const std::string& path_text) {
    const std::filesystem::path path(path_text);
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::status(path, error))) {
        return fail(tf("cli.config_exists", {{"path", path_text}}));
    }

    std::array<std::uint8_t, 32> key{};
    if (auto drawn = platform::random_bytes(key); !drawn) {
        return fail(std::move(drawn).error());
    }
    const std::string text = crypto::hex_lower(key) + '\n';

    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::filesystem::create_directories(parent, error);
        if (error) {
            return fail(os_message(error));
        }
    }
    if (auto written = platform::create_secret_file(path, text); !written) {
        return fail(path_error(path, written.error()));
    }
    print_line(tf("cli.key_written", {{"path", path_text}}));
    return 0;
}

}  // namespace vardok::cli
