// history and log_tail over the shared state folder's files.

#include "tests/console/console_support.hpp"

namespace vardok::test {
namespace {

using ConsoleHistory = ConsoleTest;

// Checks what the console's history and log_tail commands return for files the tests write into
// the state folder. A test writes history.jsonl or vardok.log whole, sends the command through
// call_json and compares the reply as raw text or after parsing it. line() builds one history
// record whose files count doubles as its mark, and files_of() reads those counts back from the
// reply, so selection and order are checked as plain lists of numbers. The log tests compare the
// text itself.
std::string line(std::string_view job, int n, std::string_view status = "ok") {
    return R"({"job":")" + std::string(job) +
           R"(","started":"2025-03-04T02:00:00+03:00",)"
           R"("finished":"2025-03-04T02:00:07.250+03:00","status":")" +
           std::string(status) + R"(","kind":"full","snapshot":"web-20250304-020000.tar.zst","files":)" +
           std::to_string(n) + R"(,"bytes":2048,"archive_bytes":1024,"skipped":0,"changed":3,"deleted":[]})";
}

// Keeps the order of the reply, which the callers rely on. Both members must be present in each
// row, as the pointers from find are used unchecked. The count passes through a double, which is
// exact for the small numbers used here.
std::vector<std::uint64_t> files_of(const util::JsonValue& rows) {
    std::vector<std::uint64_t> files;
    for (const auto& row : rows.elements()) {
        files.push_back(static_cast<std::uint64_t>(row.find("report")->find("files")->as_number().as_f64()));
    }
    return files;
}

TEST_F(ConsoleHistory, ARowIsTheReportWrittenAfreshAndItsSummary) {
    // The record has its members in another order than the reply, lacks kind, snapshot,
    // stored_files and remotes, and carries an unknown member, extra.
    write_file(
        m_state.state_dir / "history.jsonl",
        R"({"warnings":["w"],"job":"web","started":"2025-03-04T02:00:00Z","finished":"2025-03-04T02:00:07Z",)"
        R"("status":"kismi","files":2,"bytes":5000,"archive_bytes":1536,"skipped":1,"changed":2,)"
        R"("deleted":["web-20250301-020000.tar.zst"],"extra":{"x":1}})"
        "\n");
    // Absent members come back as null, 0 or an empty list, and extra is dropped. Times move to
    // the local offset (02:00Z becomes 05:00+03:00) and the stored status "kismi" reads as
    // "partial". In the summary the null kind shows as "full", 5000 / 1024 gives 4.9 KiB and 1536
    // / 1024 gives 1.5 KiB.
    EXPECT_EQ(
        call_json("history"),
        R"([{"report":{"job":"web","started":"2025-03-04T05:00:00+03:00","finished":"2025-03-04T05:00:07+03:00",)"
        R"("status":"partial","kind":null,"snapshot":null,"files":2,"stored_files":0,"bytes":5000,)"
        R"("archive_bytes":1536,"skipped":1,"changed":2,"deleted":["web-20250301-020000.tar.zst"],)"
        R"("remotes":[],"restore_test":null,"error":null,"warnings":["w"]},)"
        R"("summary":"[web] partial (full): 2 files (0 stored), 4.9 KiB -> 1.5 KiB, 7 s, 1 skipped, )"
        R"(1 old backups deleted"}])");
}

TEST_F(ConsoleHistory, TheLastTwoHundredCountedLinesNewestFirst) {
    std::string text;
    for (int i = 1; i <= 250; ++i) {
        text += line("web", i) + "\n";
        // After every 50th record come a blank line, a record cut short and a whole record with
        // text after it. None may count towards the 200 or appear as 9999, even at the very end of
        // the file.
        if (i % 50 == 0) {
            text += "\n{\"job\":\"web\",\"started\n" + line("web", 9999) + " trailing\n";
        }
    }
    write_file(m_state.state_dir / "history.jsonl", text);
    // A null job must act like no arguments at all, which the last check of this test compares.
    const auto rows = json(call_json("history", R"({"job":null})"));
    const auto files = files_of(rows);
    ASSERT_EQ(files.size(), 200U);
    EXPECT_EQ(files.front(), 250U);
    // 250 good records less the newest 200 leaves 50 out, so the oldest row shown is 51. Counting
    // the damaged lines would raise this number.
    EXPECT_EQ(files.back(), 51U);
    EXPECT_EQ(call_json("history"), compact(rows));
}

