#pragma once
// Installing the background service so that the system starts `service-run` at boot, and removing
// it again. The command line's `service` command and the console call these same functions.
//
// On Linux the service is a systemd unit run as root:
// clang-format off
//   <unit folder>/vardok.service   (unit folder: /etc/systemd/system)
//     [Unit]
//     Description=Vardok Backup scheduler
//     Wants=network-online.target
//     After=network-online.target
//
//     [Service]
//     Type=simple
//     User=root
//     ExecStart=<word> <word> <word> <word> <word> <word>
//     Restart=on-failure
//     RestartSec=60
//
//     [Install]
//     WantedBy=multi-user.target
//
//   words       the executable, "--config", the settings path, "--state", the state folder,
//               "service-run"; both paths made absolute (the service starts in another folder)
//   word        '"' ... '"' by systemd's quoting: '\' -> "\\", '"' -> "\"", LF -> "\n",
//               TAB -> "\t", other control bytes and bytes of malformed UTF-8 -> "\xNN",
//               '%' -> "%%" (specifiers), '$' -> "$$" (variable expansion); all else as it is
//
//   install     unit written (durable replacement); systemctl daemon-reload;
//               systemctl enable --now vardok.service; cli.service_systemd
//   uninstall   systemctl stop vardok.service (its result ignored); systemctl disable
//               vardok.service; the unit file removed (already gone is fine); systemctl
//               daemon-reload; cli.service_removed
// clang-format on
//
// systemctl is started by its name (looked up in PATH) with its output captured; a failure is
// cli.service_failed with the rule of run_command_checked. Call from one thread at a time.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/job/host.hpp"
#include "core/util/result.hpp"

namespace vardok::service {

inline constexpr std::string_view k_unit_name = "vardok.service";
inline constexpr std::string_view k_unit_folder = "/etc/systemd/system";

struct ServiceSetup {
    std::filesystem::path unit_folder{k_unit_folder};
    // The program the unit starts; none: this process's own executable (the command line). The
    // console names the `vardok` beside itself.
    std::optional<std::filesystem::path> executable;
    // Each line for the person installing (a warning, the final message), in order.
    std::function<void(std::string_view)> say;
};

// One ExecStart word in systemd's quoting (above).
[[nodiscard]] std::string systemd_quote(std::string_view word);

// The unit text for the executable and the two (absolute) paths.
[[nodiscard]] std::string systemd_unit_text(const std::filesystem::path& executable,
                                            const job::DataPaths& paths);

// `path` made absolute against `current_folder` ("." components dropped; an empty path gives the
// folder itself); an absolute path is returned unchanged.
[[nodiscard]] std::filesystem::path absolute_against(const std::filesystem::path& path,
                                                     const std::filesystem::path& current_folder);

// Installs and starts the service for `paths` (warning first, through `say`, when the settings file
// does not exist yet). Failure: the executable's path cannot be found (the system's text), or
// cli.service_failed.
[[nodiscard]] Status install_service(const job::DataPaths& paths, const ServiceSetup& setup = {});

// Stops, disables and removes the service. Settings, state and backups stay. Failure:
// cli.service_failed.
[[nodiscard]] Status uninstall_service(const ServiceSetup& setup = {});

}  // namespace vardok::service
