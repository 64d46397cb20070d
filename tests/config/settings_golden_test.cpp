// Golden edits of the settings editor: each case reads tests/fixtures/config/edit/<case>.before.toml,
// applies one edit and compares the text with <case>.after.toml byte for byte; a case without an
// after file must be refused and leave the document as it was. Every result is read back by the
// settings reader. VARDOK_UPDATE_GOLDEN=1 writes the after files instead (review them by eye).

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/config/config.hpp"
#include "core/config/settings_edit.hpp"
#include "core/config/settings_tables.hpp"
#include "core/i18n/language.hpp"

namespace vardok::config {
namespace {

namespace fs = std::filesystem;

const fs::path k_folder = fs::path(VARDOK_SOURCE_DIR) / "tests/fixtures/config/edit";

// Keeps a missing file apart from an empty one, because a missing after file means that the edit
// must be refused. Binary mode keeps CR LF line ends and a byte-order mark for the comparison.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TomlTable table_of(const Job& job) {
    auto table = job_table(job);
    // The message is read just when the check fails, as GoogleTest evaluates what follows << only
    // then. On failure an empty table is returned, so the case goes on but is already marked as
    // failed.
    EXPECT_TRUE(table.has_value()) << table.error();
    return table ? std::move(*table) : TomlTable{};
}

TomlTable table_of(const Notify& notify) {
    auto table = notify_table(notify);
    EXPECT_TRUE(table.has_value()) << table.error();
    return table ? std::move(*table) : TomlTable{};
}

// Fields not set here keep their defaults, so the after files depend on how job_table treats
// defaults.
Job small_job(std::string name, std::string source) {
    Job job;
    job.name = std::move(name);
    job.sources = {std::move(source)};
    job.destination = "/backup";
    job.schedule = "0 3 * * *";
    return job;
}

// Fills lists, numbers, fractions, a snapshot hook and a remote in one job, so that replacing a
// job is tested with nested parts and not just with plain keys.
Job rewritten_db() {
    Job job = small_job("db", "/var/lib/db");
    job.schedule = "30 1 * * *";
    job.keep = 14;
    job.level = 5;
    job.exclude = {"*.tmp"};
    job.read_limit_mb = 25.5;
    job.snapshot = SnapshotHook{"db-snap --all", "db-unsnap", {{"/var/lib/db", "/mnt/db"}}};
    Remote s3;
    s3.kind = "s3";
    s3.keep = 30;
    s3.upload_limit_mb = 10.0;
    s3.endpoint = "https://s3.example.com";
    s3.bucket = "b";
    s3.access_key = "AK";
    s3.secret_key_file = "/etc/s3.secret";
    job.remote = {s3};
    return job;
}

Notify webhook_only() {
    Notify notify;
    notify.webhook = "https://chat.example.com/hook";
    return notify;
}

// The full counterpart of webhook_only: the Telegram pair and a mail server with two recipients,
// which brings a nested part into the notify table.
Notify with_email() {
    Notify notify;
    notify.on = NotifyOn::always;
    notify.telegram_token_file = "/etc/vardok/tg.token";
    notify.telegram_chat = "42";
    Email email;
    email.server = "smtp.example.com";
    email.port = 465;
    email.security = EmailSecurity::tls;
    email.user = "yedek";
    email.password_file = "/etc/vardok/smtp.pass";
    email.from = "yedek@example.com";
    email.to = {"a@example.com", "b@example.com"};
    notify.email = email;
    return notify;
}

using Edit = std::function<Status(SettingsDocument&)>;

// The name is also the stem of the fixture files, so renaming a case means renaming its files.
struct Case {
    const char* name;
    Edit edit;
};

// Job indexes start at 0, so 1 is the middle job and 2 the last of three. The lambdas build their
// tables when they are called, inside the running test, so a failed check in table_of is reported
// for the right case. The refused_ names have no effect: a refusal is expected because there is no
// after file.
const Case k_cases[] = {
    {"replace_middle_job", [](auto& d) { return d.replace_array_table("job", 1, table_of(rewritten_db())); }},
    {"remove_middle_job", [](auto& d) { return d.remove_array_table("job", 1); }},
    {"remove_last_job", [](auto& d) { return d.remove_array_table("job", 2); }},
    {"remove_first_job", [](auto& d) { return d.remove_array_table("job", 0); }},
    {"append_job",
     [](auto& d) { return d.append_array_table("job", table_of(small_job("files", "/srv/files"))); }},
    {"turkish_append",
     [](auto& d) {
         // The array is called is in this document and not job. The backslashes in the paths also
         // test how such strings are written into a new element.
         Job job = small_job("dosyalar", "D:\\Veri");
         job.destination = "E:\\Yedek";
         return d.append_array_table("is", table_of(job));
     }},
    {"bom_crlf_language",
     [](auto& d) { return d.set_string("general", "language", "de", TrailingComment::drop); }},
    {"bom_crlf_append_job",
     [](auto& d) { return d.append_array_table("job", table_of(small_job("db", "C:\\Data"))); }},
    {"implicit_general_language", [](auto& d) { return d.set_string("general", "language", "en"); }},
    {"implicit_general_notify",
     [](auto& d) { return d.set_table("general", "notify", table_of(webhook_only())); }},
    {"notify_replace_in_place",
     [](auto& d) { return d.set_table("general", "notify", table_of(webhook_only())); }},
    {"notify_turkish",
     [](auto& d) -> Status {
         // The old entry bildirim goes first and the new section is then written as notify, so
         // that genel does not hold the same settings under two names.
         VARDOK_TRY(d.remove_key("genel", "bildirim"));
         return d.set_table("genel", "notify", table_of(with_email()));
     }},
    {"notify_dotted", [](auto& d) { return d.set_table("general", "notify", table_of(with_email())); }},
    {"notify_absent", [](auto& d) { return d.set_table("general", "notify", table_of(webhook_only())); }},
    {"notify_inline_under_general",
     [](auto& d) { return d.set_table("general", "notify", table_of(webhook_only())); }},
    {"remove_inline_entry", [](auto& d) { return d.remove_key("general", "notify"); }},
    {"refused_inline_general",
     [](auto& d) { return d.set_table("general", "notify", table_of(webhook_only())); }},
    {"refused_job_table",
     [](auto& d) { return d.append_array_table("job", table_of(small_job("a", "/a"))); }},
    {"refused_scattered_sub_table", [](auto& d) { return d.remove_array_table("job", 0); }},
};

TEST(SettingsGolden, EditsKeepEveryUntouchedByte) {
    i18n::store_language(i18n::Language::en);
    // Just the presence of the variable counts: VARDOK_UPDATE_GOLDEN=0 also writes the files.
    const bool update = std::getenv("VARDOK_UPDATE_GOLDEN") != nullptr;
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.name);
        const auto before = read_text(k_folder / (std::string(c.name) + ".before.toml"));
        ASSERT_TRUE(before.has_value());
        auto document = SettingsDocument::parse(*before);
        ASSERT_TRUE(document.has_value()) << document.error();
        // Taken from the document and not from the file, because text() leaves out a byte-order
        // mark that the file may have.
        const std::string unchanged = document->text();
        const fs::path after_path = k_folder / (std::string(c.name) + ".after.toml");
        const auto after = read_text(after_path);
        const auto edited = c.edit(*document);
        // In update mode a successful edit is written and not compared. A refused one writes
        // nothing and goes on to the checks below, where it fails if an after file exists.
        if (update && edited) {
            // The temporary stream is closed, and its content flushed, at the end of this
            // statement.
            std::ofstream(after_path, std::ios::binary) << document->text();
            continue;
        }
        if (!after) {
            EXPECT_FALSE(edited.has_value());
            EXPECT_EQ(document->text(), unchanged);
            continue;
        }
        ASSERT_TRUE(edited.has_value()) << edited.error();
        EXPECT_EQ(document->text(), *after);
        // The exact text alone does not show that the settings are still usable; the reader must
        // accept them too.
        const auto reread = parse_config(document->text());
        EXPECT_TRUE(reread.has_value()) << reread.error();
    }
}

