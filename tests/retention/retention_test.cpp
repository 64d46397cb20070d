/*
 * Checks select_expired, which picks backups to remove by count, by age or by both, and holds back
 * a full backup that a remaining differential still needs. The table test sends short labels and
 * ages through backups to get SnapshotFile values, and labels turns the selection back into names
 * to compare. Two further tests build their files by hand, to place creation times within half a
 * second of the age cutoff and across a clock change. Lists run oldest first, and the current time
 * is passed in as a constant, so no result depends on the machine's clock.
 */
#include "core/retention/retention.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vardok::retention {
namespace {

using archive::BackupKind;
using archive::SnapshotFile;
using util::DateTime;

constexpr std::int64_t k_day = 86'400;
// 2024-06-15 12:00:00 UTC shown at +02:00, half a second past the full second
constexpr DateTime k_now{.utc_seconds = 1'718'452'800, .nanoseconds = 500'000'000, .utc_offset = 7200};

struct Backup {
    const char* label;  // F.. full, D.. differential, S.. deduplicated
    // Zero means that no age was given, so a case that needs a backup made almost at k_now uses 1.
    std::int64_t age_seconds = 0;
};

// Only the first letter counts; a label that starts with anything but D or S becomes a full
// backup.
BackupKind kind_of(const char* label) {
    switch (label[0]) {
        case 'D':
            return BackupKind::diff;
        case 'S':
            return BackupKind::dedup;
        default:
            return BackupKind::full;
    }
}

// Backups oldest first; without ages given, each is a day younger than the one before and
// the newest is an hour old.
std::vector<SnapshotFile> backups(const std::vector<Backup>& list) {
    std::vector<SnapshotFile> out;
    const auto n = static_cast<std::int64_t>(list.size());
    for (std::int64_t i = 0; i < n; ++i) {
        const Backup& b = list[static_cast<std::size_t>(i)];
        // With four entries and no ages, i = 0 gets 3600 + 3 * 86,400 = 262,800 seconds and i = 3
        // gets 3600. The creation times have no fraction while k_now has half a second, so the
        // true age is half a second more than this number.
        const std::int64_t age = b.age_seconds != 0 ? b.age_seconds : 3600 + (n - 1 - i) * k_day;
        SnapshotFile file;
        file.name = b.label;
        file.kind = kind_of(b.label);
        file.created = DateTime{.utc_seconds = k_now.utc_seconds - age, .nanoseconds = 0, .utc_offset = 7200};
        out.push_back(file);
    }
    return out;
}

// Keeps the order of the selection, so comparing with the expected names checks the order as well
// as the content.
std::vector<std::string> labels(const std::vector<std::reference_wrapper<const SnapshotFile>>& selected) {
    std::vector<std::string> out;
    for (const SnapshotFile& file : selected) {
        out.push_back(file.name);
    }
    return out;
}

// The expected names are the backups selected for removal, not those kept. An empty max_age_days
// turns the age rule off, whereas 0 puts the cutoff at the current time itself.
struct RetentionCase {
    const char* what;
    std::vector<Backup> list;
    std::uint64_t keep;
    std::optional<std::uint32_t> max_age_days;
    std::vector<std::string> expected;
};

TEST(SelectExpired, Table) {
    // Cases with keep 10 hold fewer than ten backups, so only the age rule can select there. With
    // ages of 40, 35 and 1 days and a limit of 30, F1 and D1 are both too old, but D2 stays and
    // its nearest earlier full is F1, so only D1 is selected.
    const std::vector<RetentionCase> cases = {
        {"empty list", {}, 1, 0, {}},
        {"keep 0 behaves like keep 1", {{"F1"}, {"F2"}, {"F3"}, {"F4"}}, 0, std::nullopt, {"F1", "F2", "F3"}},
        {"keep 1", {{"F1"}, {"F2"}, {"F3"}, {"F4"}}, 1, std::nullopt, {"F1", "F2", "F3"}},
        {"keep 3", {{"F1"}, {"F2"}, {"F3"}, {"F4"}}, 3, std::nullopt, {"F1"}},
        {"keep n selects nothing", {{"F1"}, {"F2"}, {"F3"}}, 3, std::nullopt, {}},
        {"keep above n selects nothing", {{"F1"}, {"F2"}, {"F3"}}, 100, std::nullopt, {}},
        {"one very old backup stays", {{"F1", 1000 * k_day}}, 1, 1, {}},
        {"the newest stays however old", {{"F1", 100 * k_day}, {"F2", 90 * k_day}}, 10, 1, {"F1"}},
        {"max age 0: all before now but the newest",
         {{"F1", 10 * k_day}, {"F2", 1}, {"F3", 1}},
         10,
         0,
         {"F1", "F2"}},
        {"older than the cutoff, by age alone",
         {{"F1", 31 * k_day}, {"F2", 29 * k_day}, {"F3", 1}},
         10,
         30,
         {"F1"}},
        {"a differential that stays keeps its full", {{"F1"}, {"D1"}, {"D2"}}, 1, std::nullopt, {"D1"}},
        {"each differential protects only its nearest full",
         {{"F1"}, {"D1"}, {"D2"}, {"F2"}, {"D3"}},
         2,
         std::nullopt,
         {"F1", "D1", "D2"}},
        {"protection by a differential kept for its age",
         {{"F1", 40 * k_day}, {"D1", 35 * k_day}, {"D2", 1 * k_day}},
         10,
         30,
         {"D1"}},
        {"a deduplicated backup is no base", {{"F1"}, {"S1"}, {"D1"}}, 1, std::nullopt, {"S1"}},
        {"dedup and differentials between are passed over",
         {{"F1"}, {"D1"}, {"S1"}, {"D2"}},
         1,
         std::nullopt,
         {"D1", "S1"}},
        {"a differential with no full before it protects nothing",
         {{"D0"}, {"D1"}, {"F1"}, {"F2"}},
         2,
         std::nullopt,
         {"D0", "D1"}},
        {"a kept differential with no full before it", {{"S1"}, {"D1"}, {"F1"}}, 2, std::nullopt, {"S1"}},
        {"the later full serves the later differential",
         {{"F1"}, {"D1"}, {"F2"}, {"D2"}},
         1,
         std::nullopt,
         {"F1", "D1"}},
        {"keep counts every kind together",
         {{"S1"}, {"F1"}, {"S2"}, {"D1"}, {"S3"}},
         3,
         std::nullopt,
         {"S1"}},
        {"a kept differential protects its full against the age rule too",
         {{"F1", 50 * k_day}, {"F2", 40 * k_day}, {"D1", 2 * k_day}, {"D2", 1 * k_day}},
         10,
         30,
         {"F1"}},
    };
    for (const RetentionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Held in a named variable because select_expired returns reference wrappers: the files
        // have to outlive the call to labels that reads through them.
        const auto list = backups(c.list);
        EXPECT_EQ(labels(select_expired(list, c.keep, c.max_age_days, k_now)), c.expected);
    }
}

// The true cutoff is half a second later than the variable cutoff, because k_now has a fraction.
// Four files with keep 10 leave the count rule nothing to select.
TEST(SelectExpired, ExactlyAtTheCutoffIsNotOlder) {
    const std::int64_t cutoff = k_now.utc_seconds - 30 * k_day;
    std::vector<SnapshotFile> list(4);
    const char* names[] = {"before", "at", "after", "newest"};
    const std::int64_t seconds[] = {cutoff - 1, cutoff, cutoff + 1, k_now.utc_seconds};
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].name = names[i];
        list[i].created = DateTime{.utc_seconds = seconds[i], .nanoseconds = 0, .utc_offset = 0};
    }
    // "at" shares the cutoff's second but lies half a second before it
    EXPECT_EQ(labels(select_expired(list, 10, 30, k_now)), (std::vector<std::string>{"before", "at"}));

