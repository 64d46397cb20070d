// The arithmetic of a run's steps that the whole-program tests cannot reach case by case.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job/run_job.hpp"

namespace vardok::job {
namespace {

using archive::BackupKind;

std::vector<archive::SnapshotFile> listed(const std::string& kinds) {
    std::vector<archive::SnapshotFile> out;
    for (const char c : kinds) {
        archive::SnapshotFile file;
        file.name = std::string(1, c) + std::to_string(out.size());
        file.kind = c == 'F' ? BackupKind::full : c == 'D' ? BackupKind::diff : BackupKind::dedup;
        out.push_back(file);
    }
    return out;
}

TEST(PruneBeforePositions, KeepCountsTheBackupAboutToBeMade) {
    struct Case {
        std::string kinds;
        std::uint64_t keep;
        std::vector<std::size_t> positions;
    };
    const Case cases[] = {
        {"FDDFD", 3, {0, 1, 2}},        // E stays with its full D
        {"FDDFD", 5, {0, 1, 2}},        // A by count, B and C with A
        {"FDDFD", 6, {}},               // room for all five and the new one
        {"FDDFD", 1, {0, 1, 2, 3, 4}},  // nothing of the old stays
        {"FDDFD", 0, {0, 1, 2, 3, 4}},  // 0 counts as 1
        {"FFF", 2, {0, 1}},
        {"", 1, {}},
        {"DDF", 2, {0, 1}},  // differentials without a full before them go by count only
        {"DDF", 3, {0}},
        {"FSS", 3, {0}},  // dedup snapshots are no differentials
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prune_before_positions(listed(c.kinds), c.keep), c.positions)
            << c.kinds << " keep " << c.keep;
    }
}

TEST(FindSnapshotPosition, FirstExactName) {
    auto snapshots = listed("FDF");
    EXPECT_EQ(find_snapshot_position(snapshots, "D1"), 1u);
    EXPECT_EQ(find_snapshot_position(snapshots, "d1"), std::nullopt);
    EXPECT_EQ(find_snapshot_position(snapshots, "F"), std::nullopt);
    snapshots[2].name = "F0";
    EXPECT_EQ(find_snapshot_position(snapshots, "F0"), 0u);
}

}  // namespace
}  // namespace vardok::job
