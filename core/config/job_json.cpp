/*
 * Turns a Job into JSON text and back. Writing goes straight from the struct into a JsonWriter,
 * field by field, and a failure stays in the writer until job_to_json asks for its status. Reading
 * takes a detour: value_from_json rebuilds the parsed JSON as a Value tree, read_job passes that
 * tree to deserialize_job, and a ReadError is flattened into one line of text. The two
 * job_from_json overloads share this path and differ in whether the tree carries positions, which
 * decides whether a message can end with a place.
 */
#include "core/config/job_json.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/util/json_reader.hpp"

namespace vardok::config {

namespace {

// Each mapping becomes a two-element array instead of an object, so a pair from A to B gives
// "map":[["A","B"]]. An empty map still gives an empty array.
void write_snapshot(util::JsonWriter& writer, const SnapshotHook& snapshot) {
    writer.begin_object();
    util::json_member(writer, "create", snapshot.create);
    util::json_member(writer, "remove", snapshot.remove);
    writer.key("map");
    writer.begin_array();
    for (const SnapshotMapping& pair : snapshot.map) {
        writer.begin_array();
        util::json_write(writer, pair.from);
        util::json_write(writer, pair.to);
        writer.end_array();
    }
    writer.end_array();
    writer.end_object();
}

// There is no branch on the kind: the members that a kind has no use for are written too, so the
// object has the same shape for each remote.
void write_remote(util::JsonWriter& writer, const Remote& remote) {
    writer.begin_object();
    util::json_member(writer, "kind", remote.kind);
    util::json_member(writer, "keep", remote.keep);
    util::json_member(writer, "upload_limit_mb", remote.upload_limit_mb);
    util::json_member(writer, "endpoint", remote.endpoint);
    util::json_member(writer, "region", remote.region);
    util::json_member(writer, "bucket", remote.bucket);
    util::json_member(writer, "prefix", remote.prefix);
    util::json_member(writer, "access_key", remote.access_key);
    util::json_member(writer, "secret_key_file", remote.secret_key_file);
    util::json_member(writer, "host", remote.host);
    util::json_member(writer, "port", remote.port);
    util::json_member(writer, "user", remote.user);
    util::json_member(writer, "key_file", remote.key_file);
    util::json_member(writer, "path", remote.path);
    writer.end_object();
}

// Saturates instead of wrapping: a plain cast would turn 4294967296 into 0, while this gives
// 4294967295.
std::uint32_t clamp_position(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

std::string render(const ReadError& error) {
    if (!error.span.known()) {
        return error.message;
    }
    return fmt::format("{} at line {} column {}", error.message, error.span.begin.line,
                       error.span.begin.column);
}

Result<Job> read_job(const Value& value) {
    // The dialect has an effect on enumerations: a number where a word belongs is then an
    // invalid-type error that expects "string or map".
    auto job = deserialize_job(value, Dialect::json);
    if (!job) {
        return fail(render(job.error()));
    }
    // The job sits inside the result object, so without the move this return would copy it with
    // all its strings and lists.
    return std::move(*job);
}

}  // namespace

// Enumerations are written as the word from to_word, the key first and then its value; the mode
// and change detection writers below work the same way.
void json_compression_field(util::JsonWriter& writer, Compression compression) {
    writer.key("compression");
    writer.string(to_word(compression));
}

void json_level_field(util::JsonWriter& writer, std::optional<std::int32_t> level) {
    util::json_member(writer, "level", level);
}

void json_mode_field(util::JsonWriter& writer, BackupMode mode) {
    writer.key("mode");
    writer.string(to_word(mode));
}

void json_change_detection_field(util::JsonWriter& writer, ChangeDetection change_detection) {
    writer.key("change_detection");
    writer.string(to_word(change_detection));
}

// An absent hook is written as an explicit null, which the reader of optional members turns back
// into "not set".
void json_snapshot_field(util::JsonWriter& writer, const std::optional<SnapshotHook>& snapshot) {
    writer.key("snapshot");
    if (snapshot) {
        write_snapshot(writer, *snapshot);
    } else {
        writer.null();
    }
}

// No remotes gives an empty array, not null: the list reader accepts arrays only and would refuse
// a null.
void json_remote_list_field(util::JsonWriter& writer, const std::vector<Remote>& remotes) {
    writer.key("remote");
    writer.begin_array();
    for (const Remote& remote : remotes) {
        write_remote(writer, remote);
    }
    writer.end_array();
}

// The order of these calls is the order of the keys in the text. Reading does not depend on it,
// since value_from_json sorts the members by key.
void write_job_json(util::JsonWriter& writer, const Job& job) {
    writer.begin_object();
    util::json_member(writer, "name", job.name);
    util::json_member(writer, "sources", job.sources);
    util::json_member(writer, "destination", job.destination);
    util::json_member(writer, "schedule", job.schedule);
    util::json_member(writer, "keep", job.keep);
    util::json_member(writer, "max_age_days", job.max_age_days);
    util::json_member(writer, "exclude", job.exclude);
    json_compression_field(writer, job.compression);
    json_level_field(writer, job.level);
    util::json_member(writer, "long_distance", job.long_distance);
    json_mode_field(writer, job.mode);
    json_change_detection_field(writer, job.change_detection);
    util::json_member(writer, "full_every", job.full_every);
    util::json_member(writer, "encryption_key_file", job.encryption_key_file);
    util::json_member(writer, "vss", job.vss);
    json_snapshot_field(writer, job.snapshot);
    util::json_member(writer, "read_limit_mb", job.read_limit_mb);
    util::json_member(writer, "space_check", job.space_check);
    util::json_member(writer, "restore_test_every", job.restore_test_every);
    util::json_member(writer, "stale_hours", job.stale_hours);
    util::json_member(writer, "prune_before", job.prune_before);
    util::json_member(writer, "verify", job.verify);
    util::json_member(writer, "catch_up", job.catch_up);
    util::json_member(writer, "pre_command", job.pre_command);
    util::json_member(writer, "post_command", job.post_command);
    util::json_member(writer, "enabled", job.enabled);
    json_remote_list_field(writer, job.remote);
    writer.end_object();
}

Result<std::string> job_to_json(const Job& job) {
    std::string out;
    // The writer fills the string declared above it, which therefore has to outlive the writer.
    util::JsonWriter writer(out, util::JsonStyle::compact);
    write_job_json(writer, job);
    // The field writers return nothing, so this one check covers the whole object. It must come
    // before the return, or a text cut short by a failure would pass as a result.
    VARDOK_TRY(writer.status());
    return out;
}

// Calls itself for array elements and object members, so the recursion is as deep as the JSON is
// nested. The flag is handed down unchanged, so either the whole tree has positions or none of it
// has.
Value value_from_json(const util::JsonValue& json, bool with_positions) {
    Value value;
    if (with_positions) {
        const util::JsonPosition position = json.position();
        value.span.begin = Position{clamp_position(position.line), clamp_position(position.column)};
        // Only the starting place is known, so the span is empty and its end equals its beginning.
        value.span.end = value.span.begin;
    }
    switch (json.type()) {
        case util::JsonType::null:
            value.kind = Value::Kind::null;
            break;
        case util::JsonType::boolean:
            value.kind = Value::Kind::boolean;
            value.boolean = json.as_bool();
            break;
        case util::JsonType::number: {
            const util::JsonNumber& number = json.as_number();
            switch (number.kind) {
                case util::JsonNumber::Kind::unsigned_integer:
                    value.kind = Value::Kind::integer;
                    value.magnitude = number.u;
                    break;
                case util::JsonNumber::Kind::signed_integer:
                    value.kind = Value::Kind::integer;
                    // Sign and magnitude are kept apart: -5 becomes negative with magnitude 5, and
                    // 5 becomes not negative with magnitude 5.
                    value.negative = number.i < 0;
                    // Through unsigned arithmetic, so that the most negative value has its magnitude.
                    value.magnitude = number.i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(number.i)
                                                   : static_cast<std::uint64_t>(number.i);
                    break;
                case util::JsonNumber::Kind::floating:
                    value.kind = Value::Kind::floating;
                    value.floating = number.f;
                    break;
            }
            break;
        }
        case util::JsonType::string:
            value.kind = Value::Kind::string;
            value.text = json.as_string();
            break;
        case util::JsonType::array:
            value.kind = Value::Kind::array;
            value.items.reserve(json.elements().size());
            for (const util::JsonValue& element : json.elements()) {
                value.items.push_back(value_from_json(element, with_positions));
            }
            break;
        case util::JsonType::object: {
            value.kind = Value::Kind::table;
            value.members.reserve(json.members().size());
            for (const util::JsonMember& member : json.members()) {
                Member out{member.key, {}, value_from_json(member.value, with_positions)};
                // JSON keeps no place of a key; its value's place stands for it.
                out.key_span = out.value.span;
                value.members.push_back(std::move(out));
            }
            // read_record takes members in this order, so it decides which of several errors is
            // reported first. The sort must be stable: if "name" is written twice, the second in
            // the text stays second and is the one reported as the duplicate.
            std::stable_sort(value.members.begin(), value.members.end(),
                             [](const Member& a, const Member& b) { return a.key < b.key; });
            break;
        }
    }
    return value;
}

// A syntax error is passed on as the parser worded it, without going through render. Positions are
// requested here because the caller has a text in which to look them up.
Result<Job> job_from_json(std::string_view text) {
    auto json = util::parse_json(text);
    if (!json) {
        return fail(std::move(json).error());
    }
    return read_job(value_from_json(*json, true));
}

// Spans keep their default here, as the caller holds a parsed value and no text to which a line
// and column could refer.
Result<Job> job_from_json(const util::JsonValue& value) {
    return read_job(value_from_json(value, false));
}

}  // namespace vardok::config
