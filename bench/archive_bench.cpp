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
#include <iterator>
#include <sstream>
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

// Processor seconds (user and system) of the calling thread so far, or -1 when the system does not
// say: the serial part of a run, which bounds its wall time however many processors are free.
double thread_cpu_seconds() {
    std::ifstream stat("/proc/thread-self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / 100.0;  // USER_HZ is 100 on Linux
}

int create(std::string_view codec_word, const fs::path& source, const fs::path& output,
           const vardok::archive::ArchiveTuning& tuning) {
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
    auto manifest = vardok::archive::create_archive(request, output, tuning);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!manifest) {
        std::fprintf(stderr, "create_archive: %s\n", manifest.error().c_str());
        return 1;
    }
    std::printf("seconds=%.3f peak_rss_kib=%ld main_cpu_s=%.2f files=%zu skipped=%zu bytes=%llu\n",
                took.count(), peak_rss_kib(), thread_cpu_seconds(), manifest->files.size(),
                manifest->skipped.size(), static_cast<unsigned long long>(manifest->total_bytes));
    return 0;
}

// The tuning from the options after OUTPUT; false for an option not known.
bool parse_tuning(const std::vector<std::string_view>& options, vardok::archive::ArchiveTuning& tuning) {
    tuning = vardok::archive::default_archive_tuning();
    for (std::string_view option : options) {
        const auto number = [&](std::string_view prefix) {
            return std::stoull(std::string(option.substr(prefix.size())));
        };
        if (option == "--one-thread") {
            tuning.hash_ahead = false;
            tuning.read_ahead = 0;
            tuning.write_behind = false;
        } else if (option == "--write-behind=0" || option == "--write-behind=1") {
            tuning.write_behind = option.back() == '1';
        } else if (option == "--hash-ahead=0" || option == "--hash-ahead=1") {
            tuning.hash_ahead = option.back() == '1';
        } else if (option.starts_with("--read-ahead=")) {
            tuning.read_ahead = static_cast<unsigned>(number("--read-ahead="));
        } else if (option.starts_with("--read-ahead-limit=")) {
            tuning.read_ahead_limit = number("--read-ahead-limit=");
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "generate") {
        return vardok::bench::generate_data_set(args[1], args[2]);
    }
    vardok::archive::ArchiveTuning tuning;
    if (args.size() >= 4 && args[0] == "create" && parse_tuning({args.begin() + 4, args.end()}, tuning)) {
        return create(args[1], args[2], args[3], tuning);
    }
    std::fprintf(
        stderr,
        "usage: archive_bench generate large|small DIR\n"
        "       archive_bench create zstd|gzip|none DIR OUTPUT [--one-thread] [--hash-ahead=0|1]\n"
        "                     [--write-behind=0|1] [--read-ahead=WORKERS] [--read-ahead-limit=BYTES]\n");
    return 2;
}
