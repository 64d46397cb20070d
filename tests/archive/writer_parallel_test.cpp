// The archive writer with its workers (hashing large files, opening and reading files ahead of the
// walk) writes what the one-thread writer writes, byte for byte, in every codec and with each mix
// of workers: varied trees with files on both sides of the sizes at which work moves to a worker,
// many small files, links, empty and sparse files, a name that cannot be stored, a differential, a
// file that is shorter or longer than listed, and a read failing in the middle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/archive/archive_entries.hpp"
#include "core/archive/archive_writer.hpp"
#include "core/archive/write_behind.hpp"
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
    // More files than the read-ahead window, in folders of their own and mixed with links.
    for (int d = 0; d < 5; ++d) {
        const fs::path many = root / "many" / ("d" + std::to_string(d));
        fs::create_directories(many);
        for (int i = 0; i < 60; ++i) {
            write_bytes(many / ("m" + std::to_string(i)),
                        pattern(static_cast<std::size_t>((i * 97) % 3000), d * 100 + i));
        }
        fs::create_symlink("../../small", many / "to-small");
        fs::create_symlink("missing", many / "dangling");
    }
    // Mostly holes: a sparse file reads as zeros where nothing was written.
    {
        const fs::path sparse = root / "sparse";
        write_bytes(sparse, pattern(4096, 9));
        fs::resize_file(sparse, 3 << 20);
        write_bytes(root / "sparse-small", {});
        fs::resize_file(root / "sparse-small", 200'000);
    }
    // A name that is not UTF-8 cannot be stored: a skipped record between stored files.
    write_file(root / "small" / std::string("bad-\xff-name"), "cannot be stored");
}

// The workers of each mix, against the one-thread writer: hashing ahead alone, reading ahead with
// the default limit, everything opened ahead but read on the calling thread, and everything read
// whole ahead (the large files too).
struct Mix {
    const char* name;
    ArchiveTuning tuning;
};

ArchiveTuning tuning_of(bool hash_ahead, unsigned read_ahead, std::size_t limit) {
    ArchiveTuning tuning;
    tuning.hash_ahead = hash_ahead;
    tuning.read_ahead = read_ahead;
    tuning.read_ahead_limit = limit;
    return tuning;
}

const std::vector<Mix>& mixes() {
    static const std::vector<Mix> all = {
        {"hash ahead", tuning_of(true, 0, 0)},
        {"default", default_archive_tuning()},
        {"read ahead, 3 workers", tuning_of(true, 3, 256 * 1024)},
        {"opened ahead only", tuning_of(false, 2, 0)},
        {"all read whole", tuning_of(false, 1, 16 << 20)},
    };
    return all;
}

class ArchiveParallel : public ::testing::TestWithParam<Codec> {
  protected:
    fs::path src() const { return m_dir.path() / "src"; }

    ArchiveRequest request() const {
        ArchiveRequest r = make_request({src()}, m_dir.path() / "jobs");
        r.codec = GetParam();
        return r;
    }

    // Writes the archive with one thread into one.tar and with `mix` into ahead.tar.
    std::pair<Result<Manifest>, Result<Manifest>> both(
        const ArchiveRequest& r, const Mix& mix,
        const std::function<Status(const fs::path&, std::uint64_t)>& fault = {}) const {
        ArchiveTuning one_thread;
        one_thread.read_fault = fault;
        ArchiveTuning workers = mix.tuning;
        workers.read_fault = fault;
        auto one = create_archive(r, m_dir.path() / "one.tar", one_thread);
        auto ahead = create_archive(r, m_dir.path() / "ahead.tar", workers);
        return {std::move(one), std::move(ahead)};
    }

    vardok::test::TempDir m_dir;
};

TEST_P(ArchiveParallel, SameArchiveAndManifest) {
    make_tree(src());
    for (const Mix& mix : mixes()) {
        SCOPED_TRACE(mix.name);
        auto [one, ahead] = both(request(), mix);
        ASSERT_TRUE(one.has_value()) << one.error();
        ASSERT_TRUE(ahead.has_value()) << ahead.error();
        EXPECT_EQ(*one, *ahead);
        EXPECT_EQ(read_bytes(m_dir.path() / "one.tar"), read_bytes(m_dir.path() / "ahead.tar"));
        EXPECT_EQ(ahead->skipped.size(), 1u);
        EXPECT_EQ(ahead->files.size(), 30u + 5u + 300u + 2u);
        // The digests are those of the files.
        for (const FileEntry& file : ahead->files) {
            if (file.path.ends_with("big/twelve")) {
                EXPECT_EQ(file.sha256, crypto::hex_lower(crypto::sha256(pattern(12 << 20, 4))));
            }
            if (file.path.ends_with("small/s7")) {
                EXPECT_EQ(file.sha256, crypto::hex_lower(crypto::sha256(pattern(7 * 811, 7))));
            }
        }
    }
}

