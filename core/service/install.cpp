/*
 * Installs and removes the program as a systemd service. Installing makes the data paths absolute,
 * builds the unit text with each command word quoted, writes it into the unit folder, and has
 * systemctl reload and then enable and start it. Removing goes the other way: stop, disable,
 * delete the file, reload. Each step relies on the one before, so the first failure ends the
 * operation and earlier steps stay done; only a failed stop is ignored.
 */
#include "core/service/install.hpp"

#include <cstdio>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "core/i18n/catalogue.hpp"
#include "core/job/hook.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/program.hpp"

namespace vardok::service {

namespace {

void say(const ServiceSetup& setup, std::string_view line) {
    if (setup.say) {
        setup.say(line);
    }
}

std::string failed(std::string_view error) {
    return tf("cli.service_failed", {{"error", std::string(error)}});
}

// The arguments are passed as a list, one element per word, so they need none of the quoting that
// the unit file does.
Status systemctl(std::vector<std::string> args) {
    platform::ProcessRequest request;
    request.program = "systemctl";
    request.args = std::move(args);
    return job::run_command_checked(std::move(request));
}

void append_hex_byte(std::string& out, unsigned char byte) {
    // Exactly enough for a backslash, "x", two hexadecimal digits and the terminating zero.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02x", byte);
    out += text;
}

}  // namespace

// Makes one word of a unit file's command line, so that spaces, quotes and line breaks in a path
// neither split the word nor end the line. For example, /a b/50% becomes "/a b/50%%", quotes
// included.
std::string systemd_quote(std::string_view word) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < word.size()) {
        const auto byte = static_cast<unsigned char>(word[pos]);
        if (byte >= 0x80) {
            // A well-formed sequence passes whole; each byte of a malformed one is escaped.
            std::size_t end = pos;
            const char32_t c = util::decode_utf8(word, end);
            // The decoder's replacement character can also stand in the text itself, so its three
            // bytes are compared to tell the two cases apart. Only one byte is consumed when
            // malformed, so a valid character after it is still decoded: the bytes FF 41 give \xff
            // followed by A.
            if (c == U'\uFFFD' && word.substr(pos, end - pos) != "\xEF\xBF\xBD") {
                append_hex_byte(out, byte);
                ++pos;
            } else {
                out.append(word.substr(pos, end - pos));
                pos = end;
            }
            continue;
        }
        switch (byte) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            // systemd expands % specifiers and $ variables in command arguments; doubling the sign
            // keeps it literal.
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    append_hex_byte(out, byte);
                } else {
                    out.push_back(static_cast<char>(byte));
                }
        }
        ++pos;
    }
    out += '"';
    return out;
}

std::string systemd_unit_text(const std::filesystem::path& executable, const job::DataPaths& paths) {
    // The global options come before the command word service-run. Every word is quoted on its
    // own, and the spaces that separate them are added afterwards, outside the quotes.
    const std::string words[] = {systemd_quote(executable.native()),   systemd_quote("--config"),
                                 systemd_quote(paths.config.native()), systemd_quote("--state"),
                                 systemd_quote(paths.state.native()),  systemd_quote("service-run")};
    std::string exec = "ExecStart=";
    for (std::size_t i = 0; i < std::size(words); ++i) {
        if (i > 0) {
            exec += ' ';
        }
        exec += words[i];
    }
    return "[Unit]\n"
           "Description=Vardok Backup scheduler\n"
           "Wants=network-online.target\n"
           "After=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "User=root\n" +
           exec +
           "\n"
           "Restart=on-failure\n"
           "RestartSec=60\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Joins by text alone, without looking at the disk, so the path need not exist. "./data/" against
// /srv gives /srv/data, as "." and the empty part after a trailing slash are dropped; ".." is kept
// as it is.
std::filesystem::path absolute_against(const std::filesystem::path& path,
                                       const std::filesystem::path& current_folder) {
    if (path.is_absolute()) {
        return path;
    }
    std::filesystem::path out = current_folder;
    for (const auto& part : path) {
        if (part != "." && !part.empty()) {
            out /= part;
        }
    }
    return out;
}

Status install_service(const job::DataPaths& paths, const ServiceSetup& setup) {
    auto executable =
        setup.executable ? Result<std::filesystem::path>(*setup.executable) : platform::executable_path();
    if (!executable) {
        return fail(executable.error());
    }
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
        return fail(failed(platform::os_error_text(error.value())));
    }
    // systemd starts a system service in the root folder by default, not in the folder of this
    // call, so relative paths must be resolved before they are written into the unit.
    const job::DataPaths absolute{absolute_against(paths.config, current),
                                  absolute_against(paths.state, current)};
    // A missing configuration is only reported; the installation goes on.
    if (!platform::file_info(absolute.config, true)) {
        say(setup, tf("cli.service_no_config", {{"path", absolute.config.string()}}));
    }
    const std::string unit = systemd_unit_text(*executable, absolute);
    const std::filesystem::path unit_path = setup.unit_folder / k_unit_name;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(unit.data()), unit.size());
    if (auto written = util::write_file_atomic(unit_path, bytes); !written) {
        return fail(failed(written.error()));
    }
    // systemd keeps loaded units in memory, so it must reread them before enable --now starts the
    // service from the text just written.
    if (auto reloaded = systemctl({"daemon-reload"}); !reloaded) {
        return fail(failed(reloaded.error()));
    }
    if (auto enabled = systemctl({"enable", "--now", std::string(k_unit_name)}); !enabled) {
        return fail(failed(enabled.error()));
    }
    say(setup, tf("cli.service_systemd", {{"unit", std::string(k_unit_name)}, {"path", unit_path.string()}}));
    return {};
}

Status uninstall_service(const ServiceSetup& setup) {
    // The result is dropped on purpose: a service that cannot be stopped, perhaps because it is
    // not loaded, must not keep the rest from being removed.
    static_cast<void>(systemctl({"stop", std::string(k_unit_name)}));
    // Disabling comes before the file is deleted, because systemctl uses the unit file to find the
    // links it has to remove.
    if (auto disabled = systemctl({"disable", std::string(k_unit_name)}); !disabled) {
        return fail(failed(disabled.error()));
    }
    std::error_code error;
    // A file that is already gone is no error here: remove then returns false and leaves `error`
    // clear.
    std::filesystem::remove(setup.unit_folder / k_unit_name, error);
    if (error) {
        return fail(failed(platform::os_error_text(error.value())));
    }
    if (auto reloaded = systemctl({"daemon-reload"}); !reloaded) {
        return fail(failed(reloaded.error()));
    }
    say(setup, t("cli.service_removed"));
    return {};
}

}  // namespace vardok::service
