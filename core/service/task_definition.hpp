#pragma once
// The Windows Task Scheduler task that starts the service at boot, as pure functions of the paths,
// so that the Windows port registers exactly this and every system can test it.
//
// clang-format off
//   task name   "Vardok Backup"
//   arguments   --config <settings> --state <state folder> service-run
//               each of the five enclosed in '"' when it holds a blank (U+0020), nothing escaped;
//               joined by single blanks
//   definition  LF line ends (the last line too); stored as UTF-16LE after the bytes FF FE:
//     <?xml version="1.0" encoding="UTF-16"?>
//     <Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
//       <RegistrationInfo><Description>Vardok Backup scheduler</Description></RegistrationInfo>
//       <Triggers><BootTrigger><Enabled>true</Enabled></BootTrigger></Triggers>
//       <Principals><Principal id="Author"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel></Principal></Principals>
//       <Settings>
//         <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
//         <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
//         <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
//         <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
//         <RestartOnFailure><Interval>PT1M</Interval><Count>999</Count></RestartOnFailure>
//         <StartWhenAvailable>true</StartWhenAvailable>
//         <Enabled>true</Enabled>
//       </Settings>
//       <Actions Context="Author"><Exec><Command>xml(executable)</Command><Arguments>xml(arguments)</Arguments></Exec></Actions>
//     </Task>
//   xml(text)   & < > " escaped (xml_escape), the executable never quoted
// clang-format on

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vardok::service {

inline constexpr std::string_view k_task_name = "Vardok Backup";
inline constexpr std::string_view k_task_file_name = "vardok-task.xml";

// The action's arguments text for the two paths (as displayed).
[[nodiscard]] std::string task_arguments_text(std::string_view config, std::string_view state);

// The whole definition text (UTF-8 here; see task_definition_bytes).
[[nodiscard]] std::string task_definition_xml(std::string_view executable, std::string_view arguments);

// `text` (UTF-8; malformed bytes become U+FFFD) as UTF-16LE after the byte-order mark FF FE,
// characters beyond U+FFFF as surrogate pairs.
[[nodiscard]] std::vector<std::uint8_t> utf16le_with_bom(std::string_view text);

}  // namespace vardok::service