// A differential: files that the base holds unchanged are recorded from it and never read, the
// others are stored, with workers as with one thread.
TEST_P(ArchiveParallel, SameDifferential) {
    make_tree(src());
    auto full = create_archive(request(), m_dir.path() / "full.tar", ArchiveTuning{});
    ASSERT_TRUE(full.has_value()) << full.error();
    write_bytes(src() / "small" / "s3", pattern(5000, 77));
    set_mtime(src() / "small" / "s3", 1'600'000'000);
    write_bytes(src() / "many" / "d2" / "new", pattern(2000, 78));
    ArchiveRequest diff = request();
    diff.base = ArchiveBase{.file_name = "web-20240305-143000.tar.zst", .manifest = *full};
    // The files read, by either writer: only the changed and the new one.
    std::mutex mutex;
    std::set<fs::path> read;
    const auto note_read = [&](const fs::path& path, std::uint64_t) -> Status {
        const std::lock_guard lock(mutex);
        read.insert(path);
        return ok();
    };
    for (const Mix& mix : mixes()) {
        SCOPED_TRACE(mix.name);
        read.clear();
        auto [one, ahead] = both(diff, mix, note_read);
        ASSERT_TRUE(one.has_value()) << one.error();
        ASSERT_TRUE(ahead.has_value()) << ahead.error();
        EXPECT_EQ(*one, *ahead);
        EXPECT_EQ(read_bytes(m_dir.path() / "one.tar"), read_bytes(m_dir.path() / "ahead.tar"));
        EXPECT_EQ(ahead->stored_bytes, 5000u + 2000u);
        EXPECT_EQ(read, (std::set<fs::path>{src() / "small" / "s3", src() / "many" / "d2" / "new"}));
    }
}

// Encrypted archives differ by their random nonces: their plaintext tar streams are the same.
TEST_P(ArchiveParallel, SameTarStreamWhenEncrypted) {
    make_tree(src());
    ArchiveRequest r = request();
    r.passphrase = "correct horse battery";
    auto [one, ahead] = both(r, mixes()[1]);
    ASSERT_TRUE(one.has_value()) << one.error();
    ASSERT_TRUE(ahead.has_value()) << ahead.error();
    EXPECT_EQ(*one, *ahead);
    EXPECT_EQ(read_tar_stream(m_dir.path() / "one.tar", GetParam(), r.passphrase),
              read_tar_stream(m_dir.path() / "ahead.tar", GetParam(), r.passphrase));
}

// A file that shrinks after its header was written is completed with zeros, one that grows is cut;
// the fault hook changes them between reads, so no writer races the backup (the hook of a small
// file runs on a read-ahead worker, before that file's reads). Each run gets the files back as they
// were.
TEST_P(ArchiveParallel, FilesThatEndEarlyOrGrowAreStoredAlike) {
    make_tree(src());
    const fs::path shrinking = src() / "big" / "twelve";
    const fs::path growing = src() / "big" / "five";
    const fs::path small_shrinking = src() / "small" / "s20";
    const fs::path small_growing = src() / "many" / "d1" / "m7";
    const auto fault = [&](const fs::path& path, std::uint64_t done) -> Status {
        std::error_code ignored;
        if (path == shrinking && done >= (3 << 20)) {
            fs::resize_file(path, done);
        }
        if (path == growing && done == 0) {
            fs::resize_file(path, (7 << 20), ignored);
        }
        if (path == small_shrinking && done == 0) {
            fs::resize_file(path, 100, ignored);
        }
        if (path == small_growing && done == 0) {
            fs::resize_file(path, 20'000, ignored);
        }
        return ok();
    };
    const auto restore_files = [&] {
        write_bytes(shrinking, pattern(12 << 20, 4));
        write_bytes(growing, pattern((5 << 20) + 123, 3));
        write_bytes(small_shrinking, pattern(20 * 811, 20));
        write_bytes(small_growing, pattern(7 * 97, 107));
        for (const fs::path& path : {shrinking, growing, small_shrinking, small_growing}) {
            set_mtime(path, 1'700'000'000);
        }
    };
    restore_files();
    ArchiveTuning one_thread;
    one_thread.read_fault = fault;
    auto first = create_archive(request(), m_dir.path() / "one.tar", one_thread);
    ASSERT_TRUE(first.has_value()) << first.error();
    for (const Mix& mix : mixes()) {
        SCOPED_TRACE(mix.name);
        restore_files();
        ArchiveTuning workers = mix.tuning;
        workers.read_fault = fault;
        auto second = create_archive(request(), m_dir.path() / "ahead.tar", workers);
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(*first, *second);
        EXPECT_EQ(read_bytes(m_dir.path() / "one.tar"), read_bytes(m_dir.path() / "ahead.tar"));
        int changed = 0;
        for (const FileEntry& file : second->files) {
            changed += file.changed ? 1 : 0;
        }
        EXPECT_EQ(changed, 4);
    }
}

// A read that fails ends the archive with the file's name and the system's text, whichever thread
// read it: in the middle of a large file, at the first read of a small one, and at the read that
// looks for data beyond a small file's size.
TEST_P(ArchiveParallel, AReadFailingInTheMiddleEndsBothWithTheSameError) {
    make_tree(src());
    struct Case {
        fs::path file;
        std::uint64_t at;
    };
    const std::vector<Case> cases = {
        {src() / "big" / "twelve", 6 << 20},
        {src() / "small" / "s9", 0},
        {src() / "small" / "s9", 9 * 811},
        {src() / "many" / "d3" / "m5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(path_text(c.file) + " at " + std::to_string(c.at));
        const auto fault = [&](const fs::path& path, std::uint64_t done) -> Status {
            if (path == c.file && done >= c.at) {
                return fail("Input/output error (os error 5)");
            }
            return ok();
        };
        for (const Mix& mix : mixes()) {
            SCOPED_TRACE(mix.name);
            auto [one, ahead] = both(request(), mix, fault);
            ASSERT_FALSE(one.has_value());
            ASSERT_FALSE(ahead.has_value());
            EXPECT_EQ(one.error(), path_text(c.file) + ": Input/output error (os error 5)");
            EXPECT_EQ(ahead.error(), one.error());
        }
    }
}

// A file writer that keeps what it is given and fails from its `fail_at`-th write on; finish()
// counts.
class RecordingFile final : public util::Writer {
  public:
    explicit RecordingFile(Bytes& out, int fail_at = -1) : m_out(&out), m_fail_at(fail_at) {}
    Status write(std::span<const std::uint8_t> data) override {
        if (m_fail_at >= 0 && m_writes++ >= m_fail_at) {
            return fail("out.tar: No space left on device (os error 28)");
        }
        m_out->insert(m_out->end(), data.begin(), data.end());
        return ok();
    }
    Status finish() override {
        ++finished;
        return ok();
    }
    int finished = 0;

  private:
    Bytes* m_out;
    int m_fail_at;
    int m_writes = 0;
};

// Writes of every size, small ones gathered and large ones across several buffers, reach the file
// as they were given, and finish() finishes it after the last byte.
TEST(WriteBehind, WritesEveryByteInOrder) {
    const Bytes data = pattern((3 << 20) + 4321, 5);
    Bytes out;
    auto file = std::make_unique<RecordingFile>(out);
    RecordingFile* seen = file.get();
    WriteBehindFile writer(std::move(file), 64 * 1024);
    std::size_t pos = 0;
    const std::vector<std::size_t> sizes = {0, 1, 511, 512, 8192, 65'535, 65'536, 200'000, 1 << 20};
    for (std::size_t i = 0; pos < data.size(); ++i) {
        const std::size_t n = std::min(sizes[i % sizes.size()], data.size() - pos);
        ASSERT_TRUE(writer.write(std::span(data).subspan(pos, n)));
        pos += n;
    }
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(seen->finished, 1);
    EXPECT_EQ(out, data);
}

// A write that fails on the worker ends the stream with its own text at the next write or at
// finish(), and the file is not finished.
TEST(WriteBehind, AFailedWriteIsTheNextCallsError) {
    for (int fail_at : {0, 1, 3}) {
        SCOPED_TRACE(fail_at);
        Bytes out;
        auto file = std::make_unique<RecordingFile>(out, fail_at);
        RecordingFile* seen = file.get();
        std::optional<std::string> error;
        {
            WriteBehindFile writer(std::move(file), 4096);
            const Bytes block = pattern(1000, 6);
            for (int i = 0; i < 40 && !error; ++i) {
                if (auto done = writer.write(block); !done) {
                    error = done.error();
                }
            }
            if (!error) {
                if (auto done = writer.finish(); !done) {
                    error = done.error();
                }
            }
            EXPECT_EQ(seen->finished, 0);
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, "out.tar: No space left on device (os error 28)");
        EXPECT_EQ(out.size(), static_cast<std::size_t>(fail_at) * 4096);
    }
}

// A destination that fills up ends the archive with the output's own error, whether the file is
// written on the calling thread or behind it.
TEST(WriteBehind, AFullDestinationGivesTheSameError) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    vardok::test::TempDir dir;
    make_tree(dir.path() / "src");
    const ArchiveRequest r = make_request({dir.path() / "src"}, dir.path() / "jobs");
    auto one = create_archive(r, "/dev/full", ArchiveTuning{});
    auto behind = create_archive(r, "/dev/full", default_archive_tuning());
    ASSERT_FALSE(one.has_value());
    ASSERT_FALSE(behind.has_value());
    EXPECT_EQ(one.error(), "/dev/full: No space left on device (os error 28)");
    EXPECT_EQ(behind.error(), one.error());
}

INSTANTIATE_TEST_SUITE_P(Codecs, ArchiveParallel, ::testing::Values(Codec::zstd, Codec::gzip, Codec::none),
                         [](const ::testing::TestParamInfo<Codec>& param) {
                             return std::string(param.param == Codec::zstd   ? "zstd"
                                                : param.param == Codec::gzip ? "gzip"
                                                                             : "none");
                         });

}  // namespace
}  // namespace vardok::archive::test