TEST_F(ConsoleHistory, TheJobFilterComparesExactly) {
    // The second line ends in CR LF and the last has no line end; both must still be read as
    // records.
    write_file(m_state.state_dir / "history.jsonl", line("a", 1) + "\n" + line("ab", 2) + "\r\n" +
                                                        line("A", 3) + "\n" + line("a", 4, "basarisiz"));
    EXPECT_EQ(files_of(json(call_json("history", R"({"job":"a"})"))), (std::vector<std::uint64_t>{4, 1}));
    // An empty job name means no filter, while the blank in " a" below is not trimmed and so
    // matches nothing.
    EXPECT_EQ(files_of(json(call_json("history", R"({"job":""})"))),
              (std::vector<std::uint64_t>{4, 3, 2, 1}));
    EXPECT_EQ(files_of(json(call_json("history", R"({"job":" a"})"))), (std::vector<std::uint64_t>{}));
    const auto rows = json(call_json("history", R"({"job":"a"})"));
    // Rows are newest first, so row 0 is record 4, whose stored "basarisiz" is reported as
    // "failed".
    EXPECT_EQ(rows.elements()[0].find("report")->find("status")->as_string(), "failed");
}

TEST_F(ConsoleHistory, NoFileOrInvalidUtf8GivesNothing) {
    EXPECT_EQ(call_json("history"), "[]");
    // One bad byte in the second record empties the whole reply, including the sound first record.
    write_file(m_state.state_dir / "history.jsonl", line("web", 1) + "\n" + line("w\xff", 2) + "\n");
    EXPECT_EQ(call_json("history"), "[]");
    std::filesystem::create_directories(m_state.state_dir / "history.jsonl.d");
    EXPECT_EQ(call_json("history"), "[]");
}

TEST_F(ConsoleHistory, ALargeHistoryIsReadOnlyAsFarAsTheRowsShown) {
    // Old lines that are not UTF-8 lie before the 200 rows shown: they are never read.
    std::string text = "\xff\xfe old damage\n";
    for (int i = 1; i <= 20'000; ++i) {
        text += line("web", i) + "\n";
    }
    write_file(m_state.state_dir / "history.jsonl", text);
    const auto files = files_of(json(call_json("history")));
    ASSERT_EQ(files.size(), 200U);
    EXPECT_EQ(files.front(), 20'000U);
    // 20,000 - 200 + 1 = 19,801. As a bad byte in the part that is read would empty the reply,
    // getting 200 rows shows that the first line stayed out of it.
    EXPECT_EQ(files.back(), 19'801U);
}

using ConsoleLog = ConsoleTest;

TEST_F(ConsoleLog, TheLastFourHundredLines) {
    EXPECT_EQ(call_json("log_tail"), R"("")");
    std::string text;
    std::string expected;
    for (int i = 1; i <= 401; ++i) {
        const std::string each = "2025-03-04 02:00:00 line " + std::to_string(i);
        text += each + (i % 2 == 0 ? "\r\n" : "\n");
        if (i >= 2) {
            expected += (i > 2 ? "\n" : "") + each;
        }
    }
    write_file(m_state.state_dir / "vardok.log", text);
    EXPECT_EQ(json(call_json("log_tail")).as_string(), expected);

    write_file(m_state.state_dir / "vardok.log", "a\n\nb\r\n\nc");
    EXPECT_EQ(json(call_json("log_tail")).as_string(), "a\n\nb\n\nc");
    write_file(m_state.state_dir / "vardok.log", "only\n");
    EXPECT_EQ(call_json("log_tail"), R"("only")");
    // A lone lead byte is not valid UTF-8, so even the good line "ok" is withheld.
    write_file(m_state.state_dir / "vardok.log", "ok\n\xc3\n");
    EXPECT_EQ(call_json("log_tail"), R"("")");
}

TEST_F(ConsoleLog, AHugeLogCostsOnlyItsEnd) {
    std::string text(8 * 1024 * 1024, 'x');
    text += "\n";
    for (int i = 0; i < 1000; ++i) {
        text += "tail " + std::to_string(i) + "\n";
    }
    write_file(m_state.state_dir / "vardok.log", text);
    const std::string shown = json(call_json("log_tail")).as_string();
    EXPECT_TRUE(shown.starts_with("tail 600\n")) << shown.substr(0, 40);
    EXPECT_TRUE(shown.ends_with("\ntail 999"));
}

}  // namespace
}  // namespace vardok::test
