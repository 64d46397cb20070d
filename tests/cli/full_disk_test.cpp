// Runs on a full file system: a small tmpfs as the destination and as the state folder. A run that
// meets ENOSPC fails with an error, keeps every earlier backup, and the next run with space
// succeeds; history and state stay readable. Needs the right to mount (CI runs as root); skipped
// otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/archive/snapshot.hpp"
#include "core/job/run_report.hpp"
#include "core/state/state.hpp"
#include "core/util/date_time.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

class FullDisk : public ProgramTest {
  protected:
    void TearDown() override {
        for (const auto& point : m_mounts) {
            (void)run_program("umount", {point.string()});
        }
    }

    // Mounts a tmpfs of `kib` KiB on `point`; false when mounting is not permitted here.
    bool mount_small(const fs::path& point, int kib) {
        fs::create_directories(point);
        const auto done = run_program("mount", {"-t", "tmpfs", "-o", "size=" + std::to_string(kib) + "k", "tmpfs",
                                                point.string()});
        if (done.code != 0) {
            return false;
        }
        m_mounts.push_back(point);
        return true;
    }

    [[nodiscard]] fs::path source() const { return home() / "src"; }
    [[nodiscard]] fs::path dest() const { return home() / "dest"; }
    [[nodiscard]] fs::path state() const { return home() / "state"; }

    void write_settings(const std::string& extra = "") const {
        write_file(config_path(), "[[job]]\nname = \"web\"\nsources = ['" + source().string() +
                                      "']\ndestination = '" + dest().string() + "'\n" + extra + "\n");
    }

    // Bytes that no codec can shrink.
    static std::string noise(std::size_t size) {
        std::mt19937_64 random(42);
        std::string bytes(size, '\0');
        for (auto& byte : bytes) {
            byte = static_cast<char>(random() & 0xff);
        }
        return bytes;
    }

    static void next_second() {
        const auto start = util::local_now().utc_seconds;
        while (util::local_now().utc_seconds == start) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    Outcome run_job() {
        next_second();
        return run({"run", "web"});
    }

    [[nodiscard]] std::vector<std::string> backups() const {
        auto listed = archive::list_snapshots(dest() / "web", "web");
        EXPECT_TRUE(listed) << listed.error();
        return listed ? archive::snapshot_names(*listed) : std::vector<std::string>{};
    }

    [[nodiscard]] std::vector<job::RunReport> history() const {
        return job::read_history(state(), std::nullopt, 1000);
    }

    // Every backup listed verifies.
    void expect_all_verify() {
        for (const auto& name : backups()) {
            const auto verified = run({"verify", "web", name});
            EXPECT_EQ(verified.code, 0) << name << "\n" << verified.out << verified.err;
        }
    }

    std::vector<fs::path> m_mounts;
};

TEST_F(FullDisk, FullDestinationFailsTheRunAndKeepsEarlierBackups) {
    for (const auto* mode : {"", "mode = \"dedup\""}) {
        SCOPED_TRACE(*mode ? mode : "archive");
        if (!mount_small(dest(), 1024)) {
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";
        }
        write_file(source() / "a.txt", std::string(5000, 'a'));
        write_settings(mode);
        const auto first = run_job();
        ASSERT_EQ(first.code, 0) << first.out << first.err;
        const auto before = backups();
        ASSERT_EQ(before.size(), 1u);

        write_file(source() / "big.bin", noise(3u << 20));
        const auto full = run_job();
        EXPECT_NE(full.code, 0) << full.out;
        EXPECT_EQ(backups(), before);
        const auto reports = history();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports.back().status, job::RunStatus::failed);
        ASSERT_TRUE(reports.back().error);
        EXPECT_NE(reports.back().error->find("No space left on device"), std::string::npos)
            << *reports.back().error;
        const auto loaded = state::load_state(state());
        EXPECT_NE(state::find_job_state(loaded, "web"), nullptr);
        expect_all_verify();

        fs::remove(source() / "big.bin");
        const auto again = run_job();
        EXPECT_EQ(again.code, 0) << again.out << again.err;
        EXPECT_EQ(backups().size(), 2u);
        expect_all_verify();

        TearDown();
        m_mounts.clear();
        fs::remove_all(dest());
        fs::remove_all(state());
        fs::remove_all(source());
    }
}

TEST_F(FullDisk, FullStateFolderKeepsHistoryAndStateReadable) {
    if (!mount_small(state(), 256)) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    write_file(source() / "a.txt", std::string(5000, 'a'));
    write_settings();
    const auto first = run_job();
    ASSERT_EQ(first.code, 0) << first.out << first.err;

    // Fill the state folder to the last byte.
    {
        std::string filler(4096, 'f');
        std::FILE* file = std::fopen((state() / "filler").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        while (std::fwrite(filler.data(), 1, filler.size(), file) == filler.size()) {
        }
        std::fclose(file);
        file = std::fopen((state() / "filler2").c_str(), "wb");
        while (file != nullptr && std::fwrite(filler.data(), 1, 1, file) == 1 && std::fflush(file) == 0) {
        }
        if (file != nullptr) std::fclose(file);
    }
    // The run may fail or only warn about its records; it must not crash.
    const auto full = run_job();
    EXPECT_TRUE(full.code == 0 || full.code == 1) << full.code << full.out << full.err;
    // Whatever the run managed to write, the earlier records read as they did.
    const auto reports = history();
    ASSERT_GE(reports.size(), 1u);
    EXPECT_EQ(reports.front().status, job::RunStatus::ok);
    EXPECT_NE(state::find_job_state(state::load_state(state()), "web"), nullptr);
    EXPECT_GE(backups().size(), 1u);
    expect_all_verify();

    fs::remove(state() / "filler");
    fs::remove(state() / "filler2");
    const auto again = run_job();
    EXPECT_EQ(again.code, 0) << again.out << again.err;
    EXPECT_EQ(history().back().status, job::RunStatus::ok);
    expect_all_verify();
}

}  // namespace
}  // namespace vardok::test
