// Restore and verification of archives measured as whole processes, for bench/restore_bench.sh:
//
//   restore_bench generate large DIR     about 2 GiB: 8 compressible and 8 incompressible files of 128 MiB
//   restore_bench generate small DIR     200,000 files of 1 to 16 KiB in 400 folders, half compressible
//   restore_bench archive DIR OUT        create_archive of the one source DIR into OUT (zstd, level 3)
//   restore_bench restore ARCHIVE OUT    restore_snapshot of the zstd archive ARCHIVE into the folder OUT
//   restore_bench verify ARCHIVE         verify_snapshot of the zstd archive ARCHIVE
//
// The commands print "seconds=S files=N bytes=B" (verify also the problems found). The data sets are
// those of the archive writer's benchmark (same shapes, fixed seeds); the script reuses them when
// they exist.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/archive_writer.hpp"
#include "core/archive/restore.hpp"
#include "core/archive/verify.hpp"
#include "core/util/date_time.hpp"

namespace {

namespace fs = std::filesystem;
using vardok::archive::BackupKind;
using vardok::archive::Codec;
using vardok::archive::SnapshotFile;

class Random {
  public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next() {
        m_state += 0x9E3779B97F4A7C15;
        std::uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t m_state;
};

// Words of a small vocabulary with numbers between them: zstd -3 gets about 3:1 from it.
void fill_compressible(std::string& out, std::size_t size, Random& random) {
    static const std::vector<std::string_view> words = {
        "backup ", "archive ", "folder ",   "server ", "the ",  "of ",     "and ",    "job ",   "file ",
        "error ",  "warning ", "info ",     "GET ",    "POST ", "/api/v1", "status=", "200 ",   "404 ",
        "user=",   "admin ",   "\n",        "2024-",   "03-",   "17T",     "12:",     "00:00 ", "<div>",
        "</div>",  "{\"id\":", "\"name\":", "true,",   "null,", "}\n",
    };
    out.clear();
    while (out.size() < size) {
        const std::uint64_t r = random.next();
        out += words[r % words.size()];
        if ((r >> 32) % 4 == 0) {
            out += std::to_string((r >> 40) % 100'000);
        }
    }
    out.resize(size);
}

void fill_random(std::string& out, std::size_t size, Random& random) {
    out.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t r = random.next();
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
            out[i + b] = static_cast<char>(r >> (8 * b));
        }
    }
}

bool write_whole(const fs::path& path, const std::string& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return file.good();
}

int generate(std::string_view kind, const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    Random random(kind == "large" ? 11 : 12);
    std::string data;
    if (kind == "large") {
        for (int i = 0; i < 16; ++i) {
            const bool compressible = i % 2 == 0;
            if (compressible) {
                fill_compressible(data, std::size_t{128} << 20, random);
            } else {
                fill_random(data, std::size_t{128} << 20, random);
            }
            if (!write_whole(dir / ((compressible ? "text-" : "random-") + std::to_string(i) + ".bin"),
                             data)) {
                std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (kind == "small") {
        for (int folder = 0; folder < 400; ++folder) {
            const fs::path sub =
                dir / ("group-" + std::to_string(folder / 20)) / ("folder-" + std::to_string(folder));
            fs::create_directories(sub, ec);
            for (int i = 0; i < 500; ++i) {
                const std::size_t size = 1024 + random.next() % (15 * 1024 + 1);
                if (i % 2 == 0) {
                    fill_compressible(data, size, random);
                } else {
                    fill_random(data, size, random);
                }
                if (!write_whole(sub / ("file-" + std::to_string(i) + ".dat"), data)) {
                    std::fprintf(stderr, "cannot write into %s\n", sub.c_str());
                    return 1;
                }
            }
        }
        return 0;
    }
    std::fprintf(stderr, "unknown data set %.*s\n", static_cast<int>(kind.size()), kind.data());
    return 2;
}

int archive(const fs::path& source, const fs::path& output) {
    vardok::archive::ArchiveRequest request;
    request.job = "bench";
    request.sources.push_back({.path = source.string(), .read_path = source});
    request.job_folder = output.parent_path() / "bench";
    request.created = vardok::util::local_now();
    request.codec = Codec::zstd;
    auto manifest = vardok::archive::create_archive(request, output);
    if (!manifest) {
        std::fprintf(stderr, "create_archive: %s\n", manifest.error().c_str());
        return 1;
    }
    std::printf("files=%zu bytes=%llu\n", manifest->files.size(),
                static_cast<unsigned long long>(manifest->total_bytes));
    return 0;
}

SnapshotFile snapshot_of(const fs::path& archive) {
    SnapshotFile snapshot;
    snapshot.path = archive;
    snapshot.name = archive.filename().string();
    snapshot.kind = BackupKind::full;
    snapshot.codec = Codec::zstd;
    return snapshot;
}

int restore(const fs::path& archive, const fs::path& target) {
    const std::vector<SnapshotFile> list{snapshot_of(archive)};
    const auto start = std::chrono::steady_clock::now();
    auto counts = vardok::archive::restore_snapshot(list, 0, std::nullopt, target, std::nullopt);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!counts) {
        std::fprintf(stderr, "restore_snapshot: %s\n", counts.error().c_str());
        return 1;
    }
    std::printf("seconds=%.3f files=%llu bytes=%llu\n", took.count(),
                static_cast<unsigned long long>(counts->files),
                static_cast<unsigned long long>(counts->bytes));
    return 0;
}

int verify(const fs::path& archive) {
    const auto start = std::chrono::steady_clock::now();
    auto report = vardok::archive::verify_snapshot(snapshot_of(archive), std::nullopt);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!report) {
        std::fprintf(stderr, "verify_snapshot: %s\n", report.error().c_str());
        return 1;
    }
    std::printf("seconds=%.3f files=%llu bytes=%llu problems=%zu\n", took.count(),
                static_cast<unsigned long long>(report->files),
                static_cast<unsigned long long>(report->bytes), report->problems.size());
    return report->problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "generate") {
        return generate(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "archive") {
        return archive(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "restore") {
        return restore(args[1], args[2]);
    }
    if (args.size() == 2 && args[0] == "verify") {
        return verify(args[1]);
    }
    std::fprintf(stderr,
                 "usage: restore_bench generate large|small DIR\n"
                 "       restore_bench archive DIR OUTPUT\n"
                 "       restore_bench restore ARCHIVE FOLDER\n"
                 "       restore_bench verify ARCHIVE\n");
    return 2;
}
