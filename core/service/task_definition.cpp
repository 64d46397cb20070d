/*
 * Builds the boot task for Windows as plain text and bytes, without touching the system. The two
 * paths become one argument string, which goes with the executable into the XML definition, and
 * utf16le_with_bom turns that text into the bytes to store. The XML declares UTF-16 while the
 * string is still UTF-8, so the conversion has to come last.
 */
#include "core/service/task_definition.hpp"

#include "core/job/host.hpp"
#include "core/util/unicode.hpp"

namespace vardok::service {

namespace {

std::string task_argument(std::string_view word) {
    if (word.find(' ') == std::string_view::npos) {
        return std::string(word);
    }
    std::string out = "\"";
    out += word;
    out += '"';
    return out;
}

// Low byte first, as UTF-16LE requires. The unit must fit in 16 bits, since higher bits are cut
// off.
void push_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

}  // namespace

std::string task_arguments_text(std::string_view config, std::string_view state) {
    const std::string_view words[] = {"--config", config, "--state", state, "service-run"};
    std::string text;
    for (const auto word : words) {
        if (!text.empty()) {
            text += ' ';
        }
        text += task_argument(word);
    }
    return text;
}

std::string task_definition_xml(std::string_view executable, std::string_view arguments) {
    std::string xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    xml += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
    xml += "  <RegistrationInfo><Description>Vardok Backup scheduler</Description></RegistrationInfo>\n";
    xml += "  <Triggers><BootTrigger><Enabled>true</Enabled></BootTrigger></Triggers>\n";
    // S-1-5-18 is the LocalSystem account. The principal's id has to equal the Context of the
    // Actions element below, which ties the command to this account.
    xml +=
        "  <Principals><Principal "
        "id=\"Author\"><UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>"
        "</Principal></Principals>\n";
    xml += "  <Settings>\n";
    xml += "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n";
    xml += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
    xml += "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n";
    // A zero duration means no time limit; with a limit the scheduler would end the long-running
    // service.
    xml += "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n";
    xml += "    <RestartOnFailure><Interval>PT1M</Interval><Count>999</Count></RestartOnFailure>\n";
    xml += "    <StartWhenAvailable>true</StartWhenAvailable>\n";
    xml += "    <Enabled>true</Enabled>\n";
    xml += "  </Settings>\n";
    xml += "  <Actions Context=\"Author\"><Exec><Command>";
    xml += job::xml_escape(executable);
    xml += "</Command><Arguments>";
    // Escaped only after joining, so the quotes around a path with blanks survive the XML and
    // reach the command line.
    xml += job::xml_escape(arguments);
    xml += "</Arguments></Exec></Actions>\n";
    xml += "</Task>\n";
    return xml;
}

std::vector<std::uint8_t> utf16le_with_bom(std::string_view text) {
    std::vector<std::uint8_t> out{0xFF, 0xFE};
    // Enough for any input: one to three UTF-8 bytes become one unit of two bytes, and four become
    // two units.
    out.reserve(2 + text.size() * 2);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = util::decode_utf8(text, pos);
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits are 0x3D and lower ten 0x200, so the
            // units are D83D and DE00, stored as 3D D8 00 DE.
            const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            push_unit(out, 0xD800 + (v >> 10));
            push_unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            push_unit(out, static_cast<std::uint32_t>(c));
        }
    }
    return out;
}

}  // namespace vardok::service
