// The archive writer measured as a whole process, for bench/archive_bench.sh:
//
//   archive_bench generate large DIR    about 2 GiB: 8 compressible and 8 incompressible files of 128 MiB
//   archive_bench generate small DIR    200,000 files of 1 to 16 KiB in 400 folders, half compressible
//   archive_bench create CODEC DIR OUT  create_archive of the one source DIR into OUT (zstd, gzip, none;
//                                       default levels), then prints the seconds it took, the peak
//                                       resident memory and the counts of the manifest
//
// The data is made from a fixed seed, so every run of the script measures the same bytes.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/data_set.hpp"
#include "core/archive/archive_writer.hpp"
#include "core/util/date_time.hpp"

namespace {

namespace fs = std::filesystem;
using vardok::archive::ArchiveRequest;
using vardok::archive::BackupSource;
using vardok::archive::Codec;

// VmHWM of this process in KiB, or 0 when the system does not say.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

int create(std::string_view codec_word, const fs::path& source, const fs::path& output, bool one_thread) {
    ArchiveRequest request;
    request.job = "bench";
    request.sources.push_back(BackupSource{.path = source.string(), .read_path = source});
    request.job_folder = output.parent_path() / "bench";
    request.created = vardok::util::local_now();
    if (codec_word == "zstd") {
        request.codec = Codec::zstd;
    } else if (codec_word == "gzip") {
        request.codec = Codec::gzip;
    } else if (codec_word == "none") {
        request.codec = Codec::none;
    } else {
        std::fprintf(stderr, "unknown codec %.*s\n", static_cast<int>(codec_word.size()), codec_word.data());
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto manifest = one_thread ? vardok::archive::create_archive(
                                     request, output,
                                     vardok::archive::ArchiveTuning{.hash_ahead = false, .read_fault = {}})
                               : vardok::archive::create_archive(request, output);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!manifest) {
        std::fprintf(stderr, "create_archive: %s\n", manifest.error().c_str());
        return 1;
    }
    std::printf("seconds=%.3f peak_rss_kib=%ld files=%zu skipped=%zu bytes=%llu\n", took.count(),
                peak_rss_kib(), manifest->files.size(), manifest->skipped.size(),
                static_cast<unsigned long long>(manifest->total_bytes));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "generate") {
        return vardok::bench::generate_data_set(args[1], args[2]);
    }
    if ((args.size() == 4 || (args.size() == 5 && args[4] == "--one-thread")) && args[0] == "create") {
        return create(args[1], args[2], args[3], args.size() == 5);
    }
    std::fprintf(stderr,
                 "usage: archive_bench generate large|small DIR\n"
                 "       archive_bench create zstd|gzip|none DIR OUTPUT [--one-thread]\n");
    return 2;
}
