/*
 * Checks how mail text is built and taken apart, without sending anything. Mailbox strings are
 * parsed into name and address and formatted again, header text is encoded where plain ASCII will
 * not do, and a filled MailMessage becomes the complete message with its headers. Refusals come
 * back as error values whose exact text the tests compare.
 */
#include "core/notify/mail_message.hpp"

#include <gtest/gtest.h>

#include "core/util/base64.hpp"

namespace vardok::notify {
namespace {

TEST(Mailbox, ParsesAddressesAndDisplayNames) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
        const char* address;
        const char* formatted;
    };
    // Formatting need not give back the input: outer blanks and brackets without a name are
    // dropped, a name with a comma or quote is quoted with its inner quotes escaped, and a
    // non-ASCII name becomes an encoded word.
    const Case cases[] = {
        {"ops@example.com", std::nullopt, "ops@example.com", "ops@example.com"},
        {"  ops@example.com  ", std::nullopt, "ops@example.com", "ops@example.com"},
        {"<ops@example.com>", std::nullopt, "ops@example.com", "ops@example.com"},
        {"Jane Doe <jane@example.org>", "Jane Doe", "jane@example.org", "Jane Doe <jane@example.org>"},
        {"\"Doe, Jane\" <jane@example.org>", "Doe, Jane", "jane@example.org",
         "\"Doe, Jane\" <jane@example.org>"},
        {"\"say \\\"hi\\\"\" <a@b.example>", "say \"hi\"", "a@b.example", "\"say \\\"hi\\\"\" <a@b.example>"},
        {"Jürgen <j@example.de>", "Jürgen", "j@example.de", "=?utf-8?B?SsO8cmdlbg==?= <j@example.de>"},
        {"first.last+tag@mail.example.com", std::nullopt, "first.last+tag@mail.example.com",
         "first.last+tag@mail.example.com"},
        {"root@[127.0.0.1]", std::nullopt, "root@[127.0.0.1]", "root@[127.0.0.1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parse_mailbox(c.text);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->name, c.name);
        EXPECT_EQ(got->address, c.address);
        EXPECT_EQ(format_mailbox(*got), c.formatted);
    }
}

TEST(Mailbox, RefusesWhatIsNoMailbox) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "missing domain or user"},
        {"ops", "missing domain or user"},
        {"@example.com", "missing domain or user"},
        {"ops@", "missing domain or user"},
        {"a b@example.com", "invalid user"},
        {".a@example.com", "invalid user"},
        {"a..b@example.com", "invalid user"},
        {"a@b@example.com", "invalid user"},
        {"a@-example.com", "invalid domain"},
        {"a@example..com", "invalid domain"},
        {"a@exa_mple.com", "invalid domain"},
        {"a@example.com\r\nBcc: b@example.com", "invalid user"},
        {"Name <a@example.com", "invalid mailbox"},
        {"Name a@example.com>", "invalid mailbox"},
        {"<a@example.com> trailing", "invalid mailbox"},
        {"Evil\r\nBcc: x <a@example.com>", "invalid display name"},
        {"\"Evil\r\n\" <a@example.com>", "invalid display name"},
        {"Half\"quote <a@example.com>", "invalid display name"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        const auto got = parse_mailbox(text);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), error);
    }
}

TEST(MailMessage, HeaderTextIsEncodedInWordsOfWholeCharacters) {
    EXPECT_EQ(encode_header_text("Vardok - host - job: ok"), "Vardok - host - job: ok");
    EXPECT_EQ(encode_header_text("a\tb"), "=?utf-8?B?YQli?=");
    // 30 two-byte characters are 60 bytes: the first word takes 22 of them (44 bytes), because the
    // 23rd would pass 45 bytes; no character is split between words.
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += "\xC3\xA9";
    }
    const std::string first(text, 0, 44);
    const std::string rest(text, 44);
    // Base64 turns 45 bytes into 60 characters; with the 12 of the word's frame that makes 72,
    // within the 75 that RFC 2047 allows. The second word holds the remaining 16 bytes, and CR LF
    // plus a space folds the header between them.
    EXPECT_EQ(encode_header_text(text), "=?utf-8?B?" + util::base64_encode(first) + "?=\r\n =?utf-8?B?" +
                                            util::base64_encode(rest) + "?=");
}

TEST(MailMessage, ToIsFoldedAndNoRecipientIsRefused) {
    MailMessage message;
    message.date = util::DateTime{1'798'333'323, 0, 3600};  // 2026-12-27 01:02:03 +01:00
    message.from = Mailbox{std::nullopt, "backup@example.com"};
    message.subject = "s";
    message.body = "line one\nline two";
    // The other fields are set by now, so only the empty recipient list can cause this error.
    EXPECT_EQ(format_mail_message(message).error(), "missing destination address, invalid envelope");

    for (int i = 0; i < 5; ++i) {
        message.to.push_back(Mailbox{std::nullopt, "recipient-" + std::to_string(i) + "@example.com"});
    }
    const auto text = format_mail_message(message);
    ASSERT_TRUE(text.has_value());
    // The time is 01:02:03 in UTC, and the offset of 3600 seconds makes it 02:02:03 +0100. The
    // first To line has 78 characters (4 + 3 * 23 + 2 * 2 + 1), so the fourth address moves to a
    // folded line. LF in the body becomes CR LF, but the last line gets no line end.
    EXPECT_EQ(*text,
              "Date: Sun, 27 Dec 2026 02:02:03 +0100\r\n"
              "From: backup@example.com\r\n"
              "To: recipient-0@example.com, recipient-1@example.com, recipient-2@example.com,\r\n"
              " recipient-3@example.com, recipient-4@example.com\r\n"
              "Subject: s\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "line one\r\nline two");
}

TEST(MailMessage, BodiesThatAreNotPlainAsciiGoAsBase64) {
    MailMessage message;
    message.from = Mailbox{std::nullopt, "a@example.com"};
    message.to = {Mailbox{std::nullopt, "b@example.com"}};
    const std::string long_line(999, 'x');
    // Each body rules out 7bit for its own reason: a byte above 127, a CR without LF, and a line
    // of 999 characters where mail allows 998.
    for (const std::string& body : {std::string("caf\xC3\xA9"), std::string("bare\rCR"), long_line}) {
        message.body = body;
        const auto text = format_mail_message(message);
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
        const std::string encoded = util::base64_encode(body);
        // Lines of 76 characters, each ended by CR LF.
        std::string expected;
        // The 999 bytes give 1332 base64 characters: 17 full lines and a last one of 40, which is
        // also ended by CR LF.
        for (std::size_t i = 0; i < encoded.size(); i += 76) {
            expected += encoded.substr(i, 76) + "\r\n";
        }
        EXPECT_EQ(text->substr(text->find("\r\n\r\n") + 4), expected);
    }
}

}  // namespace
}  // namespace vardok::notify
