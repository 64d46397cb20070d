// Throughput of the archive writer's zstd encoder against the zstd program, same file, same level,
// same worker count, both writing to nowhere.
//
//   build/zstd_bench [file] [--level N] [--runs N] [--long]
//
// Without a file a corpus is made once from the system's headers and compiler libraries (a mix of
// text and binaries, some 370 MB) as a tar file in the temporary folder. Each run reads the file
// from the page cache; the two sides alternate, and the medians are compared.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/crypto/compression.hpp"
#include "core/util/io.hpp"
#include "platform/file.hpp"

namespace {

using namespace vardok;
using Clock = std::chrono::steady_clock;

class CountingWriter final : public util::Writer {
  public:
    Status write(std::span<const std::uint8_t> data) override {
        m_count += data.size();
        return ok();
    }
    Status finish() override { return ok(); }
    std::size_t count() const { return m_count; }

  private:
    std::size_t m_count = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Our encoder: the file read 1 MiB at a time (as the tar writer reads file contents) into it.
double run_ours(const std::filesystem::path& path, const crypto::ZstdSettings& settings,
                std::size_t& out_size) {
    const auto start = Clock::now();
    auto file = platform::File::open_read(path);
    if (!file) {
        fmt::print(stderr, "{}\n", file.error());
        std::exit(1);
    }
    auto counter = std::make_unique<CountingWriter>();
    CountingWriter* count = counter.get();
    auto encoder = crypto::zstd_encoder_new(std::move(counter), settings);
    if (!encoder) {
        fmt::print(stderr, "{}\n", encoder.error());
        std::exit(1);
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    while (true) {
        auto got = file->read(buffer);
        if (!got || *got == 0) {
            break;
        }
        if (!(*encoder)->write(std::span(buffer).first(*got))) {
            std::exit(1);
        }
    }
    if (!(*encoder)->finish()) {
        std::exit(1);
    }
    out_size = count->count();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double run_program(const std::string& command) {
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        fmt::print(stderr, "failed: {}\n", command);
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path path;
    int level = 3;
    int runs = 7;
    bool long_distance = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--level" && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--long") {
            long_distance = true;
        } else {
            path = arg;
        }
    }
    if (path.empty()) {
        path = std::filesystem::temp_directory_path() / "vardok-zstd-corpus.tar";
        if (!std::filesystem::exists(path)) {
            const std::string make =
                fmt::format("tar -cf '{}' /usr/include /usr/lib/gcc 2>/dev/null", path.string());
            if (std::system(make.c_str()) != 0 && !std::filesystem::exists(path)) {
                fmt::print(stderr, "could not make the corpus\n");
                return 1;
            }
        }
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const crypto::ZstdSettings settings{crypto::clamp_zstd_level(level),
                                        crypto::zstd_worker_count(std::thread::hardware_concurrency()),
                                        long_distance};
    const std::string command =
        fmt::format("zstd -q -{} -T{}{} -c '{}' > /dev/null", settings.level, settings.workers,
                    long_distance ? " --long=27" : "", path.string());
    fmt::print("file {} ({:.1f} MB), level {}, workers {}{}, {} runs each\n", path.string(), size / 1e6,
               settings.level, settings.workers, long_distance ? ", long distance" : "", runs);

    // One untimed pass of each warms the page cache and the allocator.
    std::size_t out_size = 0;
    (void)run_ours(path, settings, out_size);
    (void)run_program(command);

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int r = 0; r < runs; ++r) {
        ours.push_back(run_ours(path, settings, out_size));
        theirs.push_back(run_program(command));
    }
    const double m_ours = median(ours);
    const double m_theirs = median(theirs);
    fmt::print("ours:        median {:.3f} s  {:.0f} MB/s  ({} bytes out)\n", m_ours, size / 1e6 / m_ours,
               out_size);
    fmt::print("zstd program median {:.3f} s  {:.0f} MB/s\n", m_theirs, size / 1e6 / m_theirs);
    fmt::print("ours / program throughput: {:.3f}\n", m_theirs / m_ours);
    return 0;
}
