/*
 * Tests the stored state of jobs: its JSON text, the reading of that text, lookup by name, and the
 * rewriting of state.json in a folder. The text tests pair state_to_json with parse_state; the
 * file tests go through update_state, which loads the current state, hands it to a callback and
 * writes the result by way of state.json.tmp. Unusable input is expected to read as an empty
 * State, while a failed write must return an error text. Expected times assume a fixed offset of
 * three hours, so the fixture's zone and the time helper have to agree.
 */
#include "core/state/state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/job/records_support.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::state {
namespace {

using job::RunStatus;
using test::TempDir;

constexpr std::int32_t k_plus3 = 3 * 3600;

// The wall time is first counted as if it were UTC, then moved back by the offset to give the real
// instant. 02:00:00 on 3 March 2025 becomes 23:00:00 UTC on 2 March, with the offset kept beside
// it.
util::DateTime at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos) {
    const util::CivilTime wall{year, month, day, hour, minute, second};
    return {util::seconds_from_civil(wall) - k_plus3, nanos, k_plus3};
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class StateTest : public ::testing::Test {
  protected:
    // A POSIX zone gives what is added to local time to reach UTC, so -3 here means three hours
    // ahead of UTC, matching k_plus3. Without a fixed zone, a time read with Z and turned into
    // local time would depend on the machine.
    test::ScopedTimeZone m_zone{"<+03>-3"};
};

JobState full_entry() {
    JobState e;
    e.last_run = at(2025, 3, 4, 2, 0, 0, 123'000'000);
    e.last_status = RunStatus::partial;
    e.last_snapshot = "web-20250304-020000.tar.zst";
    e.last_success = at(2025, 3, 3, 2, 0, 0, 0);
    e.runs_since_test = 3;
    return e;
}

// The text of full_entry() as it stands inside "jobs", so the two must change together.
// 123'000'000 nanoseconds appear as .123, and zero nanoseconds give no fraction at all.
const std::string k_web_entry =
    "    \"web\": {\n"
    "      \"last_run\": \"2025-03-04T02:00:00.123+03:00\",\n"
    "      \"last_status\": \"partial\",\n"
    "      \"last_snapshot\": \"web-20250304-020000.tar.zst\",\n"
    "      \"last_success\": \"2025-03-03T02:00:00+03:00\",\n"
    "      \"runs_since_test\": 3\n"
    "    }";

// A default JobState still writes its five members: missing values become null instead of being
// left out, and the counter becomes 0.
std::string empty_entry(const std::string& name) {
    return "    \"" + name +
           "\": {\n"
           "      \"last_run\": null,\n"
           "      \"last_status\": null,\n"
           "      \"last_snapshot\": null,\n"
           "      \"last_success\": null,\n"
           "      \"runs_since_test\": 0\n"
           "    }";
}

TEST_F(StateTest, GoldenTexts) {
    EXPECT_EQ(state_to_json(State{}), "{\n  \"jobs\": {}\n}");

    State one;
    one.jobs["web"] = full_entry();
    EXPECT_EQ(state_to_json(one), "{\n  \"jobs\": {\n" + k_web_entry + "\n  }\n}");

    // Byte order of the names: capitals first.
    State several;
    several.jobs["b"] = {};
    several.jobs["web"] = full_entry();
    several.jobs["A"] = {};
    several.jobs["a"] = {};
    // The jobs were added as b, web, A, a, so the expected order cannot come from the order of
    // insertion.
    EXPECT_EQ(state_to_json(several), "{\n  \"jobs\": {\n" + empty_entry("A") + ",\n" + empty_entry("a") +
                                          ",\n" + empty_entry("b") + ",\n" + k_web_entry + "\n  }\n}");
}

TEST_F(StateTest, TextReadsBack) {
    State state;
    state.jobs["web"] = full_entry();
    // Mixes one set field with nulls, so that a null written for a missing value is also shown to
    // read back as missing.
    state.jobs["db"] = {};
    state.jobs["db"].last_status = RunStatus::failed;
    EXPECT_EQ(parse_state(state_to_json(state)), state);
}

TEST_F(StateTest, TextsThatReadAsEmpty) {
    const std::string good = "{\"jobs\":{\"web\":{}}}";
    // Proves that the base text is accepted. Otherwise the cases below that add a byte order mark
    // or trailing text to it could pass for the wrong reason.
    ASSERT_EQ(parse_state(good).jobs.size(), 1u);
    // One fault anywhere empties the whole state: in the last text the valid job "ok" is dropped
    // along with "bad". A repeated "jobs" or a repeated field inside an entry counts as a fault,
    // unlike a repeated job name. 4294967296 is one more than a 32-bit unsigned counter can hold,
    // and a time without an offset is refused.
    const std::string empty_texts[] = {
        "",
        "{}",
        "not json",
        "[]",
        "\xEF\xBB\xBF" + good,
        good + "x",
        good + good,
        "{\"jobs\":{},\"jobs\":{}}",
        "{\"jobs\":null}",
        "{\"jobs\":[]}",
        "{\"jobs\":{\"web\":null}}",
        "{\"jobs\":{\"web\":{\"runs_since_test\":-1}}}",
        "{\"jobs\":{\"web\":{\"runs_since_test\":1.5}}}",
        "{\"jobs\":{\"web\":{\"runs_since_test\":4294967296}}}",
        "{\"jobs\":{\"web\":{\"runs_since_test\":null}}}",
        "{\"jobs\":{\"web\":{\"runs_since_test\":\"1\"}}}",
        "{\"jobs\":{\"web\":{\"last_status\":\"OK\"}}}",
        "{\"jobs\":{\"web\":{\"last_status\":1}}}",
        "{\"jobs\":{\"web\":{\"last_run\":\"2025-03-04T02:00:00\"}}}",
        "{\"jobs\":{\"web\":{\"last_success\":5}}}",
        "{\"jobs\":{\"web\":{\"last_snapshot\":true}}}",
        "{\"jobs\":{\"web\":{\"last_status\":\"ok\",\"last_status\":\"ok\"}}}",
        "{\"jobs\":{\"ok\":{}, \"bad\":{\"runs_since_test\":-1}}}",
    };
    for (const auto& text : empty_texts) {
        EXPECT_EQ(parse_state(text), State{}) << text;
    }
}

TEST_F(StateTest, ReadingRules) {
    // Only last_status, with a Turkish word.
    auto state = parse_state(R"({"jobs":{"web":{"last_status":"kismi"}}})");
    ASSERT_EQ(state.jobs.size(), 1u);
    JobState expected;
    expected.last_status = RunStatus::partial;
    EXPECT_EQ(state.jobs.at("web"), expected);

    // The later of two entries of one name wins; unknown members are ignored anywhere; nulls are none.
    state = parse_state(R"( {"version":[1,{"x":2}],"jobs":{"web":{"runs_since_test":1},)"
                        R"("web":{"runs_since_test":4294967295,"last_run":null,"extra":{},)"
                        R"("last_success":"2025-03-02T23:00:00Z","last_snapshot":null}},"jobs2":7} )"
                        "\r\n\t");
    ASSERT_EQ(state.jobs.size(), 1u);
    expected = {};
    // The largest 32-bit unsigned value is still accepted; one more is among the rejected texts
    // above.
    expected.runs_since_test = 4294967295u;
    expected.last_success = at(2025, 3, 3, 2, 0, 0, 0);  // turned into local time
    EXPECT_EQ(state.jobs.at("web"), expected);

    // A status may be a plain word or, as for "b", an object whose member name is the word and
    // whose value is null.
    state =
        parse_state(R"({"jobs":{"a":{"last_status":"basarili"},"b":{"last_status":{"basarisiz":null}}}})");
    EXPECT_EQ(state.jobs.at("a").last_status, RunStatus::ok);
    EXPECT_EQ(state.jobs.at("b").last_status, RunStatus::failed);
}

TEST_F(StateTest, FindIsExact) {
    State state;
    state.jobs["Web"].runs_since_test = 1;
    state.jobs["web"].runs_since_test = 2;
    ASSERT_NE(find_job_state(state, "web"), nullptr);
    EXPECT_EQ(find_job_state(state, "web")->runs_since_test, 2u);
    EXPECT_EQ(find_job_state(state, "Web")->runs_since_test, 1u);
    EXPECT_EQ(find_job_state(state, "WEB"), nullptr);
    // A prefix of a stored name must not match; as_const also checks that the lookup works on a
    // const State.
    EXPECT_EQ(find_job_state(std::as_const(state), "we"), nullptr);
    // The returned pointer refers to the entry inside the state, so a write through it must show
    // up in state.jobs.
    find_job_state(state, "web")->runs_since_test = 5;
    EXPECT_EQ(state.jobs.at("web").runs_since_test, 5u);
}

TEST_F(StateTest, LoadFromFiles) {
    const TempDir dir;
    EXPECT_EQ(load_state(dir.path()), State{});  // no file
    EXPECT_EQ(load_state(dir.path() / "missing"), State{});
    // The byte 0xFF never occurs in UTF-8, so this fails on its encoding although the JSON
    // structure is sound.
    write_text(dir.path() / "state.json", "{\"jobs\":{\"w\xff\":{}}}");  // not UTF-8
    EXPECT_EQ(load_state(dir.path()), State{});
    State state;
    state.jobs["web"] = full_entry();
    write_text(dir.path() / "state.json", state_to_json(state));
    EXPECT_EQ(load_state(dir.path()), state);
}

TEST_F(StateTest, UpdateWritesTheFileThroughTheTemporary) {
    const TempDir dir;
    const auto state_dir = dir.path() / "new" / "state";
    // Neither "new" nor "state" exists yet, so the update has to create both levels before it can
    // write.
    ASSERT_TRUE(update_state(state_dir, [](State& s) { s.jobs["web"] = full_entry(); }));
    EXPECT_EQ(read_text(state_dir / "state.json"), "{\n  \"jobs\": {\n" + k_web_entry + "\n  }\n}");
    EXPECT_FALSE(std::filesystem::exists(state_dir / "state.json.tmp"));

    // The change sees the latest file.
    ASSERT_TRUE(update_state(state_dir, [](State& s) {
        EXPECT_EQ(s.jobs.size(), 1u);
        s.jobs["db"] = {};
    }));
    EXPECT_EQ(load_state(state_dir).jobs.size(), 2u);

    // A damaged file reads as empty, and the next write holds the one job alone.
    write_text(state_dir / "state.json", "{broken");
    ASSERT_TRUE(update_state(state_dir, [](State& s) { s.jobs["db"] = {}; }));
    EXPECT_EQ(read_text(state_dir / "state.json"), "{\n  \"jobs\": {\n" + empty_entry("db") + "\n  }\n}");
}

TEST_F(StateTest, FailedWritesKeepThePreviousFile) {
    const TempDir dir;
    ASSERT_TRUE(update_state(dir.path(), [](State& s) { s.jobs["web"] = {}; }));
    const std::string before = read_text(dir.path() / "state.json");

    // state.json is a folder that is not empty: the rename fails.
    std::filesystem::remove(dir.path() / "state.json");
    std::filesystem::create_directories(dir.path() / "state.json" / "x");
    auto result = update_state(dir.path(), [](State& s) { s.jobs["db"] = {}; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory (os error 21)");
    // The temporary had already been written when the rename failed, so its absence shows that the
    // failure path removes it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json.tmp"));
    std::filesystem::remove_all(dir.path() / "state.json");

    // The temporary cannot be created.
    write_text(dir.path() / "state.json", before);
    // A directory cannot be opened for writing, so this fails one step earlier than the rename
    // with the same system error. The existing state.json must therefore stay byte for byte as it
    // was.
    std::filesystem::create_directories(dir.path() / "state.json.tmp" / "x");
    result = update_state(dir.path(), [](State& s) { s.jobs["db"] = {}; });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Is a directory (os error 21)");
    EXPECT_EQ(read_text(dir.path() / "state.json"), before);
    std::filesystem::remove_all(dir.path() / "state.json.tmp");

    // The folder cannot be created.
    write_text(dir.path() / "file", "x");
    // "file" is a regular file, so no folder can be made below it. Here the error text starts with
    // the path, which the two errors above do not.
    result = update_state(dir.path() / "file" / "state", [](State&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (dir.path() / "file" / "state").string() + ": Not a directory (os error 20)");

    // The lock file cannot be opened.
    std::filesystem::create_directories(dir.path() / "locked" / "state.lock");
    result = update_state(dir.path() / "locked", [](State&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (dir.path() / "locked" / "state.lock").string() + ": Is a directory (os error 21)");
}

// Two processes record many runs of different jobs at once; each update must land on the file the
// other one just wrote, so that every entry is there afterwards.
TEST_F(StateTest, ConcurrentWritersLoseNothing) {
    const TempDir dir;
    constexpr int k_updates = 150;
    auto writer = [&](char prefix) {
        // The prefix is captured by value because the returned function outlives the call to
        // writer; dir lives until the end of the test.
        return [&dir, prefix] {
            for (int i = 0; i < k_updates; ++i) {
                const std::string name = std::string(1, prefix) + std::to_string(i);
                // Each round adds a new name and also raises a counter shared by all rounds of
                // this writer. The counter depends on the value stored before, so a stale read
                // would show up as a lower total.
                auto result = update_state(dir.path(), [&](State& s) {
                    s.jobs[name].runs_since_test = static_cast<std::uint32_t>(i);
                    s.jobs[std::string(1, prefix)].runs_since_test += 1;
                });
                if (!result) {
                    return 1;
                }
            }
            return 0;
        };
    };
    // Both children are started before either is waited for, so that their updates can overlap.
    const pid_t a = test::records::start_child(writer('a'));
    const pid_t b = test::records::start_child(writer('b'));
    ASSERT_EQ(test::records::wait_child(a), 0);
    ASSERT_EQ(test::records::wait_child(b), 0);
    const State state = load_state(dir.path());
    // Each writer leaves 150 numbered entries and one counter under its bare prefix: 2 * 150 + 2 =
    // 302.
    ASSERT_EQ(state.jobs.size(), 2u * k_updates + 2);
    for (const char prefix : {'a', 'b'}) {
        EXPECT_EQ(state.jobs.at(std::string(1, prefix)).runs_since_test,
                  static_cast<std::uint32_t>(k_updates));
        for (int i = 0; i < k_updates; ++i) {
            const auto* entry = find_job_state(state, std::string(1, prefix) + std::to_string(i));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->runs_since_test, static_cast<std::uint32_t>(i));
        }
    }
}

}  // namespace
}  // namespace vardok::state
