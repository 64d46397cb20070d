// What the archive writer says when its destination fails, and how sidecars are replaced.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/archive/archive_writer.hpp"
#include "core/archive/manifest.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/archive/writer_support.hpp"

namespace vardok::archive {
namespace {
namespace fs = std::filesystem;
using test::make_request;
using test::write_file;
using ::vardok::test::TempDir;

// /dev/full is a destination that takes no byte: every write fails with "no space left".
const fs::path k_full_destination = "/dev/full";

struct FullCase {
    const char* label;
    std::size_t file_size;  // larger than the writer's buffer: the failure comes while a file is
                            // copied; smaller: at the final flush
    Codec codec;
};

class FullDestination : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullDestination, NamesTheArchiveBeingWrittenNotTheSourceFile) {
    ASSERT_TRUE(fs::exists(k_full_destination));
    const FullCase& c = GetParam();
    TempDir dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src / "sub");
    write_file(src / "sub" / "x00711.bin", std::string(c.file_size, 'x'));
    ArchiveRequest request = make_request({src}, dir.path() / "jobs/web");
    request.codec = c.codec;
    const auto written = create_archive(request, k_full_destination);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "/dev/full: No space left on device (os error 28)");
}

INSTANTIATE_TEST_SUITE_P(Cases, FullDestination,
                         ::testing::Values(FullCase{"WhileAFileIsCopied", 3 << 20, Codec::none},
                                           FullCase{"AtTheFinalFlush", 100, Codec::none},
                                           FullCase{"ThroughGzip", 3 << 20, Codec::gzip}),
                         [](const auto& point) { return std::string(point.param.label); });

Manifest small_manifest(std::string job) {
    Manifest m;
    m.job = std::move(job);
    m.host = "h";
    m.created = "2024-03-05T14:30:00+01:00";
    m.kind = BackupKind::full;
    m.codec = Codec::zstd;
    m.files.push_back(FileEntry{.path = "0-src/a", .size = 1, .sha256 = std::string(64, '0')});
    m.total_bytes = 1;
    return m;
}

SnapshotFile snapshot_in(const fs::path& folder, const std::string& name) {
    SnapshotFile file;
    file.path = folder / name;
    file.name = name;
    return file;
}

TEST(WriteSidecarManifest, ReplacesTheOldFileThroughATemporaryAndLeavesNoTemporary) {
    TempDir dir;
    const SnapshotFile snapshot = snapshot_in(dir.path(), "web-20240305-143000.tar.zst");
    const fs::path sidecar = sidecar_manifest_path(snapshot);
    write_file(sidecar, "old");
    // A second name of the old file: a write in place would change what it holds, a rename of a
    // new file over the sidecar leaves it as it was.
    fs::create_hard_link(sidecar, dir.path() / "old-link");

    const Manifest manifest = small_manifest("web");
    ASSERT_TRUE(write_sidecar_manifest(snapshot, manifest).has_value());
    EXPECT_EQ(test::read_bytes(dir.path() / "old-link"), test::Bytes({'o', 'l', 'd'}));
    const auto read = read_sidecar_manifest(snapshot);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, manifest);
    EXPECT_FALSE(fs::exists(dir.path() / "web-20240305-143000.manifest.tmp"));
}

TEST(WriteSidecarManifest, OfAnEncryptedSnapshotIsReduced) {
    TempDir dir;
    const SnapshotFile snapshot = snapshot_in(dir.path(), "web-20240305-143000.tar.zst.enc");
    Manifest manifest = small_manifest("web");
    manifest.encrypted = true;
    ASSERT_TRUE(write_sidecar_manifest(snapshot, manifest).has_value());
    const auto read = read_sidecar_manifest(snapshot);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, sidecar_manifest(manifest));
    EXPECT_TRUE(read->files.empty());
    EXPECT_TRUE(read->files_omitted);
}

TEST(WriteSidecarManifest, FailureNamesTheSidecarAndKeepsWhatWasThere) {
    TempDir dir;
    const SnapshotFile snapshot = snapshot_in(dir.path(), "web-20240305-143000.tar.zst");
    const fs::path sidecar = sidecar_manifest_path(snapshot);
    // A folder with something in it where the sidecar belongs: no rename can replace it.
    fs::create_directories(sidecar);
    write_file(sidecar / "kept", "x");
    const auto written = write_sidecar_manifest(snapshot, small_manifest("web"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), sidecar.string() + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(sidecar / "kept"));
    EXPECT_FALSE(fs::exists(dir.path() / "web-20240305-143000.manifest.tmp"));
}

}  // namespace
}  // namespace vardok::archive
