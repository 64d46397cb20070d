// Restore and verification of archives measured as whole processes, for bench/restore_bench.sh:
//
//   restore_bench generate large DIR     about 2 GiB: 8 compressible and 8 incompressible files of 128 MiB
//   restore_bench generate small DIR     200,000 files of 1 to 16 KiB in 400 folders, half compressible
//   restore_bench archive DIR OUT        create_archive of the one source DIR into OUT (zstd, level 3)
//   restore_bench restore ARCHIVE OUT    restore_snapshot of the zstd archive ARCHIVE into the folder OUT
//   restore_bench verify ARCHIVE         verify_snapshot of the zstd archive ARCHIVE
//
// restore and verify take "--workers N" at the end (default min(processors, 8); 1: one thread).
//
// The commands print "seconds=S files=N bytes=B" (verify also the problems found). The data sets are
// those of the archive writer's benchmark (same shapes, fixed seeds); the script reuses them when
// they exist.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/data_set.hpp"
#include "core/archive/archive_writer.hpp"
#include "core/archive/restore.hpp"
#include "core/archive/verify.hpp"
#include "core/util/date_time.hpp"
#include "core/util/workers.hpp"

namespace {

namespace fs = std::filesystem;
using vardok::archive::BackupKind;
using vardok::archive::Codec;
using vardok::archive::SnapshotFile;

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

int restore(const fs::path& archive, const fs::path& target, unsigned workers) {
    const std::vector<SnapshotFile> list{snapshot_of(archive)};
    const auto start = std::chrono::steady_clock::now();
    auto counts = vardok::archive::restore_snapshot(list, 0, std::nullopt, target, std::nullopt, nullptr, workers);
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

int verify(const fs::path& archive, unsigned workers) {
    const auto start = std::chrono::steady_clock::now();
    auto report = vardok::archive::verify_snapshot(snapshot_of(archive), std::nullopt, workers);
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
    std::vector<std::string_view> args(argv + 1, argv + argc);
    unsigned workers = vardok::util::call_workers();
    if (args.size() >= 2 && args[args.size() - 2] == "--workers") {
        workers = static_cast<unsigned>(std::strtoul(std::string(args.back()).c_str(), nullptr, 10));
        args.resize(args.size() - 2);
    }
    if (args.size() == 3 && args[0] == "generate") {
        return vardok::bench::generate_data_set(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "archive") {
        return archive(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "restore") {
        return restore(args[1], args[2], workers);
    }
    if (args.size() == 2 && args[0] == "verify") {
        return verify(args[1], workers);
    }
    std::fprintf(stderr,
                 "usage: restore_bench generate large|small DIR\n"
                 "       restore_bench archive DIR OUTPUT\n"
                 "       restore_bench restore ARCHIVE FOLDER [--workers N]\n"
                 "       restore_bench verify ARCHIVE [--workers N]\n");
    return 2;
}
