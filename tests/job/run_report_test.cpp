/*
 * Checks how a run report is written as one JSON line to history.jsonl and read back from there.
 * Most tests start from one sample report, which exists as an object, as its exact line and as a
 * list of members; a case changes one thing and compares the outcome with the sample. Reading is
 * strict about a line but not about the file: a bad line is skipped and its neighbours are kept,
 * unless the file is not UTF-8. Times are read back in local time, so the tests that compare them
 * fix the time zone first.
 */
#include "core/job/run_report.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/job/records_support.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::job {
namespace {

using archive::BackupKind;
using test::TempDir;

// The instant whose wall clock in `offset` seconds east of UTC is the given time.
util::DateTime at(int year, int month, int day, int hour, int minute, int second, std::uint32_t nanos,
                  std::int32_t offset) {
    // For example, 02:00 with an offset of 10800 is stored as 23:00 UTC of the day before, with
    // the offset kept beside it.
    const util::CivilTime wall{year, month, day, hour, minute, second};
    return {util::seconds_from_civil(wall) - offset, nanos, offset};
}

constexpr std::int32_t k_plus3 = 3 * 3600;

// Must stay in step with k_sample_line and sample_members(), which hold the same report as text.
// Only the error is left unset, so that the sample also covers a null.
RunReport sample_report() {
    RunReport r;
    r.job = "web";
    r.started = at(2025, 3, 4, 2, 0, 0, 0, k_plus3);
    r.finished = at(2025, 3, 4, 2, 0, 5, 500'000'000, k_plus3);
    r.status = RunStatus::partial;
    r.kind = BackupKind::diff;
    r.snapshot = "web-20250304-020000.diff.tar.zst";
    r.files = 10;
    r.stored_files = 4;
    r.bytes = 2048;
    r.archive_bytes = 512;
    r.skipped = 1;
    r.changed = 2;
    r.deleted = {"web-20250301-020000.tar.zst", "web-20250302-020000.diff.tar.zst"};
    r.remotes = {"s3://bucket/web: 1 sent, 0 deleted"};
    r.restore_test = true;
    // These hold what JSON has to escape, a tab, quotation marks, a backslash and a line feed,
    // together with letters beyond ASCII that are written as they are.
    r.warnings = {"tab\there \"quoted\" \\ line\nnext", "çğü ☃"};
    return r;
}

const std::string k_sample_line =
    R"({"job":"web","started":"2025-03-04T02:00:00+03:00","finished":"2025-03-04T02:00:05.500+03:00",)"
    R"("status":"partial","kind":"diff","snapshot":"web-20250304-020000.diff.tar.zst","files":10,)"
    R"("stored_files":4,"bytes":2048,"archive_bytes":512,"skipped":1,"changed":2,)"
    R"("deleted":["web-20250301-020000.tar.zst","web-20250302-020000.diff.tar.zst"],)"
    R"("remotes":["s3://bucket/web: 1 sent, 0 deleted"],"restore_test":true,"error":null,)"
    R"("warnings":["tab\there \"quoted\" \\ line\nnext","çğü ☃"]})";

class HistoryTest : public ::testing::Test {
  protected:
    // In this POSIX notation the number counts hours west of UTC, so -3 means three hours east.
    // Reading converts times to the local zone, and without this setting the reports would carry
    // the offset of the machine and differ from the sample.
    test::ScopedTimeZone m_zone{"<+03>-3"};
};

// The whole line is compared as text, so a changed order of members or an added blank fails as
// well as a wrong value.
TEST_F(HistoryTest, ReportIsOneCompactLineInMemberOrder) {
    EXPECT_EQ(history_line(sample_report()), k_sample_line);
}

// What a run did not produce is still written: unset values as null, counts as 0 and lists as [].
// No member is left out.
TEST_F(HistoryTest, NoBackupWritesNulls) {
    RunReport r;
    r.job = "db";
    r.started = at(2025, 1, 2, 3, 4, 5, 0, k_plus3);
    r.finished = r.started;
    r.status = RunStatus::failed;
    r.error = "disk full";
    EXPECT_EQ(history_line(r),
              R"({"job":"db","started":"2025-01-02T03:04:05+03:00","finished":"2025-01-02T03:04:05+03:00",)"
              R"("status":"failed","kind":null,"snapshot":null,"files":0,"stored_files":0,"bytes":0,)"
              R"("archive_bytes":0,"skipped":0,"changed":0,"deleted":[],"remotes":[],"restore_test":null,)"
              R"("error":"disk full","warnings":[]})");
}

