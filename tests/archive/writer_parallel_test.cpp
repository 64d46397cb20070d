// The archive writer with its hashing worker writes what the one-thread writer writes, byte for
// byte, in every codec: varied trees with files on both sides of the size at which hashing moves to
// the worker, a file that is shorter or longer than listed, and a read failing in the middle.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/archive/archive_entries.hpp"
#include "core/archive/archive_writer.hpp"
#include "core/crypto/digest.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/archive/writer_support.hpp"

namespace vardok::archive::test {
namespace {

namespace fs = std::filesystem;

Bytes pattern(std::size_t size, std::uint64_t seed) {
    Bytes out(size);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        out[i] = static_cast<std::uint8_t>((i % 3 == 0) ? (state >> 56) : 'a' + (i / 4096) % 26);
    }
    return out;
}

void make_tree(const fs::path& root) {
    fs::create_directories(root / "small");
    fs::create_directories(root / "big");
    for (int i = 0; i < 30; ++i) {
        write_bytes(root / "small" / ("s" + std::to_string(i)),
                    pattern(static_cast<std::size_t>(i) * 811, i));
    }
    write_bytes(root / "exactly-one-buffer", pattern(k_archive_read_buffer, 1));
    write_bytes(root / "one-byte-less", pattern(k_archive_read_buffer - 1, 2));
    write_bytes(root / "big" / "five", pattern((5 << 20) + 123, 3));
    write_bytes(root / "big" / "twelve", pattern(12 << 20, 4));
    write_file(root / "empty", "");
    fs::create_directories(root / "folder" / "inner");
    fs::create_symlink("big/five", root / "link");
}

class ArchiveParallel : public ::testing::TestWithParam<Codec> {
  protected:
    fs::path src() const { return m_dir.path() / "src"; }

    ArchiveRequest request() const {
        ArchiveRequest r = make_request({src()}, m_dir.path() / "jobs");
        r.codec = GetParam();
        return r;
    }

    // Writes the archive once with one thread and once with the hashing worker; both results.
    std::pair<Result<Manifest>, Result<Manifest>> both(
        const ArchiveRequest& r,
        const std::function<Status(const fs::path&, std::uint64_t)>& fault = {}) const {
        auto one = create_archive(r, m_dir.path() / "one.tar",
                                  ArchiveTuning{.hash_ahead = false, .read_fault = fault});
        auto ahead = create_archive(r, m_dir.path() / "ahead.tar",
                                    ArchiveTuning{.hash_ahead = true, .read_fault = fault});
        return {std::move(one), std::move(ahead)};
    }

    vardok::test::TempDir m_dir;
};

TEST_P(ArchiveParallel, SameArchiveAndManifest) {
    make_tree(src());
    auto [one, ahead] = both(request());
    ASSERT_TRUE(one.has_value()) << one.error();
    ASSERT_TRUE(ahead.has_value()) << ahead.error();
    EXPECT_EQ(*one, *ahead);
    EXPECT_EQ(read_bytes(m_dir.path() / "one.tar"), read_bytes(m_dir.path() / "ahead.tar"));
    // The digests are those of the files.
    for (const FileEntry& file : ahead->files) {
        if (file.path.ends_with("big/twelve")) {
            EXPECT_EQ(file.sha256, crypto::hex_lower(crypto::sha256(pattern(12 << 20, 4))));
        }
    }
}

// A file that shrinks after its header was written is completed with zeros, one that grows is cut;
// the fault hook changes them between reads, so no writer races the backup. Each run gets the
// files back as they were.
TEST_P(ArchiveParallel, FilesThatEndEarlyOrGrowAreStoredAlike) {
    make_tree(src());
    const fs::path shrinking = src() / "big" / "twelve";
    const fs::path growing = src() / "big" / "five";
    const auto fault = [&](const fs::path& path, std::uint64_t done) -> Status {
        if (path == shrinking && done >= (3 << 20)) {
            fs::resize_file(path, done);
        }
        if (path == growing && done == 0) {
            std::error_code ignored;
            fs::resize_file(path, (7 << 20), ignored);
        }
        return ok();
    };
    const auto restore_files = [&] {
        write_bytes(shrinking, pattern(12 << 20, 4));
        write_bytes(growing, pattern((5 << 20) + 123, 3));
        set_mtime(shrinking, 1'700'000'000);
        set_mtime(growing, 1'700'000'000);
    };
    restore_files();
    auto first = create_archive(request(), m_dir.path() / "one.tar",
                                ArchiveTuning{.hash_ahead = false, .read_fault = fault});
    restore_files();
    auto second = create_archive(request(), m_dir.path() / "ahead.tar",
                                 ArchiveTuning{.hash_ahead = true, .read_fault = fault});
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(read_bytes(m_dir.path() / "one.tar"), read_bytes(m_dir.path() / "ahead.tar"));
    int changed = 0;
    for (const FileEntry& file : second->files) {
        changed += file.changed ? 1 : 0;
    }
    EXPECT_EQ(changed, 2);
}

TEST_P(ArchiveParallel, AReadFailingInTheMiddleEndsBothWithTheSameError) {
    make_tree(src());
    const fs::path failing = src() / "big" / "twelve";
    const auto fault = [&](const fs::path& path, std::uint64_t done) -> Status {
        if (path == failing && done >= (6 << 20)) {
            return fail("Input/output error (os error 5)");
        }
        return ok();
    };
    auto [one, ahead] = both(request(), fault);
    ASSERT_FALSE(one.has_value());
    ASSERT_FALSE(ahead.has_value());
    EXPECT_EQ(one.error(), path_text(failing) + ": Input/output error (os error 5)");
    EXPECT_EQ(ahead.error(), one.error());
}

INSTANTIATE_TEST_SUITE_P(Codecs, ArchiveParallel, ::testing::Values(Codec::zstd, Codec::gzip, Codec::none),
                         [](const ::testing::TestParamInfo<Codec>& param) {
                             return std::string(param.param == Codec::zstd   ? "zstd"
                                                : param.param == Codec::gzip ? "gzip"
                                                                             : "none");
                         });

}  // namespace
}  // namespace vardok::archive::test
