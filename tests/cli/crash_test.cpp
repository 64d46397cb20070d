// `vardok run` killed with SIGKILL at many points of an archive job and of a deduplicated job
// (during the write, around the rename, during the index and the removal of old backups and
// their chunks). After every kill the earlier backups still verify, none of the listed backups is
// a leftover, and the next run succeeds.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/archive/snapshot.hpp"
#include "core/util/date_time.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

class Crash : public ProgramTest {
  protected:
    [[nodiscard]] fs::path source() const { return home() / "src"; }
    [[nodiscard]] fs::path dest() const { return home() / "dest"; }

    void write_settings(const std::string& extra) const {
        write_file(config_path(), "[[job]]\nname = \"web\"\nsources = ['" + source().string() +
                                      "']\ndestination = '" + dest().string() + "'\nkeep = 2\n" + extra + "\n");
    }

    // `count` files of incompressible bytes; `round` changes which.
    void write_source(int count, int round) const {
        std::mt19937_64 random(static_cast<std::uint64_t>(round));
        for (int i = 0; i < count; ++i) {
            if (round > 0 && i % 4 != round % 4) continue;
            std::string bytes(256 * 1024, '\0');
            for (auto& byte : bytes) byte = static_cast<char>(random() & 0xff);
            write_file(source() / ("f" + std::to_string(i) + ".bin"), bytes);
        }
    }

    static void next_second() {
        const auto start = util::local_now().utc_seconds;
        while (util::local_now().utc_seconds == start) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    [[nodiscard]] std::vector<std::string> backups() const {
        auto listed = archive::list_snapshots(dest() / "web", "web");
        EXPECT_TRUE(listed) << listed.error();
        return listed ? archive::snapshot_names(*listed) : std::vector<std::string>{};
    }

    void expect_sound(const std::string& when) {
        SCOPED_TRACE(when);
        const auto names = backups();
        EXPECT_FALSE(names.empty());
        for (const auto& name : names) {
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            const auto verified = run({"verify", "web", name});
            EXPECT_EQ(verified.code, 0) << name << "\n" << verified.out << verified.err;
        }
        // The newest backup restores.
        if (!names.empty()) {
            const fs::path target = home() / "restored";
            fs::remove_all(target);
            const auto restored = run({"restore", "web", names.back(), target.string()});
            EXPECT_EQ(restored.code, 0) << restored.out << restored.err;
        }
    }

    void kill_at_many_points(const std::string& mode) {
        write_settings(mode);
        write_source(24, 0);
        next_second();
        const auto begun = std::chrono::steady_clock::now();
        const auto first = run({"run", "web"});
        const auto took = std::chrono::steady_clock::now() - begun;
        ASSERT_EQ(first.code, 0) << first.out << first.err;
        const double seconds = std::chrono::duration<double>(took).count();

        constexpr int k_points = 10;
        for (int point = 1; point <= k_points; ++point) {
            write_source(24, point);
            next_second();
            // From just after the start to past the usual end: the later kills land in the
            // index, the rename and the removal of old backups.
            const double at = seconds * point / (k_points - 2);
            const auto killed =
                run_program("timeout", {"-s", "KILL", std::to_string(at), VARDOK_EXE, "run", "web"});
            expect_sound("after a kill at " + std::to_string(at) + " s");
            next_second();
            const auto next = run({"run", "web"});
            EXPECT_EQ(next.code, 0) << "after a kill at " << at << " s (code " << killed.code << ")\n"
                                    << next.out << next.err;
            expect_sound("after the run that followed");
        }
    }
};

TEST_F(Crash, KilledArchiveRunsLeaveEarlierBackupsSound) {
    kill_at_many_points("");
}

TEST_F(Crash, KilledDeduplicatedRunsLeaveEarlierBackupsSound) {
    kill_at_many_points("mode = \"dedup\"");
}

}  // namespace
}  // namespace vardok::test
