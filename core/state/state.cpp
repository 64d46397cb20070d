/*
 * Keeps the per-job run records in state.json inside the state folder. Reading is forgiving:
 * load_state hands the checked text to parse_state, and whatever cannot be used gives an empty
 * State instead of an error. Writing goes through update_state, which under a lock loads the file,
 * applies the caller's change and replaces the file by renaming a finished temporary one. Readers
 * take no lock and rely on that rename.
 */
#include "core/state/state.hpp"

#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/lock.hpp"
#include "platform/read_file.hpp"

namespace vardok::state {

namespace {

constexpr std::string_view k_state_file = "state.json";
// In the same folder as the state file, so that the rename stays within one file system.
constexpr std::string_view k_temp_file = "state.json.tmp";
// A file of its own, because state.json is replaced on each update and a lock on it would stay
// with the old file.
constexpr std::string_view k_lock_file = "state.lock";

// Larger than any state a system with thousands of jobs writes; a bigger file is not ours.
constexpr std::size_t k_max_state_bytes = 64 * 1024 * 1024;

// Accepts null or a date-time string. A string that does not parse is an error, which in the end
// makes parse_state discard the whole text.
Status read_optional_time(util::JsonReader& reader, std::optional<util::DateTime>& out) {
    auto null = reader.read_null_if_present();
    if (!null) {
        return fail(std::move(null).error());
    }
    if (*null) {
        out.reset();
        return ok();
    }
    std::string text;
    VARDOK_TRY(reader.read_string(text));
    auto time = job::parse_record_time(text);
    if (!time) {
        return fail(reader.error("invalid date-time"));
    }
    out = *time;
    return ok();
}

// The member is a template argument, so the lambda needs no capture and the field table can be
// constexpr.
template <auto Member>
constexpr util::JsonField<JobState> time_field(std::string_view name) {
    return {name, util::JsonNeed::optional, [](util::JsonReader& reader, JobState& entry) {
                return read_optional_time(reader, entry.*Member);
            }};
}

Status read_job_state(util::JsonReader& reader, JobState& out) {
    static constexpr util::JsonField<JobState> k_fields[] = {
        time_field<&JobState::last_run>("last_run"),
        util::json_field<&JobState::last_status>("last_status"),
        util::json_field<&JobState::last_snapshot>("last_snapshot"),
        time_field<&JobState::last_success>("last_success"),
        util::json_field<&JobState::runs_since_test>("runs_since_test"),
    };
    return util::read_json_record(reader, "struct JobState", k_fields, out);
}

// The value of "jobs": one entry per member; a name given again replaces the earlier entry.
Status read_jobs(util::JsonReader& reader, State& out) {
    VARDOK_TRY(reader.begin_object("a map"));
    out.jobs.clear();
    std::string name;
    while (true) {
        auto more = reader.next_key(name);
        if (!more) {
            return fail(std::move(more).error());
        }
        if (!*more) {
            return ok();
        }
        // A fresh entry for each name, so that fields missing from one job do not take over values
        // of the job before.
        JobState entry;
        VARDOK_TRY(read_job_state(reader, entry));
        out.jobs.insert_or_assign(name, std::move(entry));
    }
}

// An absent time is written as null and the key is kept; read_optional_time turns it back into
// none.
void write_optional_time(util::JsonWriter& w, std::string_view key,
                         const std::optional<util::DateTime>& time) {
    w.key(key);
    if (time) {
        w.string(job::format_record_time(*time));
    } else {
        w.null();
    }
}

Status write_temp_file(const std::filesystem::path& path, std::string_view text) {
    auto file = platform::File::create(path);
    if (!file) {
        return fail(std::move(file).error());
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    VARDOK_TRY(file->write_all(std::span<const std::uint8_t>(bytes, text.size())));
    // Flushed before the caller renames the file, or a power cut could leave state.json in place
    // with its contents missing.
    return file->sync();
}

}  // namespace

State parse_state(std::string_view text) {
    static constexpr util::JsonField<State> k_fields[] = {
        {"jobs", util::JsonNeed::required, read_jobs},
    };
    State state;
    util::JsonReader reader(text);
    // finish is reached only after a good record and rejects text that follows it. Either failure
    // returns a new State, so jobs read before the error are dropped too.
    if (!util::read_json_record(reader, "struct State", k_fields, state) || !reader.finish()) {
        return {};
    }
    return state;
}

State load_state(const std::filesystem::path& state_dir) {
    // One byte more than allowed is requested so that the size test can tell a full file from a
    // larger one: 67,108,864 bytes pass, 67,108,865 do not.
    auto text = platform::read_file_start(state_dir / k_state_file, k_max_state_bytes + 1);
    if (!text || text->size() > k_max_state_bytes || !util::is_valid_utf8(*text)) {
        return {};
    }
    return parse_state(*text);
}

// Null when the job has no record. The pointer reaches into state and must not outlive it.
const JobState* find_job_state(const State& state, std::string_view job) {
    const auto it = state.jobs.find(job);
    return it == state.jobs.end() ? nullptr : &it->second;
}

JobState* find_job_state(State& state, std::string_view job) {
    const auto it = state.jobs.find(job);
    return it == state.jobs.end() ? nullptr : &it->second;
}

// The keys have to match the field names in read_job_state and parse_state, or the text does not
// read back as the same state.
std::string state_to_json(const State& state) {
    std::string out;
    util::JsonWriter w(out, util::JsonStyle::pretty);
    w.begin_object();
    w.key("jobs");
    w.begin_object();
    for (const auto& [name, entry] : state.jobs) {
        w.key(name);
        w.begin_object();
        write_optional_time(w, "last_run", entry.last_run);
        w.key("last_status");
        if (entry.last_status) {
            json_write(w, *entry.last_status);
        } else {
            w.null();
        }
        util::json_member(w, "last_snapshot", entry.last_snapshot);
        write_optional_time(w, "last_success", entry.last_success);
        util::json_member(w, "runs_since_test", entry.runs_since_test);
        w.end_object();
    }
    w.end_object();
    w.end_object();
    return out;
}

// The change runs with the lock held and gets an empty State when there is no usable file. Until
// the rename, state.json is untouched, so a failure before it leaves the previous records as they
// were.
Status update_state(const std::filesystem::path& state_dir, const std::function<void(State&)>& change) {
    std::error_code ec;
    std::filesystem::create_directories(state_dir, ec);
    if (ec) {
        return fail(state_dir.string() + ": " + platform::os_error_text(ec.value()));
    }
    // Held from the load to the rename, so that a writer in another process applies its change to
    // this one's file and not to the one both loaded before.
    const auto lock_path = state_dir / k_lock_file;
    auto lock = platform::FileLock::lock(lock_path);
    if (!lock) {
        return fail(lock_path.string() + ": " + lock.error());
    }
    State state = load_state(state_dir);
    change(state);
    const std::string text = state_to_json(state);
    const auto temp = state_dir / k_temp_file;
    // The temporary name is fixed, so only the lock keeps two writers from sharing the file. The
    // cleanup ignores its own error so that the caller gets the one from writing.
    if (auto written = write_temp_file(temp, text); !written) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return written;
    }
    if (auto renamed = platform::rename_file(temp, state_dir / k_state_file); !renamed) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        return renamed;
    }
    // The new file is in place either way; a folder that cannot be flushed changes nothing here.
    (void)platform::sync_folder(state_dir);
    return ok();
}

}  // namespace vardok::state