// Reading and writing back without an edit gives every byte back (a byte-order mark aside).
TEST(SettingsGolden, CorpusComesBackByteForByte) {
    const fs::path source(VARDOK_SOURCE_DIR);
    std::vector<fs::path> files;
    // Each entry in these folders is parsed, the before and after files of the golden cases
    // included. A file that is not readable TOML makes this test fail.
    for (const auto& folder : {source / "tests/fixtures/config/corpus", source / "tests/fixtures/config/edit",
                               source / "tests/fixtures/cli/lang"}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
    }
    files.push_back(source / "tests/fixtures/config/sample-en.toml");
    // Without a lower bound the loop below would pass on folders that are empty or nearly so.
    ASSERT_GT(files.size(), 40u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const auto text = read_text(file);
        ASSERT_TRUE(text.has_value());
        const auto document = SettingsDocument::parse(*text);
        ASSERT_TRUE(document.has_value()) << document.error();
        std::string_view expected = *text;
        // The mark is three bytes long in UTF-8. The document drops it while reading, so it must
        // come off the expected text as well.
        if (expected.starts_with("\xEF\xBB\xBF")) {
            expected.remove_prefix(3);
        }
        EXPECT_EQ(document->text(), expected);
    }
}

}  // namespace
}  // namespace vardok::config
