/*
 * Edits the settings file as text that keeps its document form, and replaces it on disk in one
 * step. An edit starts from read_settings_document, changes the document in memory and ends in
 * save_settings_document, which checks the whole text, writes it to a temporary sibling and
 * renames that over the target. write_job runs this whole path for one job. Older or newer key
 * spellings already in the document are looked up first, so that an edit lands beside the existing
 * entries. No state is kept between calls.
 */
#include "console/settings_document.hpp"

#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/config/sample.hpp"
#include "core/config/settings_tables.hpp"
#include "core/config/validate.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"

namespace vardok::console {

namespace fs = std::filesystem;

namespace {

// u8string gives UTF-8 whatever the platform's narrow encoding is; the cast only views those bytes
// as char, and to_valid_utf8 handles bytes that are no valid text.
std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return util::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

Result<std::string> read_settings_text(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing file. It and any status error other than "not found" go on to the real read, which
    // reports the problem instead of handing out the default text.
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        return std::string(config::DEFAULT_CONFIG_TEXT);
    }
    return config::read_config_text(path);
}

// Gives the first member with this key, or null. The pointer leads into `table` and holds only as
// long as the table is neither changed nor destroyed.
const config::Value* member(const config::Value& table, std::string_view key) {
    for (const auto& m : table.members) {
        if (m.key == key) {
            return &m.value;
        }
    }
    return nullptr;
}

// The exclude patterns that are not blank, and the sources that are not empty, in their order.
void clean_job(config::Job& job) {
    std::erase_if(job.exclude, [](const std::string& pattern) { return util::trim(pattern).empty(); });
    std::erase_if(job.sources, [](const fs::path& source) { return source.empty(); });
}

// `created` tells whether a temporary now exists that this save made (and must remove on failure).
Status write_durably(const fs::path& temp, const fs::path& target, std::string_view text, bool& created) {
    auto file = platform::File::create(temp);
    if (!file) {
        return fail(std::move(file).error());
    }
    // Set only after the create succeeded, so that the caller never removes a file this save did
    // not make.
    created = true;
    // The access rights are copied while the file is still empty, so the settings text is not
    // written under other rights than the target's.
    VARDOK_TRY(file->copy_access_from(target));
    VARDOK_TRY(file->write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    // The text must be on the disk before the rename; otherwise a crash could leave the settings
    // name pointing at incomplete content.
    VARDOK_TRY(file->sync());
    *file = platform::File();  // closed before the rename
    return platform::rename_file(temp, target);
}

}  // namespace

Result<config::SettingsDocument> read_settings_document(const fs::path& config_path) {
    auto text = read_settings_text(config_path);
    if (!text) {
        return fail(std::move(text).error());
    }
    return config::SettingsDocument::parse(*text);
}

std::string_view general_table(const config::SettingsDocument& document) {
    if (!document.has_top_level("general") && document.has_top_level("genel")) {
        return "genel";
    }
    return "general";
}

std::string_view job_array_key(const config::SettingsDocument& document) {
    if (!document.has_top_level("job") && document.has_top_level("is")) {
        return "is";
    }
    return "job";
}

std::optional<std::string> job_table_name(const config::Value& table) {
    const config::Value* name = member(table, "name");
    if (name == nullptr) {
        name = member(table, "ad");
    }
    if (name == nullptr || name->kind != config::Value::Kind::string) {
        return std::nullopt;
    }
    return name->text;
}

Status write_job(const fs::path& config_path, std::optional<std::string> original, config::Job job) {
    clean_job(job);
    // The table is built before the file is read, so a job that cannot be written as TOML fails
    // without touching the disk.
    auto table = config::job_table(job);
    if (!table) {
        return fail(std::move(table).error());
    }
    auto document = read_settings_document(config_path);
    if (!document) {
        return fail(std::move(document).error());
    }
    const std::string_view array = job_array_key(*document);
    const auto form = document->top_level_form(array);
    // An absent entry is fine, because the append below creates it. A `job` of another form cannot
    // take a table and is refused.
    if (form != config::EntryForm::absent && form != config::EntryForm::array_of_tables) {
        return fail("job");
    }
    // With `original` set this is the name before a rename, so the table is found under its old
    // name and replaced by one holding the new name.
    const std::string& wanted = original ? *original : job.name;
    const auto tables = document->array_tables(array);
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < tables.size() && !match; ++i) {
        // A table without a usable name gives nullopt, which equals no string and is passed over.
        // With duplicate names the first table is the one replaced.
        if (job_table_name(*tables[i]) == wanted) {
            match = i;
        }
    }
    if (match) {
        VARDOK_TRY(document->replace_array_table(array, *match, *table));
    } else if (original) {
        // An edit of a job that has meanwhile vanished is an error, whereas a new job is appended.
        // A new job whose name is already taken has matched above and replaces that table.
        return fail(tf("cli.no_such_job", {{"job", *original}, {"jobs", "-"}}));
    } else {
        VARDOK_TRY(document->append_array_table(array, *table));
    }
    return save_settings_document(config_path, *document);
}

fs::path settings_temp_path(const fs::path& config_path) {
    fs::path temp = config_path;
    // The temporary lies in the same folder, which keeps the rename within one file system.
    // replace_extension adds the missing dot: conf/vardok.toml becomes conf/vardok.toml.tmp.
    temp.replace_extension("toml.tmp");
    return temp;
}

Status save_settings_document(const fs::path& config_path, const config::SettingsDocument& document) {
    const std::string& text = document.text();
    auto parsed = config::parse_config(text);
    if (!parsed) {
        return fail(std::move(parsed).error());
    }
    if (const auto problems = config::validate_config(*parsed); !problems.empty()) {
        std::string joined;
        for (const auto& problem : problems) {
            if (!joined.empty()) {
                joined += '\n';
            }
            joined += problem;
        }
        return fail(std::move(joined));
    }
    const fs::path folder = config_path.parent_path();
    // A bare file name has an empty parent path: there is no folder to create, and the flush at
    // the end uses "." instead.
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return fail(fmt::format("{}: {}", path_text(folder), platform::os_error_text(ec.value())));
        }
    }
    const fs::path temp = settings_temp_path(config_path);
    bool created = false;
    if (auto written = write_durably(temp, config_path, text, created); !written) {
        if (created) {
            std::error_code ignored;
            // A failure to remove the temporary is ignored so that the caller gets the write
            // error, which is the cause.
            fs::remove(temp, ignored);
        }
        return fail(write_failed_error(config_path, written.error()));
    }
    // The rename has happened: the new settings are in place even if the folder cannot be flushed.
    (void)platform::sync_folder(folder.empty() ? fs::path(".") : folder);
    return ok();
}

std::string write_failed_error(const fs::path& path, std::string_view error) {
    return tf("ui.write_failed", {{"path", path_text(path)}, {"error", std::string(error)}});
}

}  // namespace vardok::console
