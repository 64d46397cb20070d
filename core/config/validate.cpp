/*
 * Judges settings that have already been read and collects what is wrong with them as translated
 * texts, without stopping at the first finding. validate_config looks at the general part once and
 * then at the jobs in file order, so the order of the checks is the order of the returned texts.
 * The jobs share one set of lower-cased names, which is how a repeated name is noticed. Small
 * yes-or-no helpers hold the limits, while the two check functions choose the message.
 */
#include "core/config/validate.hpp"

#include <unordered_set>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "core/schedule/schedule.hpp"
#include "core/util/glob.hpp"
#include "core/util/unicode.hpp"

namespace vardok::config {

namespace {

constexpr std::size_t k_max_name_bytes = 64;

// `problem` has to be a finished text, not a catalogue key; job_problem translates its key first
// and then comes here.
std::string wrap(std::string_view job, std::string_view problem) {
    return tf("config.job_problem", {{"job", job}, {"problem", problem}});
}

// Plain range tests keep the locale out of it, and the bytes of a non-ASCII UTF-8 character fall
// outside each range.
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool name_form_ok(std::string_view name) {
    // The length counts bytes: 64 pass, 65 fail.
    if (name.empty() || name.size() > k_max_name_bytes) {
        return false;
    }
    for (const char c : name) {
        if (!is_name_char(c)) {
            return false;
        }
    }
    return true;
}

bool level_fits(Compression compression, std::int32_t level) {
    switch (compression) {
        case Compression::zstd:
            return level >= 1 && level <= 19;
        case Compression::gzip:
            return level >= 0 && level <= 9;
        case Compression::none:
            return true;
    }
    return true;
}

// Written so that NaN, which compares false with everything, counts as not above 0.
bool limit_ok(double value) {
    return value > 0.0;
}

bool s3_complete(const Remote& remote) {
    return remote.endpoint && remote.bucket && remote.access_key && remote.secret_key_file;
}

bool sftp_complete(const Remote& remote) {
    return remote.host && remote.user;
}

void check_general(const General& general, std::vector<ConfigProblem>& problems) {
    if (general.language && i18n::parse_language(*general.language) == i18n::Language::unrecognised) {
        problems.push_back(tf("config.bad_language", {{"value", *general.language}}));
    }
    const Notify& notify = general.notify;
    if (notify.email && notify.email->to.empty()) {
        problems.emplace_back(t("config.email_no_recipient"));
    }
    // The two presence flags differ exactly when one setting is given without the other; both or
    // neither passes.
    if (notify.telegram_token_file.has_value() != notify.telegram_chat.has_value()) {
        problems.emplace_back(t("config.telegram_pair"));
    }
}

void check_job(const Job& job, std::unordered_set<std::string>& seen_names,
               std::vector<ConfigProblem>& problems) {
    // `report` takes a catalogue key, `report_text` a text that needs no further translation.
    const auto report = [&](std::string_view key) { problems.push_back(job_problem(job.name, key)); };
    const auto report_text = [&](std::string_view text) { problems.push_back(wrap(job.name, text)); };

    if (!name_form_ok(job.name)) {
        report("config.bad_name");
    }
    // The name is recorded even if its form was refused above. With "Home" and then "home", the
    // second insert finds "home" already present, so the later job gets the report.
    if (!seen_names.insert(util::to_lower(job.name)).second) {
        report("config.duplicate_name");
    }
    if (job.sources.empty()) {
        report("config.no_sources");
    }
    // A blank destination would put the backups below whatever folder the program started in.
    if (util::trim(job.destination.string()).empty()) {
        report("config.no_destination");
    }
    if (job.keep == 0) {
        report("config.keep_zero");
    }
    // full_every matters in this mode only; 1 is refused and 2 is the smallest value accepted.
    if (job.mode == BackupMode::differential && job.full_every < 2) {
        report("config.full_every_small");
    }
    if (job.level && !level_fits(job.compression, *job.level)) {
        report("config.bad_level");
    }
    if (job.schedule && !util::trim(*job.schedule).empty()) {
        if (auto schedule = schedule::parse_schedule(*job.schedule); !schedule) {
            report_text(schedule.error());
        }
    }
    for (const std::string& pattern : job.exclude) {
        if (auto glob = util::Glob::compile(pattern); !glob) {
            report_text(pattern + ": " + glob.error());
        }
    }
    if (job.read_limit_mb && !limit_ok(*job.read_limit_mb)) {
        report("config.bad_limit");
    }
    // A loop of its own, so that the limit findings of all remotes come before the first finding
    // about a remote's kind or fields.
    for (const Remote& remote : job.remote) {
        if (remote.upload_limit_mb && !limit_ok(*remote.upload_limit_mb)) {
            report("config.bad_limit");
        }
    }
    for (const Remote& remote : job.remote) {
        bool complete = true;
        if (remote.kind == "s3") {
            complete = s3_complete(remote);
        } else if (remote.kind == "sftp") {
            complete = sftp_complete(remote);
        } else {
            report_text(tf("config.remote_kind", {{"kind", remote.kind}}));
            // Which fields an unknown kind needs cannot be told, so the remaining checks of this
            // remote are skipped.
            continue;
        }
        if (!complete) {
            report_text(tf("config.remote_missing", {{"remote", remote_label(remote)}}));
        }
        if (remote.keep && *remote.keep == 0) {
            report("config.keep_zero");
        }
    }
    // Reserved: too easily taken for the repository's own chunks folder.
    if (util::ascii_iequals(job.name, "chunk") || util::ascii_iequals(job.name, "chunks")) {
        // These names pass the form check above, so the key is not reported twice for one job.
        report("config.bad_name");
    }
}

}  // namespace

// Judges the form alone: validate_config can still refuse an accepted name as a duplicate or as
// reserved.
bool is_valid_job_name(std::string_view name) {
    return name_form_ok(name);
}

std::string job_problem(std::string_view job, std::string_view key) {
    return wrap(job, t(key));
}

std::vector<ConfigProblem> validate_config(const Config& config) {
    std::vector<ConfigProblem> problems;
    check_general(config.general, problems);
    std::unordered_set<std::string> seen_names;
    for (const Job& job : config.job) {
        check_job(job, seen_names, problems);
    }
    return problems;
}

}  // namespace vardok::config
