// Verification, restore and the restore test of archives on 2 and 8 workers (decompression and
// decryption read ahead on a thread of their own, the restored files read back on several) give
// what the one-thread run gives: the same report or error, the same tree with the same times and
// modes, and on damage in the middle of the archive the same error and the same files left behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "core/archive/restore.hpp"
#include "core/archive/verify.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/fs_restore.hpp"
#include "tests/archive/reader_support.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/outcome.hpp"

namespace vardok::archive {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TarMaker;
using ::vardok::test::TempDir;

std::string random_text(std::size_t size, std::uint64_t seed, bool words) {
    std::string out(size, '\0');
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const auto byte = static_cast<std::uint8_t>(state >> 56);
        out[i] = words ? static_cast<char>("abcdefgh \n"[byte % 10]) : static_cast<char>(byte);
    }
    return out;
}

// A full archive of small and large files, a read-only file, a link and a folder, whose manifest
// lists one file with another digest and one file that the archive lacks.
Bytes archive_tar(Manifest& manifest) {
    TarMaker m;
    std::vector<FileEntry> files;
    const auto add = [&](const std::string& path, const std::string& content, std::uint32_t mode = 0644) {
        m.file(path, content, mode, 1'600'000'000 + static_cast<std::int64_t>(files.size()));
        files.push_back(test::file_entry(path, content));
    };
    m.folder("0-data/");
    for (int i = 0; i < 70; ++i) {
        add("0-data/s" + std::to_string(i), random_text(100 + static_cast<std::size_t>(i) * 300, i, true));
    }
    add("0-data/big1", random_text(std::size_t{5} << 19, 1, false));
    add("0-data/text", random_text(std::size_t{1} << 20, 2, true));
    add("0-data/ro", "read only", 0444);
    add("0-data/empty", "");
    m.symlink("0-data/link", "s1");
    m.folder("0-data/sub/");
    add("0-data/sub/big2", random_text(std::size_t{3} << 19, 3, false));
    for (int i = 0; i < 30; ++i) {
        add("0-data/sub/t" + std::to_string(i), random_text(10 + static_cast<std::size_t>(i), 50 + i, true));
    }
    files[30].sha256 = std::string(64, 'a');
    files.push_back(test::file_entry("0-data/gone", "never written"));
    manifest = test::make_manifest(BackupKind::full, files);
    m.manifest(manifest);
    return m.end().bytes();
}

using vardok::test::first_difference;
using vardok::test::Outcome;
using vardok::test::outcome_of;

Outcome outcome_of(const Result<RestoreCounts>& counts, const fs::path& partial, const fs::path& target) {
    if (!counts) {
        return Outcome{false, counts.error() + " | partial " +
                                  (partial.empty() ? "-" : partial.lexically_relative(target).generic_string())};
    }
    std::string text = std::to_string(counts->files) + " files " + std::to_string(counts->bytes) + " bytes " +
                       std::to_string(counts->entries) + " entries\n";
    for (const std::string& path : counts->mismatched) {
        text += path + "\n";
    }
    return Outcome{true, text};
}

// The tree with each file's modification time, but that of `partial` (the file a restore stopped
// in, which keeps the time of its writing).
std::map<std::string, std::string> tree_with_times(const fs::path& root, const fs::path& partial) {
    std::map<std::string, std::string> tree = test::tree_of(root);
    for (auto& [path, value] : tree) {
        const auto info = platform::file_info(root / path, false);
        if (info && value.starts_with("f:") && root / path != partial) {
            value += " @" + std::to_string(info->mtime);
        }
    }
    return tree;
}

struct Format {
    const char* name;
    Codec codec;
    bool encrypted;
};

// Where the archive file is damaged: none, one byte flipped at a fraction of its length, or cut
// off there.
struct DamageAt {
    double at = 0;
    bool cut = false;
};

class ArchiveReadsParallel : public ::testing::TestWithParam<Format> {};

TEST_P(ArchiveReadsParallel, GiveTheOneThreadResultsIntactAndDamaged) {
    const TempDir temp;
    i18n::store_language(i18n::Language::en);
    Manifest manifest;
    const Bytes tar = archive_tar(manifest);
    const Format format = GetParam();
    const SnapshotFile written =
        test::write_snapshot(temp.path(), 1, BackupKind::full, format.codec, format.encrypted, tar);
    const Bytes good = test::read_bytes(written.path);
    const std::optional<std::string> key =
        format.encrypted ? std::optional<std::string>(std::string(test::k_passphrase)) : std::nullopt;

    for (const DamageAt damage : {DamageAt{0, false}, DamageAt{0.3, false}, DamageAt{0.5, false},
                                  DamageAt{0.8, false}, DamageAt{0.6, true}, DamageAt{0.999, true}}) {
        SCOPED_TRACE(std::to_string(damage.at) + (damage.cut ? " cut" : " flip"));
        Bytes bytes = good;
        const auto position = static_cast<std::size_t>(static_cast<double>(bytes.size()) * damage.at);
        if (damage.cut) {
            bytes.resize(position);
        } else if (damage.at > 0) {
            bytes[position] ^= 0x5A;
        }
        test::write_bytes(written.path, bytes);
        // No sidecar: the restore test reads the manifest from the archive itself.
        const std::vector<SnapshotFile> list{written};

        std::map<unsigned, Outcome> verified;
        std::map<unsigned, Outcome> restored;
        std::map<unsigned, std::map<std::string, std::string>> trees;
        std::map<unsigned, Outcome> tested;
        for (const unsigned workers : {1U, 2U, 8U}) {
            verified[workers] = outcome_of(verify_snapshot(written, key, workers));
            const fs::path target = temp.path() / ("target-" + std::to_string(workers));
            (void)platform::remove_tree(target);
            fs::path partial;
            restored[workers] =
                outcome_of(restore_snapshot(list, 0, key, target, std::nullopt, &partial, workers), partial, target);
            trees[workers] = tree_with_times(target, partial);
            const fs::path scratch = temp.path() / "scratch";
            tested[workers] = outcome_of(test_restore(list, 0, key, scratch, workers));
            EXPECT_FALSE(fs::exists(scratch));
        }
        for (const unsigned workers : {2U, 8U}) {
            SCOPED_TRACE(workers);
            EXPECT_EQ(verified[workers], verified[1]);
            EXPECT_EQ(restored[workers], restored[1]);
            EXPECT_TRUE(trees[workers] == trees[1]) << first_difference(trees[workers], trees[1]);
            EXPECT_EQ(tested[workers], tested[1]);
        }
        if (damage.at == 0) {
            std::uint64_t matching = 0;
            for (const FileEntry& file : manifest.files) {
                matching += file.path == "0-data/s30" || file.path == "0-data/gone" ? 0 : file.size;
            }
            EXPECT_EQ(verified[1].text, "104 files " + std::to_string(matching) +
                                            " bytes\nchecksum does not match: 0-data/s30\n"
                                            "missing from the archive: 0-data/gone\n");
            EXPECT_EQ(tested[1].text.find("checksum does not match: 0-data/s30\n") == std::string::npos, false);
            EXPECT_EQ(trees[1].at("0-data/ro").substr(0, 11), "f:read only");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveReadsParallel,
                         ::testing::Values(Format{"none", Codec::none, false}, Format{"gzip", Codec::gzip, false},
                                           Format{"zstd", Codec::zstd, false},
                                           Format{"zstd_encrypted", Codec::zstd, true}),
                         [](const ::testing::TestParamInfo<Format>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vardok::archive
