#pragma once
// Editing the shared settings file for a console command: read it as an editable document
// (core/config/settings_edit.hpp), change it, and save it only once the whole edited text reads
// and validates. Every editing command follows read_settings_document, its own edit,
// save_settings_document; write_job does all three for one job.
//
// No lock is taken: of two edits that overlap, the one saved last wins. Readers (the service, the
// command line, other commands) see the old file or the new one whole, never a part.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/config/settings_edit.hpp"
#include "core/util/result.hpp"

namespace vardok::console {

// The settings file as a document; DEFAULT_CONFIG_TEXT when there is no file at all. A file that
// exists but cannot be read gives "<path>: <system text>" (never the default text, which would
// then replace it); one that is not UTF-8 or too large likewise names the path; a TOML syntax
// error is the TOML reader's message as it stands.
[[nodiscard]] Result<config::SettingsDocument> read_settings_document(
    const std::filesystem::path& config_path);

// The key of the document's general table: `general`, else `genel`, else `general` (the editor
// adds it at the end on the first change).
[[nodiscard]] std::string_view general_table(const config::SettingsDocument& document);

// The key of the job array: `job`, else `is`, else `job`.
[[nodiscard]] std::string_view job_array_key(const config::SettingsDocument& document);

// A job table's name: the text of `name`, else of `ad`; a `name` that is not a text means no name
// even when `ad` is one.
[[nodiscard]] std::optional<std::string> job_table_name(const config::Value& table);

// Stores `job` in the settings: in place of the job named `original` (absent for a new job: the
// job's own name), else appended. Blank exclude entries and empty sources are dropped first.
// Errors: the job table's writer ("... out of range for TOML"), the document's read error, `job`
// when the job entry is not an array of tables, cli.no_such_job {job: original, jobs: "-"}, and
// save_settings_document's errors; the file is then unchanged.
[[nodiscard]] Status write_job(const std::filesystem::path& config_path, std::optional<std::string> original,
                               config::Job job);

// Saves the document over the settings file: its text must parse (config.parse_failed) and
// validate (the problems joined by line feeds) before anything is written. The folder is created
// when missing ("<folder>: <system text>"); the text goes to "<settings path minus extension>.toml.tmp"
// with the old file's access rights, is flushed to the disk and renamed over the settings file,
// and the folder is flushed. A failed write or rename gives write_failed_error of the settings
// path; the temporary is removed again and the settings file keeps its content.
[[nodiscard]] Status save_settings_document(const std::filesystem::path& config_path,
                                            const config::SettingsDocument& document);

// ui.write_failed with {path} and {error}.
[[nodiscard]] std::string write_failed_error(const std::filesystem::path& path, std::string_view error);

// The temporary sibling that a save writes before its rename.
[[nodiscard]] std::filesystem::path settings_temp_path(const std::filesystem::path& config_path);

}  // namespace vardok::console
