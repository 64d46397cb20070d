/*
 * Parses mailbox texts into a name and an address, and writes a complete plain-text mail with
 * headers and body. Parsing is strict, with control characters refused in names and only ASCII
 * allowed in addresses. Writing picks the simplest form that can carry the text: names go out
 * bare, quoted or as encoded words, and the body goes out as 7bit or Base64. format_mail_message
 * ties the helpers together and fixes the header order.
 */
#include "core/notify/mail_message.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/util/ascii.hpp"
#include "core/util/base64.hpp"
#include "core/util/smtp_client.hpp"
#include "core/util/unicode.hpp"

namespace vardok::notify {
namespace {

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_atext(char c) {
    // strchr also finds the terminating zero of its string, so '\0' has to be excluded first.
    return is_letter(c) || util::is_digit(c) ||
           (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

bool is_printable_ascii(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or above
    // 0x7E.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool valid_local_part(std::string_view local) {
    // Dots may only stand between other characters, so ".a", "a." and "a..b" all fail.
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos) {
        return false;
    }
    return std::all_of(local.begin(), local.end(), [](char c) { return c == '.' || is_atext(c); });
}

bool valid_domain(std::string_view domain) {
    // A bracketed literal is checked character by character only; the address inside is not
    // parsed. "[]" is too short for this branch and fails the label check below.
    if (domain.size() >= 3 && domain.front() == '[' && domain.back() == ']') {
        const auto inner = domain.substr(1, domain.size() - 2);
        return std::all_of(inner.begin(), inner.end(), [](char c) {
            return util::hex_value(c) >= 0 || c == '.' || c == ':' || c == 'v' || c == 'V';
        });
    }
    if (domain.empty() || domain.size() > 253) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto dot = domain.find('.', start);
        const auto label =
            domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A leading, doubled or trailing dot produces an empty label and is refused here.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
            !std::all_of(label.begin(), label.end(),
                         [](char c) { return is_letter(c) || util::is_digit(c) || c == '-'; })) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

Result<std::string> parse_addr_spec(std::string_view text) {
    // Splits at the last "@". An earlier one lands in the local part, where it is not an allowed
    // character, so "a@b@c" fails as an invalid user.
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) {
        return fail("missing domain or user");
    }
    if (!valid_local_part(text.substr(0, at))) {
        return fail("invalid user");
    }
    if (!valid_domain(text.substr(at + 1))) {
        return fail("invalid domain");
    }
    return std::string(text);
}

Result<std::string> parse_display_name(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        std::string name;
        for (std::size_t i = 1; i + 1 < text.size(); ++i) {
            char c = text[i];
            if (c == '\\') {
                // A backslash directly before the final quote would escape the closing quote
                // itself, leaving the name unterminated.
                if (i + 2 >= text.size()) {
                    return fail("invalid display name");
                }
                c = text[++i];
            } else if (c == '"') {
                return fail("invalid display name");
            }
            name += c;
        }
        if (!util::is_valid_utf8(name)) {
            return fail("invalid display name");
        }
        // Runs on the unescaped name, so a backslash cannot carry in a line feed that would break
        // the header. Validity is checked first because the loop decodes the text.
        for (std::size_t pos = 0; pos < name.size();) {
            const char32_t cp = util::decode_utf8(name, pos);
            if (cp < 0x20 || cp == 0x7F) {
                return fail("invalid display name");
            }
        }
        return name;
    }
    if (!util::is_valid_utf8(text)) {
        return fail("invalid display name");
    }
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = util::decode_utf8(text, pos);
        if (cp < 0x20 || cp == 0x7F || cp == '"' || cp == '<' || cp == '>') {
            return fail("invalid display name");
        }
    }
    return std::string(text);
}

// A dot is not in the allowed set, so "J. Doe" gets quoted. Blanks at either end also force
// quotes, since they could be lost in a bare phrase.
bool is_plain_phrase(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return c == ' ' || is_atext(c); }) &&
           name.front() != ' ' && name.back() != ' ';
}

