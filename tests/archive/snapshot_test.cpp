/*
 * Checks how a backup's file name is built from a job, a time and a format, how it is parsed back,
 * and how a folder of such names is listed. Names hold local wall time without an offset, so
 * reading one depends on the process's time zone; tests that parse or list dated names set it
 * first with ScopedTimeZone, before any conversion. Expected instants come from plain calendar
 * arithmetic that ignores the zone. Two hours of the year need special rules: a time skipped in
 * spring is no valid name, and a time repeated in autumn means its first pass. The last tests
 * cover stems, slashes and paths.
 */
#include "core/archive/snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/time_zone.hpp"

namespace vardok::archive {
namespace {

namespace fs = std::filesystem;
using util::CivilTime;
using util::DateTime;

// A POSIX zone rule, which needs no zone database. The sign is reversed, so CET-1 is one hour
// ahead of UTC. Summer time runs from the last Sunday in March, at the default 02:00, to the last
// Sunday in October at 03:00.
constexpr const char* k_berlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Seconds since 1970 from the calendar alone, so the zone under test cannot influence the expected
// value. For 2024-03-05 01:15 that is 19787 days * 86400 + 4500 = 1709601300.
std::int64_t utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    namespace chr = std::chrono;
    const chr::sys_days date{chr::year{y} / chr::month{m} / chr::day{d}};
    return chr::duration_cast<chr::seconds>(date.time_since_epoch()).count() + hh * 3600 + mm * 60 + ss;
}

// A wall time that cannot be converted fails the test, but an empty DateTime is returned so that
// the caller does not read an empty optional.
DateTime local(const CivilTime& wall) {
    const auto time = util::local_from_civil(wall);
    EXPECT_TRUE(time.has_value());
    return time.value_or(DateTime{});
}

// Gives failures a readable word. The switch has no default, so a compiler can warn when a new
// kind is missing; the last return covers values outside the enum.
const char* kind_word(BackupKind kind) {
    switch (kind) {
        case BackupKind::full:
            return "full";
        case BackupKind::diff:
            return "diff";
        case BackupKind::dedup:
            return "dedup";
    }
    return "?";
}

struct NameCase {
    BackupKind kind;
    Codec codec;
    bool encrypted;
    const char* name;
    // What parsing gives back. It differs from codec in the one row where the name cannot show the
    // compression.
    Codec parsed_codec;
};

TEST(SnapshotName, BuildsEachKindAndParsesItBack) {
    const test::ScopedTimeZone zone(k_berlin);
    const DateTime created = local({2024, 3, 5, 2, 15, 0});
    // Pins the zone before the table relies on it: in March Berlin is still one hour ahead, so
    // 02:15 there is 01:15 UTC.
    ASSERT_EQ(created.utc_seconds, utc(2024, 3, 5, 1, 15));
    ASSERT_EQ(created.utc_offset, 3600);

    const NameCase cases[] = {
        {BackupKind::full, Codec::zstd, false, "web-20240305-021500.tar.zst", Codec::zstd},
        {BackupKind::full, Codec::zstd, true, "web-20240305-021500.tar.zst.enc", Codec::zstd},
        {BackupKind::full, Codec::gzip, false, "web-20240305-021500.tar.gz", Codec::gzip},
        {BackupKind::full, Codec::none, false, "web-20240305-021500.tar", Codec::none},
        {BackupKind::full, Codec::none, true, "web-20240305-021500.tar.enc", Codec::none},
        {BackupKind::diff, Codec::gzip, false, "web-20240305-021500.diff.tar.gz", Codec::gzip},
        {BackupKind::diff, Codec::zstd, true, "web-20240305-021500.diff.tar.zst.enc", Codec::zstd},
        {BackupKind::diff, Codec::none, false, "web-20240305-021500.diff.tar", Codec::none},
        {BackupKind::dedup, Codec::none, true, "web-20240305-021500.snap.enc", Codec::none},
        // the chunks carry their own compression, so the name never shows it
        {BackupKind::dedup, Codec::zstd, false, "web-20240305-021500.snap", Codec::none},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(snapshot_file_name("web", created, c.kind, c.codec, c.encrypted), c.name);
        const auto parsed = parse_snapshot_name("web", c.name);
        ASSERT_TRUE(parsed.has_value());
        // The whole DateTime can be compared because created falls on a full second, and a name
        // records nothing finer.
        EXPECT_EQ(parsed->created, created);
        // One side is a std::string, so the words are compared as text and not as pointers.
        EXPECT_EQ(kind_word(parsed->kind), std::string(kind_word(c.kind)));
        EXPECT_EQ(parsed->codec, c.parsed_codec);
        EXPECT_EQ(parsed->encrypted, c.encrypted);
    }
}

// Covers the overload that takes the job's setting and a flag for differential. It has to give the
// same endings as the one that takes a kind and a codec.
TEST(SnapshotName, FromTheJobsCompressionSetting) {
    // No zone is set here: names are written from the offset inside the time, which is 0.
    const DateTime created{.utc_seconds = utc(2024, 3, 5, 2, 15), .nanoseconds = 0, .utc_offset = 0};
    const struct {
        bool differential;
        config::Compression compression;
        bool encrypted;
        const char* name;
    } cases[] = {
        {false, config::Compression::zstd, false, "web-20240305-021500.tar.zst"},
        {false, config::Compression::gzip, true, "web-20240305-021500.tar.gz.enc"},
        {false, config::Compression::none, false, "web-20240305-021500.tar"},
        {true, config::Compression::zstd, true, "web-20240305-021500.diff.tar.zst.enc"},
        {true, config::Compression::gzip, false, "web-20240305-021500.diff.tar.gz"},
        {true, config::Compression::none, false, "web-20240305-021500.diff.tar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snapshot_file_name("web", created, c.differential, c.compression, c.encrypted), c.name);
    }
}

// 23:15 UTC on 4 March plus three hours is 02:15 on 5 March, so the date changes too. Using the
// process's zone would give 20240304-231500. The 999 milliseconds are cut off, not rounded up to
// 021501.
TEST(SnapshotName, IsWrittenInTheOffsetTheTimeCarries) {
    const test::ScopedTimeZone zone("UTC0");
    const DateTime in_plus_three{
        .utc_seconds = utc(2024, 3, 4, 23, 15), .nanoseconds = 999'000'000, .utc_offset = 3 * 3600};
    EXPECT_EQ(snapshot_file_name("db_main", in_plus_three, BackupKind::full, Codec::none, false),
              "db_main-20240305-021500.tar");
}

// The rows go through unknown or misplaced endings, wrong digit counts, impossible dates and
// times, signs and blanks in place of digits, and job names that do not fit exactly.
TEST(SnapshotName, RejectsWhatIsNoBackupOfTheJob) {
    const test::ScopedTimeZone zone(k_berlin);
    // Several rows fail only a strict parser: "+0240305" is eight characters long, and 30 February
    // has valid digits. "web-2-20240305-021500.tar" has to be refused for job web, or its listing
    // would take in the backups of job web-2.
    const struct {
        const char* job;
        const char* name;
    } cases[] = {
        {"web", "web-20240305-021500.tar.zst.partial"},
        {"web", "web-20240305-021500.manifest.json"},
        {"web", "web-20240305-021500.diff.manifest.json"},
        {"web", "web-20240305-021500.enc"},
        {"web", "web-20240305-021500.diff.snap"},
        {"web", "web-20240305-021500.diff.snap.enc"},
        {"web", "web-20240305-021500"},
        {"web", "web-20240305-021500.tar.zst.enc.enc"},
        {"web", "web-20240305-021500.diff.diff.tar"},
        {"web", "web-20240305-021500.TAR"},
        {"web", "web-20240305-021500.zst"},
        {"web", "web-2024035-021500.tar"},
        {"web", "web-20240305-21500.tar"},
        {"web", "web-202403050-021500.tar"},
        {"web", "web-20240305-0215000.tar"},
        {"web", "web-20241305-021500.tar"},
        {"web", "web-20240230-021500.tar"},
        {"web", "web-20240305-241500.tar"},
        {"web", "web-20240305-021560.tar"},
        {"web", "web-20240305 021500.tar"},
        {"web", "web-+0240305-021500.tar"},
        {"web", "web- 20240305-021500.tar"},
        {"web", "Web-20240305-021500.tar"},
        {"Web", "web-20240305-021500.tar"},
        {"web", "web20240305-021500.tar"},
        {"web", "web_20240305-021500.tar"},
        {"web", "web-"},
        {"web", "web"},
        {"web", "we"},
        {"web", ""},
        {"web", "web-2-20240305-021500.tar"},
        {"web", "web-2-20240305-021500.snap"},
        {"web-2", "web-20240305-021500.tar"},
        // clocks go forward at 02:00: this local time never happens
        {"web", "web-20240331-023000.tar"},
        {"web", "web-20240331-020000.snap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.job) + " / " + c.name);
        EXPECT_FALSE(parse_snapshot_name(c.job, c.name).has_value());
    }
    // The same kind of name is accepted once the job fits, so a dash and a digit in a job name are
    // no obstacle.
    EXPECT_TRUE(parse_snapshot_name("web-2", "web-2-20240305-021500.tar").has_value());
}

TEST(SnapshotName, RepeatedLocalTimeIsTheEarlierInstant) {
    const test::ScopedTimeZone zone(k_berlin);
    // clocks go back at 03:00 CEST to 02:00 CET: 02:30 happens at 00:30 and at 01:30 UTC
    const auto parsed = parse_snapshot_name("web", "web-20241027-023000.tar");
    ASSERT_TRUE(parsed.has_value());
    // Summer time is two hours ahead, so 02:30 is 00:30 UTC. The second pass would carry an offset
    // of 3600 and be one hour later.
    EXPECT_EQ(parsed->created.utc_seconds, utc(2024, 10, 27, 0, 30));
    EXPECT_EQ(parsed->created.utc_offset, 7200);
}

// A name written for any instant reads back as that instant, except in the hour that repeats
// when the clocks go back: the second pass through it reads as the first.
TEST(SnapshotName, RoundTripsAcrossDaylightSavingChanges) {
    const test::ScopedTimeZone zone(k_berlin);
    // The clocks go back at 01:00 UTC, so the second pass through 02:00 to 03:00 local time covers
    // this one hour, start included and end excluded.
    const std::int64_t repeat_start = utc(2024, 10, 27, 1, 0);
    const std::int64_t repeat_end = utc(2024, 10, 27, 2, 0);
    // Each span surrounds one change, which falls at 01:00 UTC in both, with samples on either
    // side.
    const std::pair<std::int64_t, std::int64_t> spans[] = {
        {utc(2024, 3, 30, 23, 0), utc(2024, 3, 31, 3, 0)},
        {utc(2024, 10, 26, 22, 0), utc(2024, 10, 27, 4, 0)},
    };
    for (const auto& [from, to] : spans) {
        // A step of 433 seconds keeps the minutes and seconds changing from one sample to the
        // next.
        for (std::int64_t t = from; t <= to; t += 7 * 60 + 13) {
            const DateTime created = util::local_from_utc(t);
            const std::string name = snapshot_file_name("web", created, BackupKind::diff, Codec::gzip, true);
            SCOPED_TRACE(name);
            const auto parsed = parse_snapshot_name("web", name);
            ASSERT_TRUE(parsed.has_value());
            const bool second_pass = t >= repeat_start && t < repeat_end;
            // For example, 01:30 UTC is written as 02:30 and reads back as 00:30 UTC, exactly 3600
            // seconds earlier.
            EXPECT_EQ(parsed->created.utc_seconds, second_pass ? t - 3600 : t);
            // Holds in the repeated hour too, as both passes show the same wall time and therefore
            // give the same name.
            EXPECT_EQ(snapshot_file_name("web", parsed->created, BackupKind::diff, Codec::gzip, true), name);
        }
    }
}

// Only the size matters to the listing; 0 leaves an empty file, which still counts as a backup.
void write_file(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

TEST(ListSnapshots, KeepsTheJobsBackupsOldestFirst) {
    const test::ScopedTimeZone zone(k_berlin);
    test::TempDir dir;
    const fs::path& folder = dir.path();
    // Written out of order and with different sizes, so that neither the order of creation nor a
    // mixed-up entry can pass unnoticed.
    write_file(folder / "web-20240306-021500.tar.zst", 3);
    write_file(folder / "web-20240305-021500.tar", 0);
    write_file(folder / "web-20240305-021500.diff.tar.gz", 7);
    write_file(folder / "web-20240307-021500.snap.enc", 11);
    write_file(folder / "web-20241027-023000.tar", 1);
    write_file(folder / "web-20241027-025959.tar", 1);
    write_file(folder / "web-20241027-020000.tar", 1);
    // A FIFO is no folder and no link: listed with the length its listing gives, 0.
    ASSERT_EQ(platform::run_captured({"mkfifo", {(folder / "web-20241028-021500.tar").string()}, {}, {}, {}})
                  ->exit_code,
              0);
    // not backups of job web
    write_file(folder / "web-20240331-023000.tar", 1);
    write_file(folder / "web-20240305-021500.tar.zst.partial", 1);
    write_file(folder / "web-20240305-021500.manifest.json", 1);
    write_file(folder / "web-2-20240305-021500.tar", 1);
    write_file(folder / "other-20240305-021500.tar", 1);
    write_file(folder / "repo.json", 1);
    fs::create_directories(folder / "chunks" / "ab");
    // From here on the names are valid for job web, so the entries can be left out only for their
    // type: a folder, a link to a real backup, a link to nothing and a link to a folder.
    fs::create_directories(folder / "web-20240308-021500.tar");
    fs::create_symlink(folder / "web-20240306-021500.tar.zst", folder / "web-20240309-021500.tar.zst");
    fs::create_symlink(folder / "nowhere", folder / "web-20240310-021500.tar");
    fs::create_directory_symlink(folder / "chunks", folder / "web-20240311-021500.tar");

    const auto listed = list_snapshots(folder, "web");
    ASSERT_TRUE(listed.has_value()) << listed.error();

    const struct {
        const char* name;
        std::uint64_t size;
        BackupKind kind;
        Codec codec;
        bool encrypted;
        std::int64_t created;
    } expected[] = {
        // same instant: ordered by name, and ".diff" sorts before ".tar"
        {"web-20240305-021500.diff.tar.gz", 7, BackupKind::diff, Codec::gzip, false, utc(2024, 3, 5, 1, 15)},
        {"web-20240305-021500.tar", 0, BackupKind::full, Codec::none, false, utc(2024, 3, 5, 1, 15)},
        {"web-20240306-021500.tar.zst", 3, BackupKind::full, Codec::zstd, false, utc(2024, 3, 6, 1, 15)},
        {"web-20240307-021500.snap.enc", 11, BackupKind::dedup, Codec::none, true, utc(2024, 3, 7, 1, 15)},
        {"web-20241027-020000.tar", 1, BackupKind::full, Codec::none, false, utc(2024, 10, 27, 0, 0)},
        {"web-20241027-023000.tar", 1, BackupKind::full, Codec::none, false, utc(2024, 10, 27, 0, 30)},
        {"web-20241027-025959.tar", 1, BackupKind::full, Codec::none, false, utc(2024, 10, 27, 0, 59, 59)},
        {"web-20241028-021500.tar", 0, BackupKind::full, Codec::none, false, utc(2024, 10, 28, 1, 15)},
    };
    // Has to stop the test on a mismatch, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(listed->size(), std::size(expected));
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const SnapshotFile& got = (*listed)[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got.name, expected[i].name);
        EXPECT_EQ(got.path, folder / expected[i].name);
        EXPECT_EQ(got.size, expected[i].size);
        EXPECT_EQ(got.kind, expected[i].kind);
        EXPECT_EQ(got.codec, expected[i].codec);
        EXPECT_EQ(got.encrypted, expected[i].encrypted);
        // The three names from the repeated October hour are expected at their first pass, between
        // 00:00 and 00:59:59 UTC.
        EXPECT_EQ(got.created.utc_seconds, expected[i].created);
    }
    // The names keep the order of the list they are taken from.
    EXPECT_EQ(snapshot_names(*listed),
              (std::vector<std::string>{"web-20240305-021500.diff.tar.gz", "web-20240305-021500.tar",
                                        "web-20240306-021500.tar.zst", "web-20240307-021500.snap.enc",
                                        "web-20241027-020000.tar", "web-20241027-023000.tar",
                                        "web-20241027-025959.tar", "web-20241028-021500.tar"}));

    // The file that was passed over for web belongs to this job, so the same folder gives a
    // different list for each job name.
    const auto other = list_snapshots(folder, "web-2");
    ASSERT_TRUE(other.has_value()) << other.error();
    ASSERT_EQ(other->size(), 1u);
    EXPECT_EQ(other->front().name, "web-2-20240305-021500.tar");
}

// A job that has never run has no folder yet. That counts as having no backups and not as an
// error, even when several levels of the path are missing.
TEST(ListSnapshots, MissingFolderIsEmpty) {
    test::TempDir dir;
    const auto listed = list_snapshots(dir.path() / "never-ran", "web");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_TRUE(listed->empty());
    const auto deeper = list_snapshots(dir.path() / "no" / "such" / "web", "web");
    ASSERT_TRUE(deeper.has_value()) << deeper.error();
    EXPECT_TRUE(deeper->empty());
}

// A path that exists but is no folder is an error, unlike a missing one, so a wrong destination is
// not mistaken for an empty list. The message starts with the path.
TEST(ListSnapshots, FolderThatCannotBeOpenedNamesItself) {
    test::TempDir dir;
    const fs::path file = dir.path() / "web";
    write_file(file, 1);
    const auto listed = list_snapshots(file, "web");
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), file.string() + ": Not a directory (os error 20)");
}

// The name is cut at the first ".tar" or ".snap", whatever follows, so ".tarball" is cut as well.
// ".diff" stays, which keeps a differential's stem apart from that of a full backup made in the
// same second. A name with neither ending is returned whole.
TEST(SnapshotStem, CutsBeforeTheFirstArchiveOrIndexEnding) {
    const struct {
        const char* name;
        const char* stem;
    } cases[] = {
        {"web-20240305-021500.tar.zst.enc", "web-20240305-021500"},
        {"web-20240305-021500.diff.tar.gz", "web-20240305-021500.diff"},
        {"web-20240305-021500.diff.tar.gz.enc", "web-20240305-021500.diff"},
        {"web-20240305-021500.tar", "web-20240305-021500"},
        {"web-20240305-021500.snap", "web-20240305-021500"},
        {"web-20240305-021500.snap.enc", "web-20240305-021500"},
        {"web-20240305-021500.snap.tar", "web-20240305-021500"},
        {"web-20240305-021500.tarball", "web-20240305-021500"},
        {"web-20240305-021500.manifest.json", "web-20240305-021500.manifest.json"},
        {".tar", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snapshot_stem(c.name), c.stem) << c.name;
    }
}

// Slashes inside the text stay even when doubled, and backslashes and blanks count as ordinary
// characters: " /a/ " is unchanged because its outer characters are blanks.
TEST(TrimSlashes, RemovesOnlyOuterForwardSlashes) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"", ""},           {"/", ""},          {"///", ""},
        {"a", "a"},         {"/a/b/", "a/b"},   {"//a//b//", "a//b"},
        {"\\a\\", "\\a\\"}, {" /a/ ", " /a/ "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_slashes(c.text), c.trimmed) << c.text;
    }
}

TEST(SnapshotPaths, RestoreTestFolderAndNames) {
    config::Job job;
    job.name = "web";
    job.destination = "/backups/servers";
    // The job's name is added below the destination, so jobs that share a destination get separate
    // folders.
    EXPECT_EQ(job_folder(job), fs::path("/backups/servers/web"));
    EXPECT_EQ(restore_test_dir("/var/lib/vardok/state", "web"),
              fs::path("/var/lib/vardok/state/restore-test/web"));
    EXPECT_TRUE(snapshot_names({}).empty());
    // The bytes ff and fe never occur in UTF-8, and each becomes one replacement character. The
    // literal is split because the b after \xfe would otherwise be read as another hex digit.
    EXPECT_EQ(file_name_text(fs::path("/x") / std::string("a\xff\xfe"
                                                          "b.tar")),
              "a\uFFFD\uFFFD"
              "b.tar");
    // Valid UTF-8 beyond ASCII passes through unchanged.
    EXPECT_EQ(file_name_text(fs::path("/x/\xc3\xa4.tar")), "\xc3\xa4.tar");
}

}  // namespace
}  // namespace vardok::archive
