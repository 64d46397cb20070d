/*
 * Loads the settings by reading at most one byte past the size limit, enough to notice an
 * oversized file, and parses the default text when the read is unusable.
 */
#include "console/settings.hpp"

#include "core/config/sample.hpp"
#include "core/util/unicode.hpp"
#include "platform/read_file.hpp"

namespace vardok::console {

Result<config::Config> load_console_config(const std::filesystem::path& config_path) {
    auto text = platform::read_file_start(config_path, config::k_max_config_size + 1);
    if (!text || text->size() > config::k_max_config_size || !util::is_valid_utf8(*text)) {
        return config::parse_config(config::DEFAULT_CONFIG_TEXT);
    }
    return config::parse_config(*text);
}

}  // namespace vardok::console
