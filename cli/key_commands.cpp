// keygen: new encryption key files.

#include <filesystem>

#include "cli/commands.hpp"
#include "cli/helpers.hpp"
#include "core/crypto/key_file.hpp"
#include "core/i18n/catalogue.hpp"

namespace vardok::cli {

// The path is used as typed and no settings are read; cli.key_written is printed only after
// create_key_file has passed VARDOK_TRY.
CommandResult keygen(const std::string& path_text) {
    VARDOK_TRY(crypto::create_key_file(std::filesystem::path(path_text)));
    print_line(tf("cli.key_written", {{"path", path_text}}));
    return 0;
}

}  // namespace vardok::cli
