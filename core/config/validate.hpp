#pragma once
// Judging the values of settings that were read without error.
//
// validate_config runs these checks in this order and appends one problem per failed check:
//
//   [general]  1 language set but not a known language (blank and "auto" pass)
//              2 an email table with no recipient
//              3 exactly one of telegram_token_file and telegram_chat
//   each job, in file order, every finding wrapped by config.job_problem with the job's name:
//              4 name: 1..64 bytes of ASCII letters, digits, "_" and "-"
//              5 name equal, fully lower-cased, to an earlier job's
//              6 no source; then a destination that is empty or only white space
//              7 keep 0
//              8 differential mode with full_every below 2
//              9 level outside zstd 1..19 or gzip 0..9 (any level without compression)
//             10 a non-blank schedule that parse_schedule refuses (its own text)
//             11 each exclude pattern that does not compile as a glob: "<pattern>: <error>"
//             12 each speed limit not above 0 (NaN included): the job's, then each remote's
//             13 each remote: s3 needs endpoint, bucket, access_key, secret_key_file; sftp needs
//                host and user; another kind is reported alone; a kept count of 0
//             14 name "chunk" or "chunks", ASCII letters in any case (the repository's folders)
//
// Problems are texts in the current language, ready to show. Pure: reads only the Config and the
// current language; safe on any thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace vardok::config {

// One finding, a translated text that already names its job when it is about one.
using ConfigProblem = std::string;

// Every problem of the settings in the order of the checks; empty when they can be used.
[[nodiscard]] std::vector<ConfigProblem> validate_config(const Config& config);

// True for a name that check 4 accepts: 1 to 64 bytes of ASCII letters, digits, "_" and "-".
[[nodiscard]] bool is_valid_job_name(std::string_view name);

// config.job_problem with {job} = the job's name and {problem} = t(key).
[[nodiscard]] std::string job_problem(std::string_view job, std::string_view key);

}  // namespace vardok::config