std::string quote_phrase(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Adds `piece` to a header line that already has `column` characters, folding before it (CRLF and a
// blank) when the line would pass 78 columns.
void append_folded(std::string& out, std::size_t& column, std::string_view separator,
                   std::string_view piece) {
    // A piece is not split here: one that is too long for any line still goes whole onto a line of
    // its own.
    if (column + separator.size() + piece.size() > 78 && column > 0) {
        // Drops the separator's trailing blank, because the continuation line starts with one: ",
        // " leaves a comma at the line end, and " " leaves nothing.
        out += std::string(separator.substr(0, separator.find_last_not_of(' ') + 1));
        out += "\r\n ";
        column = 1;
    } else {
        out += separator;
        column += separator.size();
    }
    out += piece;
    column += piece.size();
}

std::string rfc5322_date(const util::DateTime& date) {
    static constexpr std::array<const char*, 7> k_days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> k_months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto wall = date.wall();
    // The offset is in seconds. For -12600 it gives -210 minutes, magnitude 210, and so "-0330";
    // dividing the negative number directly would put a sign into both fields.
    const int offset_minutes = date.utc_offset / 60;
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[64];
    // Day and month names come from fixed tables because the header needs English whatever the
    // locale. The weekday index has to be 0 for Sunday.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d",
                  k_days[static_cast<std::size_t>(util::weekday_of(wall.year, wall.month, wall.day))],
                  wall.day, k_months[static_cast<std::size_t>(wall.month - 1)], wall.year, wall.hour,
                  wall.minute, wall.second, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

}  // namespace

Result<Mailbox> parse_mailbox(std::string_view text) {
    const std::string_view trimmed = util::trim(text);
    const auto open = trimmed.find('<');
    if (open == std::string_view::npos) {
        if (trimmed.find('>') != std::string_view::npos) {
            return fail("invalid mailbox");
        }
        std::string address;
        VARDOK_TRY_ASSIGN(address, parse_addr_spec(trimmed));
        return Mailbox{std::nullopt, std::move(address)};
    }
    // The first ">" must be the last character and "<" must occur once, so angle brackets are
    // refused even inside a quoted name.
    if (trimmed.back() != '>' || trimmed.find('<', open + 1) != std::string_view::npos ||
        trimmed.find('>') != trimmed.size() - 1) {
        return fail("invalid mailbox");
    }
    std::string address;
    // Leaves out both brackets. The inside is not trimmed, so a blank next to a bracket makes the
    // address invalid.
    VARDOK_TRY_ASSIGN(address, parse_addr_spec(trimmed.substr(open + 1, trimmed.size() - open - 2)));
    const std::string_view name_text = util::trim(trimmed.substr(0, open));
    if (name_text.empty()) {
        return Mailbox{std::nullopt, std::move(address)};
    }
    std::string name;
    VARDOK_TRY_ASSIGN(name, parse_display_name(name_text));
    return Mailbox{std::move(name), std::move(address)};
}

std::string encode_header_text(std::string_view text) {
    // Printable ASCII is returned unfolded at any length. A line break is not printable, so text
    // holding one is encoded and cannot start a new header line.
    if (is_printable_ascii(text)) {
        return std::string(text);
    }
    // Each word carries at most 45 bytes (60 in Base64): "=?utf-8?B?" + 60 + "?=" stays in 75.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size()) {
            std::size_t next = end;
            (void)util::decode_utf8(text, next);
            // Cuts between whole characters, since every encoded word must decode on its own.
            // Twenty three-byte characters give words of 45 and 15 bytes. The second condition
            // accepts at least one character per word, so the outer loop advances.
            if (next - pos > 45 && end > pos) {
                break;
            }
            end = next;
        }
        if (!out.empty()) {
            // Readers drop the blank between adjacent encoded words, so the fold adds nothing to
            // the text.
            out += "\r\n ";
        }
        out += "=?utf-8?B?" + util::base64_encode(text.substr(pos, end - pos)) + "?=";
        pos = end;
    }
    return out;
}

std::string format_mailbox(const Mailbox& mailbox) {
    if (!mailbox.name) {
        return mailbox.address;
    }
    const std::string& name = *mailbox.name;
    std::string phrase;
    if (is_plain_phrase(name)) {
        phrase = name;
    } else if (is_printable_ascii(name)) {
        phrase = quote_phrase(name);
    } else {
        // Left without quotes, because encoded words are not decoded inside a quoted string.
        phrase = encode_header_text(name);
    }
    return phrase + " <" + mailbox.address + ">";
}

Result<std::string> format_mail_message(const MailMessage& message) {
    if (message.to.empty()) {
        return fail(std::string(util::k_smtp_no_recipient));
    }
    std::string out = "Date: " + rfc5322_date(message.date) + "\r\n";
    out += "From: " + format_mailbox(message.from) + "\r\n";
    out += "To:";
    // The length of "To:", which is already written.
    std::size_t column = 3;
    for (std::size_t i = 0; i < message.to.size(); ++i) {
        append_folded(out, column, i == 0 ? " " : ", ", format_mailbox(message.to[i]));
    }
    out += "\r\n";
    out += "Subject: " + encode_header_text(message.subject) + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";

    std::string body;
    // Leaves room for one added carriage return per 16 bytes; a body with shorter lines only costs
    // a reallocation.
    body.reserve(message.body.size() + message.body.size() / 16);
    bool plain = message.body.find('\r') == std::string::npos;
    std::size_t line_length = 0;
    for (const char c : message.body) {
        if (c == '\n') {
            body += "\r\n";
            line_length = 0;
            continue;
        }
        body += c;
        ++line_length;
        // 998 is the mail limit for a line without its CRLF. One overlong line or one byte outside
        // printable ASCII and tab sends the whole body to Base64.
        if (line_length > 998 || !((c >= 0x20 && c <= 0x7E) || c == '\t')) {
            plain = false;
        }
    }
    if (plain) {
        out += "Content-Transfer-Encoding: 7bit\r\n\r\n" + body;
        return out;
    }
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    // Encodes the converted body, so the decoded text has CRLF line ends too. A body of 100 bytes
    // becomes 136 characters, written as lines of 76 and 60.
    const std::string encoded = util::base64_encode(body);
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
        out += encoded.substr(i, 76);
        out += "\r\n";
    }
    return out;
}

}  // namespace vardok::notify