    // The added half second puts "at" exactly on the cutoff. The age comparison is strict, so it
    // is no longer selected, while "before" is still 1.5 seconds too old.
    list[1].created.nanoseconds = k_now.nanoseconds;
    EXPECT_EQ(labels(select_expired(list, 10, 30, k_now)), (std::vector<std::string>{"before"}));
}

// Days are 24 hours on the instant: across the spring change of daylight saving time a day back
// from 12:00 local is 11:00 local the day before, not 12:00.
TEST(SelectExpired, DaysAreExactlyTwentyFourHours) {
    // 2024-03-31 12:00 at +02:00 (Central European Summer Time)
    const DateTime now{.utc_seconds = 1'711'879'200, .nanoseconds = 0, .utc_offset = 7200};
    // The cutoff is 1,711,879,200 - 86,400 = 1,711,792,800. The first file lies 60 seconds before
    // it and the second 1,800 seconds after, so only the first is selected; a calendar day would
    // put the cutoff at 12:00 +01:00 and select both.
    std::vector<SnapshotFile> list(3);
    const char* names[] = {"10:59", "11:30", "newest"};
    // 2024-03-30 10:59 and 11:30 at +01:00, then now
    const std::int64_t seconds[] = {1'711'792'740, 1'711'794'600, now.utc_seconds};
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].name = names[i];
        list[i].created =
            DateTime{.utc_seconds = seconds[i], .nanoseconds = 0, .utc_offset = i < 2 ? 3600 : 7200};
    }
    EXPECT_EQ(labels(select_expired(list, 10, 1, now)), (std::vector<std::string>{"10:59"}));
}

}  // namespace
}  // namespace vardok::retention