TEST_F(HistoryTest, LineReadsBackAsTheSameReport) {
    const auto report = parse_history_line(k_sample_line, std::nullopt);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, sample_report());
}

// Each byte that cannot be decoded becomes one U+FFFD, which is EF BF BD in UTF-8: \xff\xfe gives
// two of them, and a lone \xc3 at the end gives one. This keeps the line readable, as a single bad
// byte in the file would make read_history return nothing.
TEST_F(HistoryTest, TextThatIsNotUtf8BecomesReplacementCharacter) {
    RunReport r = sample_report();
    r.error = "cannot read /data/\xff\xfe.bin";
    r.warnings = {"bad \xc3"};
    const std::string line = history_line(r);
    EXPECT_NE(line.find("\"error\":\"cannot read /data/\xEF\xBF\xBD\xEF\xBF\xBD.bin\""), std::string::npos)
        << line;
    const auto back = parse_history_line(line, std::nullopt);
    ASSERT_TRUE(back);
    // The replacement is final: reading gives back the replacement character, not the original
    // byte.
    EXPECT_EQ(back->warnings, std::vector<std::string>{"bad \xEF\xBF\xBD"});
}

TEST(RecordTime, FractionOnlyWhenNotZeroAndZForZeroOffset) {
    struct Case {
        util::DateTime time;
        std::string text;
    };
    // The fraction has 3, 6 or 9 digits, the fewest that lose nothing: 123'456'000 ns fits in six,
    // while 123'456'700 ns needs all nine, zeros at the end included. The last offset is -19800
    // seconds, written as -05:30.
    const Case cases[] = {
        {at(2025, 3, 4, 2, 0, 0, 0, k_plus3), "2025-03-04T02:00:00+03:00"},
        {at(2025, 3, 4, 2, 0, 0, 123'000'000, k_plus3), "2025-03-04T02:00:00.123+03:00"},
        {at(2025, 3, 4, 2, 0, 0, 123'456'000, k_plus3), "2025-03-04T02:00:00.123456+03:00"},
        {at(2025, 3, 4, 2, 0, 0, 123'456'700, k_plus3), "2025-03-04T02:00:00.123456700+03:00"},
        {at(2025, 3, 4, 2, 0, 0, 1, k_plus3), "2025-03-04T02:00:00.000000001+03:00"},
        {at(2025, 3, 4, 23, 0, 0, 0, 0), "2025-03-04T23:00:00Z"},
        {at(2025, 3, 4, 23, 0, 0, 0, -(5 * 3600 + 30 * 60)), "2025-03-04T23:00:00-05:30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_record_time(c.time), c.text);
    }
}

TEST(RecordTime, ReadAsLocalTime) {
    // This test does not use the fixture, so it sets the zone itself.
    const test::ScopedTimeZone zone("<+03>-3");
    struct Case {
        std::string text;
        std::optional<util::DateTime> time;
    };
    // Whatever offset the text has, the result is the same instant in local time: 01:00 at +02:00
    // is 23:00 UTC and so 02:00 at +03:00. A small z is accepted. A time without an offset, a
    // blank in place of the T and a day that does not exist are refused.
    const Case cases[] = {
        {"2025-03-04T02:00:00+03:00", at(2025, 3, 4, 2, 0, 0, 0, k_plus3)},
        {"2025-03-03T23:00:00Z", at(2025, 3, 4, 2, 0, 0, 0, k_plus3)},
        {"2025-03-03T23:00:00.5z", at(2025, 3, 4, 2, 0, 0, 500'000'000, k_plus3)},
        {"2025-03-04T01:00:00.123456789+02:00", at(2025, 3, 4, 2, 0, 0, 123'456'789, k_plus3)},
        {"2025-03-04T02:00:00", std::nullopt},
        {"2025-03-04 02:00:00Z", std::nullopt},
        {"2025-02-30T02:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_record_time(c.text), c.time) << c.text;
    }
}

TEST(RunStatusWords, WrittenWordsAndTurkishReadings) {
    EXPECT_EQ(run_status_word(RunStatus::ok), "ok");
    EXPECT_EQ(run_status_word(RunStatus::partial), "partial");
    EXPECT_EQ(run_status_word(RunStatus::failed), "failed");
    // Six words are understood but only the first three are ever written; the Turkish ones are for
    // reading.
    const std::pair<std::string, RunStatus> words[] = {
        {"ok", RunStatus::ok},       {"partial", RunStatus::partial}, {"failed", RunStatus::failed},
        {"basarili", RunStatus::ok}, {"kismi", RunStatus::partial},   {"basarisiz", RunStatus::failed},
    };
    for (const auto& [word, status] : words) {
        EXPECT_EQ(parse_run_status(word), status) << word;
    }
    // Words are compared with their letter case, so even "OK" is unknown. The error repeats the
    // word and lists all that are accepted.
    const auto unknown = parse_run_status("OK");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(
        unknown.error(),
        "unknown variant `OK`, expected one of `ok`, `partial`, `failed`, `basarili`, `kismi`, `basarisiz`");
}

// A history line built from members, so that one case can drop, replace, repeat or add one.
struct Member {
    std::string name;
    std::string value;  // JSON text
};

// The order is that of the written line, because joining these members has to give k_sample_line
// again.
std::vector<Member> sample_members() {
    return {
        {"job", R"("web")"},
        {"started", R"("2025-03-04T02:00:00+03:00")"},
        {"finished", R"("2025-03-04T02:00:05.500+03:00")"},
        {"status", R"("partial")"},
        {"kind", R"("diff")"},
        {"snapshot", R"("web-20250304-020000.diff.tar.zst")"},
        {"files", "10"},
        {"stored_files", "4"},
        {"bytes", "2048"},
        {"archive_bytes", "512"},
        {"skipped", "1"},
        {"changed", "2"},
        {"deleted", R"(["web-20250301-020000.tar.zst","web-20250302-020000.diff.tar.zst"])"},
        {"remotes", R"(["s3://bucket/web: 1 sent, 0 deleted"])"},
        {"restore_test", "true"},
        {"error", "null"},
        {"warnings", R"(["tab\there \"quoted\" \\ line\nnext","çğü ☃"])"},
    };
}

// Names and values go in as they are, without escaping, so a value must already be JSON text; this
// is also how the cases get broken values into a line.
std::string line_of(const std::vector<Member>& members) {
    std::string out = "{";
    for (const auto& m : members) {
        // Only the opening brace is there before the first member, so a size above 1 means that a
        // comma is due.
        if (out.size() > 1) {
            out += ',';
        }
        out += '"' + m.name + "\":" + m.value;
    }
    return out + "}";
}

// A name that is not in the sample removes nothing and yields the plain sample line.
std::string without(const std::string& name) {
    auto members = sample_members();
    std::erase_if(members, [&](const Member& m) { return m.name == name; });
    return line_of(members);
}

// A known member gets its new value in its old place, so the order of the line is kept. An unknown
// one is added at the end, which is how "extra" and "Files" get into a line.
std::string with(const std::string& name, const std::string& value) {
    auto members = sample_members();
    bool found = false;
    for (auto& m : members) {
        if (m.name == name) {
            m.value = value;
            found = true;
        }
    }
    if (!found) {
        members.push_back({name, value});
    }
    return line_of(members);
}

std::string twice(const std::string& name) {
    auto members = sample_members();
    // Walks a second copy of the sample, because adding to the list while walking it would
    // invalidate the loop's iterators.
    for (const auto& m : sample_members()) {
        if (m.name == name) {
            members.push_back(m);
        }
    }
    return line_of(members);
}

TEST_F(HistoryTest, LinesThatAreSkipped) {
    // Proves first that the builder reproduces the good line. Otherwise the cases below could be
    // refused for a mistake in the builder and not for the one change they make.
    ASSERT_EQ(line_of(sample_members()), k_sample_line);
    // Some refusals are finer than they look. stored_files, remotes and warnings may be missing
    // but not null. 18446744073709551616 is 2^64, one more than the count can hold, and even -0 is
    // no count. A status may be an object with one word as its name, but only with null as the
    // value and not with two words.
    const std::string skipped[] = {
        "",
        "   ",
        "not json",
        k_sample_line.substr(0, k_sample_line.size() - 1),  // cut
        k_sample_line + "x",
        k_sample_line + ",",
        k_sample_line + " " + k_sample_line,  // a second value
        "\xEF\xBB\xBF" + k_sample_line,       // byte-order mark
        "[" + k_sample_line + "]",
        // Every required member.
        without("job"),
        without("started"),
        without("finished"),
        without("status"),
        without("files"),
        without("bytes"),
        without("archive_bytes"),
        without("skipped"),
        without("changed"),
        without("deleted"),
        // A member given twice.
        twice("files"),
        twice("job"),
        twice("warnings"),
        // Words.
        with("status", R"("OK")"),
        with("status", R"("succeeded")"),
        with("status", "null"),
        with("status", "1"),
        with("status", R"({"ok":1})"),
        with("status", R"({"ok":null,"failed":null})"),
        with("kind", R"("differential")"),
        with("kind", R"("Full")"),
        with("kind", "true"),
        // Counts.
        with("files", "-1"),
        with("files", "1.5"),
        with("files", "1e2"),
        with("files", R"("3")"),
        with("files", "18446744073709551616"),
        with("stored_files", "null"),
        with("bytes", "-0"),
        // Texts, lists and the restore test.
        with("job", "null"),
        with("job", "7"),
        with("snapshot", "1"),
        with("error", "false"),
        with("deleted", "null"),
        with("remotes", "null"),
        with("warnings", "null"),
        with("deleted", R"(["a",1])"),
        with("warnings", R"("one")"),
        with("restore_test", R"("yes")"),
        with("restore_test", "0"),
        // Times.
        with("started", R"("2025-03-04T02:00:00")"),
        with("finished", R"("2025-03-04")"),
        with("started", "1741042800"),
        with("started", "null"),
    };
    for (const auto& line : skipped) {
        EXPECT_FALSE(parse_history_line(line, std::nullopt)) << line;
    }
}

TEST_F(HistoryTest, LinesThatAreRead) {
    struct Case {
        std::string line;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they get
        // the report to change as their argument.
        void (*change)(RunReport&);  // from the sample report to the expected one
    };
    // Members that may be missing fall back to zero, an empty list or no value, and for the
    // optional ones null means the same as missing. The largest count is 18446744073709551615,
    // 2^64 - 1. Times with another offset need no change to the report, because 23:00 UTC and
    // 00:00 at +01:00 are both the sample's 02:00 at +03:00.
    const Case cases[] = {
        {"  \t" + k_sample_line + " \t\r\n", [](RunReport&) {}},
        {with("extra", R"({"any":[1,2,{"x":null}]})"), [](RunReport&) {}},
        {with("Files", R"("not a count")"), [](RunReport&) {}},  // names are exact
        {line_of([] {
             // A member the report does not know may come twice, even with values of different
             // types, whereas a known one given twice spoils the line. It is built by hand because
             // with() would replace the first "note" and not add a second.
             auto members = sample_members();
             members.push_back({"note", "1"});
             members.push_back({"note", "[2]"});
             return members;
         }()),
         [](RunReport&) {}},
        {without("stored_files"), [](RunReport& r) { r.stored_files = 0; }},
        {without("remotes"), [](RunReport& r) { r.remotes.clear(); }},
        {without("warnings"), [](RunReport& r) { r.warnings.clear(); }},
        {without("kind"), [](RunReport& r) { r.kind.reset(); }},
        {without("snapshot"), [](RunReport& r) { r.snapshot.reset(); }},
        {without("restore_test"), [](RunReport& r) { r.restore_test.reset(); }},
        {without("error"), [](RunReport&) {}},
        {with("kind", "null"), [](RunReport& r) { r.kind.reset(); }},
        {with("snapshot", "null"), [](RunReport& r) { r.snapshot.reset(); }},
        {with("restore_test", "null"), [](RunReport& r) { r.restore_test.reset(); }},
        {with("restore_test", "false"), [](RunReport& r) { r.restore_test = false; }},
        {with("error", R"("no space")"), [](RunReport& r) { r.error = "no space"; }},
        {with("status", R"("basarili")"), [](RunReport& r) { r.status = RunStatus::ok; }},
        {with("status", R"("kismi")"), [](RunReport& r) { r.status = RunStatus::partial; }},
        {with("status", R"("basarisiz")"), [](RunReport& r) { r.status = RunStatus::failed; }},
        {with("status", R"({"failed":null})"), [](RunReport& r) { r.status = RunStatus::failed; }},
        {with("kind", R"("full")"), [](RunReport& r) { r.kind = BackupKind::full; }},
        {with("kind", R"("dedup")"), [](RunReport& r) { r.kind = BackupKind::dedup; }},
        {with("kind", R"({"dedup":null})"), [](RunReport& r) { r.kind = BackupKind::dedup; }},
        {with("files", "18446744073709551615"),
         [](RunReport& r) { r.files = std::numeric_limits<std::uint64_t>::max(); }},
        {with("changed", "0"), [](RunReport& r) { r.changed = 0; }},
        {with("deleted", "[]"), [](RunReport& r) { r.deleted.clear(); }},
        {with("started", R"("2025-03-03T23:00:00Z")"), [](RunReport&) {}},
        {with("started", R"("2025-03-04T00:00:00.000+01:00")"), [](RunReport&) {}},
        {with("finished", R"("2025-03-03T23:00:05.5Z")"), [](RunReport&) {}},
        {with("job", R"("w\u00e9b")"), [](RunReport& r) { r.job = "wéb"; }},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so that no change carries over into the next one.
        RunReport expected = sample_report();
        c.change(expected);
        const auto report = parse_history_line(c.line, std::nullopt);
        ASSERT_TRUE(report) << c.line;
        EXPECT_EQ(*report, expected) << c.line;
    }
}

TEST_F(HistoryTest, TurkishStatusIsWrittenBackInEnglish) {
    const std::pair<std::string, std::string> words[] = {
        {"basarili", "ok"}, {"kismi", "partial"}, {"basarisiz", "failed"}};
    for (const auto& [turkish, english] : words) {
        const auto report = parse_history_line(with("status", '"' + turkish + '"'), std::nullopt);
        ASSERT_TRUE(report) << turkish;
        // The expected line differs from the sample only in the status, so this also shows that
        // reading and writing again leave the other members alone.
        EXPECT_EQ(history_line(*report), with("status", '"' + english + '"'));
    }
}

// An empty name is a filter like any other and matches no job called "web"; only a filter that is
// not given lets every job through.
TEST_F(HistoryTest, JobFilterIsExact) {
    EXPECT_TRUE(parse_history_line(k_sample_line, std::string("web")));
    EXPECT_FALSE(parse_history_line(k_sample_line, std::string("Web")));
    EXPECT_FALSE(parse_history_line(k_sample_line, std::string("we")));
    EXPECT_FALSE(parse_history_line(k_sample_line, std::string("")));
}

// Replaces what the file held before. Binary mode matters, since the tests count on exact line
// ends and invalid bytes.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The file count serves as the number of the line, so a test can tell by it which lines came back
// and in what order.
std::string line_for(const std::string& job, std::uint64_t files) {
    RunReport r = sample_report();
    r.job = job;
    r.files = files;
    return history_line(r);
}

std::vector<std::uint64_t> files_of(const std::vector<RunReport>& reports) {
    std::vector<std::uint64_t> out;
    for (const auto& r : reports) {
        out.push_back(r.files);
    }
    return out;
}

TEST_F(HistoryTest, FileThatGivesNothing) {
    const TempDir dir;
    // Having no history is not an error: whatever keeps the file from being read gives an empty
    // list.
    EXPECT_TRUE(read_history(dir.path(), std::nullopt, 20).empty());  // missing
    EXPECT_TRUE(read_history(dir.path() / "no-such-folder", std::nullopt, 20).empty());
    write_file(dir.path() / "history.jsonl", "");
    EXPECT_TRUE(read_history(dir.path(), std::nullopt, 20).empty());
    write_file(dir.path() / "history.jsonl", "\xff");
    EXPECT_TRUE(read_history(dir.path(), std::nullopt, 20).empty());
    // One byte that is not UTF-8 anywhere, even in a line that is not a report, empties it all.
    write_file(dir.path() / "history.jsonl", line_for("web", 1) + "\n\xc3\n" + line_for("web", 2) + "\n");
    EXPECT_TRUE(read_history(dir.path(), std::nullopt, 20).empty());
    // A folder in place of the file.
    std::filesystem::remove(dir.path() / "history.jsonl");
    std::filesystem::create_directory(dir.path() / "history.jsonl");
    EXPECT_TRUE(read_history(dir.path(), std::nullopt, 20).empty());
}

TEST_F(HistoryTest, LinesEndingsAndBadLines) {
    const TempDir dir;
    write_file(dir.path() / "history.jsonl",
               "\xEF\xBB\xBF" + line_for("web", 1) + "\n" +  // byte-order mark: this line goes
                   line_for("web", 2) + "\r\n" + "\n" + "   \n" + "garbage\n" + line_for("web", 3) + "  \n" +
                   line_for("web", 4) + "}\n" + line_for("web", 5));  // no final LF
    EXPECT_EQ(files_of(read_history(dir.path(), std::nullopt, 20)), (std::vector<std::uint64_t>{2, 3, 5}));
}

TEST_F(HistoryTest, CountKeepsTheNewestInFileOrder) {
    const TempDir dir;
    std::string text;
    for (std::uint64_t i = 1; i <= 10; ++i) {
        // Even numbers belong to "web" and odd ones to "db", so the number alone tells the job.
        text += line_for(i % 2 == 0 ? "web" : "db", i) + "\n";
    }
    write_file(dir.path() / "history.jsonl", text);
    const auto& state = dir.path();
    EXPECT_EQ(files_of(read_history(state, std::nullopt, 3)), (std::vector<std::uint64_t>{8, 9, 10}));
    EXPECT_EQ(files_of(read_history(state, std::nullopt, 100)).size(), 10u);
    EXPECT_TRUE(read_history(state, std::nullopt, 0).empty());
    // The job is filtered before the count is applied. Taking the last three lines first, 8, 9 and
    // 10, would leave only 8 and 10 for "web"; the right answer reaches back to 6.
    EXPECT_EQ(files_of(read_history(state, std::string("web"), 3)), (std::vector<std::uint64_t>{6, 8, 10}));
    EXPECT_EQ(files_of(read_history(state, std::string("db"), 20)),
              (std::vector<std::uint64_t>{1, 3, 5, 7, 9}));
    EXPECT_TRUE(read_history(state, std::string("WEB"), 20).empty());
}

// Compares the raw file and not only the reports read from it, so that a missing line feed or
// anything else between the lines would show.
TEST_F(HistoryTest, AppendAddsOneLineEach) {
    const TempDir dir;
    RunReport r = sample_report();
    ASSERT_TRUE(append_history(dir.path(), r));
    r.files = 11;
    ASSERT_TRUE(append_history(dir.path(), r));
    std::ifstream in(dir.path() / "history.jsonl", std::ios::binary);
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, k_sample_line + "\n" + history_line(r) + "\n");
    EXPECT_EQ(files_of(read_history(dir.path(), std::nullopt, 20)), (std::vector<std::uint64_t>{10, 11}));
    // The folder is not created here: the run creates it before the state file.
    EXPECT_FALSE(append_history(dir.path() / "missing", r));
}

// Two processes append to the same file at once. A torn line would not parse and would be skipped
// in reading, so it shows up as a missing report below.
TEST_F(HistoryTest, AppendsOfTwoProcessesNeverInterleave) {
    const TempDir dir;
    constexpr int k_lines = 300;
    auto writer = [&](const std::string& job) {
        return [&dir, job] {
            RunReport r = sample_report();
            r.job = job;
            // Twenty texts of 200 letters add 4000 bytes to the line, which makes a write in
            // pieces more likely to be caught.
            r.warnings.assign(20, std::string(200, job[0]));  // lines of several kilobytes
            for (int i = 0; i < k_lines; ++i) {
                // Numbers the lines of this writer from 0, for the check of their order.
                r.files = static_cast<std::uint64_t>(i);
                if (!append_history(dir.path(), r)) {
                    return 1;
                }
            }
            return 0;
        };
    };
    const pid_t a = test::records::start_child(writer("a"));
    const pid_t b = test::records::start_child(writer("b"));
    // A child returns 1 as soon as an append fails, so such a failure is seen here and not taken
    // for lost lines.
    ASSERT_EQ(test::records::wait_child(a), 0);
    ASSERT_EQ(test::records::wait_child(b), 0);
    for (const std::string job : {"a", "b"}) {
        // The limit of 3000 is well above the 600 lines in the file, so it cuts nothing off. Each
        // job must have its 300 reports numbered 0 to 299 in file order, so none was lost,
        // repeated or moved.
        const auto reports = read_history(dir.path(), job, 10 * k_lines);
        ASSERT_EQ(reports.size(), static_cast<std::size_t>(k_lines)) << job;
        for (int i = 0; i < k_lines; ++i) {
            EXPECT_EQ(reports[static_cast<std::size_t>(i)].files, static_cast<std::uint64_t>(i));
        }
    }
}

}  // namespace
}  // namespace vardok::job
