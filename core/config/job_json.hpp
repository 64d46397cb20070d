#pragma once
// The JSON form of a job: what the console hands its page to edit and reads back when the page
// saves.
//
// Written form: one compact object (no white space), every key always present, in the declaration
// order of Job; the system's English keys and English enumeration words only:
//
//   {"name":S,"sources":[P...],"destination":P,"schedule":S|null,"keep":U64,
//    "max_age_days":U32|null,"exclude":[S...],"compression":"zstd"|"gzip"|"none",
//    "level":I32|null,"long_distance":B,"mode":"full"|"differential"|"dedup",
//    "change_detection":"metadata"|"content","full_every":U64,"encryption_key_file":P|null,
//    "vss":B,"snapshot":SNAPSHOT|null,"read_limit_mb":F|null,"space_check":B,
//    "restore_test_every":U64|null,"stale_hours":U32|null,"prune_before":B,"verify":B,
//    "catch_up":B,"pre_command":S|null,"post_command":S|null,"enabled":B,"remote":[REMOTE...]}
//   SNAPSHOT = {"create":S,"remove":S,"map":[[P,P]...]}
//   REMOTE   = {"kind":S,"keep":U64|null,"upload_limit_mb":F|null,"endpoint":S|null,
//               "region":S|null,"bucket":S|null,"prefix":S|null,"access_key":S|null,
//               "secret_key_file":P|null,"host":S|null,"port":U16|null,"user":S|null,
//               "key_file":P|null,"path":S|null}
//
// S is a JSON string (quotation mark, backslash and controls escaped, the rest as UTF-8), P a path's
// text as a string, integers in decimal, F the shortest decimal that reads back as the same double
// with a fraction part kept (10 is "10.0"), null when not finite. A path that is not valid UTF-8
// cannot be written: "path contains invalid UTF-8 characters".
//
// Reading takes the object through the same record readers as a [[job]] table: English keys or
// their Turkish aliases, compared exactly, members taken in ascending byte order of their keys
// (so of two names of one field the later in that order is the duplicate), unknown keys skipped,
// absent keys at their defaults, null meaning "not set" where the member is optional and a type
// error elsewhere. Unlike a settings file, a snapshot map pair must hold exactly two paths, and an
// enumeration given as a value that is neither a string nor an object is an ordinary type error.
// Reading errors are the record readers' messages, followed by " at line L column C" (the start
// of the value concerned) when the object was read from a text.
//
// Everything here is pure; one JsonWriter per thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/config/value.hpp"
#include "core/util/json_value.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/result.hpp"

namespace vardok::config {

// Field writers: each writes its key and value into an object that the writer has open. A path
// that cannot be written leaves its failure in writer.status().
void json_compression_field(util::JsonWriter& writer, Compression compression);
void json_level_field(util::JsonWriter& writer, std::optional<std::int32_t> level);
void json_mode_field(util::JsonWriter& writer, BackupMode mode);
void json_change_detection_field(util::JsonWriter& writer, ChangeDetection change_detection);
void json_snapshot_field(util::JsonWriter& writer, const std::optional<SnapshotHook>& snapshot);
void json_remote_list_field(util::JsonWriter& writer, const std::vector<Remote>& remotes);

// The whole job object, as the next value of `writer`.
void write_job_json(util::JsonWriter& writer, const Job& job);

// The job object as a compact text, or the writer's failure (no partial text).
[[nodiscard]] Result<std::string> job_to_json(const Job& job);

// A job from the text of its object: a JSON syntax error is the JSON reader's text; a reading
// error is placed at the value concerned.
[[nodiscard]] Result<Job> job_from_json(std::string_view text);

// A job from an already parsed object (the console's argument); errors carry no position.
[[nodiscard]] Result<Job> job_from_json(const util::JsonValue& value);

// The value tree (value.hpp) of a JSON value, with the members of every object in ascending byte
// order of their keys (equal keys keep their order) and, when `with_positions`, the starting
// place of every value (its byte column) as its span.
[[nodiscard]] Value value_from_json(const util::JsonValue& value, bool with_positions);

}  // namespace vardok::config
