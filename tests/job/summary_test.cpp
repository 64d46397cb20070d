/*
 * Fixes the exact wording of sizes and of the one-line summary of a run. The summary cases all
 * start from the same report, change a few fields and compare the whole line in the case's
 * language, so a part that appears, vanishes or moves is noticed. Times far apart get a test of
 * their own, because their difference does not fit the signed type.
 */
#include "core/job/summary.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/job/records_support.hpp"

namespace vardok::job {
namespace {

TEST(FormatSize, UnitsOf1024WithOneDecimal) {
    struct Case {
        std::uint64_t bytes;
        std::string text;
    };
    // Below 1024 the count is printed whole, without a decimal. 1280 bytes are exactly 1.25 KiB
    // and give 1.2, 1792 are 1.75 and give 1.8. 1048575 bytes are still below one MiB, so they
    // stay in KiB and round up to 1024.0. TiB is the largest unit, so bigger values just grow in
    // it.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1280, "1.2 KiB"},  // an exact half goes to the even digit
        {1792, "1.8 KiB"},
        {2048, "2.0 KiB"},
        {1048575, "1024.0 KiB"},  // the unit is chosen before rounding
        {1048576, "1.0 MiB"},
        {5ULL * 1024 * 1024 * 1024, "5.0 GiB"},
        {1ULL << 40, "1.0 TiB"},
        {1ULL << 52, "4096.0 TiB"},
        {std::numeric_limits<std::uint64_t>::max(), "16777216.0 TiB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
    }
}

}  // namespace
}  // namespace vardok::job

namespace vardok::job {
namespace {

util::DateTime at_seconds(std::int64_t seconds, std::uint32_t nanos) {
    return {seconds, nanos, 0};
}

// The base for the cases below: the run takes 42.9 seconds, which the summary cuts to 42, and its
// 1536 and 1048576 bytes read as 1.5 KiB and 1.0 MiB.
RunReport summary_report() {
    RunReport r;
    r.job = "web";
    r.started = at_seconds(1'000'000, 0);
    r.finished = at_seconds(1'000'042, 900'000'000);
    r.status = RunStatus::ok;
    r.kind = archive::BackupKind::diff;
    r.files = 120;
    r.stored_files = 7;
    r.bytes = 1536;
    r.archive_bytes = 1048576;
    return r;
}

TEST(RunSummary, TextsInTwoLanguages) {
    struct Case {
        i18n::Language language;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(RunReport&);
        std::string text;
    };
    const Case cases[] = {
        {i18n::Language::en, [](RunReport&) {},
         "[web] succeeded (differential): 120 files (7 stored), 1.5 KiB -> 1.0 MiB, 42 s"},
        // A failed run without a backup names the full kind.
        {i18n::Language::en,
         [](RunReport& r) {
             // Replaces the whole report, so both times are equal and the duration is 0 s, and the
             // kind is unset.
             r = RunReport{};
             r.job = "db";
             r.status = RunStatus::failed;
         },
         "[db] failed (full): 0 files (0 stored), 0 B -> 0 B, 0 s"},
        {i18n::Language::en,
         [](RunReport& r) {
             // The optional parts follow in a fixed order: skipped files, deleted backups as a
             // count without their names, then the error. Parts that are zero or empty are left
             // out, as the first case shows.
             r.status = RunStatus::partial;
             r.kind = archive::BackupKind::dedup;
             r.skipped = 3;
             r.deleted = {"a", "b"};
             r.error = "disk full";
         },
         "[web] partial (deduplicated): 120 files (7 stored), 1.5 KiB -> 1.0 MiB, 42 s, 3 skipped, "
         "2 old backups deleted - error: disk full"},
        // Warnings, changed files, remotes, snapshot and restore test are not part of it.
        {i18n::Language::en,
         [](RunReport& r) {
             r.kind = archive::BackupKind::full;
             r.warnings = {"w"};
             r.changed = 5;
             r.remotes = {"s3://b/p: ok"};
             r.snapshot = "web-1.tar";
             r.restore_test = false;
         },
         "[web] succeeded (full): 120 files (7 stored), 1.5 KiB -> 1.0 MiB, 42 s"},
        {i18n::Language::en, [](RunReport& r) { r.finished = at_seconds(1'000'000, 400'000'000); },
         "[web] succeeded (differential): 120 files (7 stored), 1.5 KiB -> 1.0 MiB, 0 s"},
        // The clock went back 1.5 seconds: cut toward zero.
        {i18n::Language::en,
         [](RunReport& r) {
             // 999999.0 minus 1000000.5 is -1.5, printed as -1; rounding down would give -2.
             r.started = at_seconds(1'000'000, 500'000'000);
             r.finished = at_seconds(999'999, 0);
         },
         "[web] succeeded (differential): 120 files (7 stored), 1.5 KiB -> 1.0 MiB, -1 s"},
        {i18n::Language::en,
         [](RunReport& r) {
             // Here the fraction is on the finishing time: 999997.5 minus 1000000.0 is -2.5,
             // printed as -2.
             r.started = at_seconds(1'000'000, 0);
             r.finished = at_seconds(999'997, 500'000'000);
         },
         "[web] succeeded (differential): 120 files (7 stored), 1.5 KiB -> 1.0 MiB, -2 s"},
        {i18n::Language::tr, [](RunReport&) {},
         "[web] başarılı (fark yedeği): 120 dosya (7 depolandı), 1.5 KiB -> 1.0 MiB, 42 sn"},
        {i18n::Language::tr,
         [](RunReport& r) {
             r.status = RunStatus::failed;
             // An unset kind is named as full in Turkish too, even though the other figures of the
             // base report remain.
             r.kind.reset();
             r.skipped = 1;
             r.deleted = {"x"};
             r.error = "disk dolu";
         },
         "[web] başarısız (tam): 120 dosya (7 depolandı), 1.5 KiB -> 1.0 MiB, 42 sn, 1 atlandı, "
         "1 eski yedek silindi - hata: disk dolu"},
    };
    for (const auto& c : cases) {
        // The language must be in force before the summary is built, and this object lives for one
        // case.
        const test::records::ScopedLanguage language(c.language);
        // A fresh report for each case keeps one case's changes out of the next.
        RunReport r = summary_report();
        c.change(r);
        EXPECT_EQ(run_summary(r), c.text);
    }
}

// The true difference is 2^64 - 1 seconds, more than a signed 64-bit number can hold, so the
// summary shows the largest such number instead. The comma and blank in the searched text make
// sure that no minus sign stands before it.
TEST(RunSummary, SecondsOfTimesFarApartDoNotOverflow) {
    RunReport r = summary_report();
    r.started = at_seconds(std::numeric_limits<std::int64_t>::min(), 0);
    r.finished = at_seconds(std::numeric_limits<std::int64_t>::max(), 0);
    EXPECT_NE(run_summary(r).find(", 9223372036854775807 s"), std::string::npos);
}

}  // namespace
}  // namespace vardok::job
