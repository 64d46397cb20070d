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

#include "core/archive/archive_writer.hpp"
#include "core/util/date_time.hpp"

namespace {

namespace fs = std::filesystem;
using vardok::archive::ArchiveRequest;
using vardok::archive::BackupSource;
using vardok::archive::Codec;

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

// Text-like bytes: words of a small vocabulary with numbers between them (zstd -3 gets about 3:1).
void fill_compressible(std::string& out, std::size_t size, Random& random) {
    static const std::vector<std::string_view> words = {
        "backup ", "archive ", "folder ",   "server ", "the ",  "of ",     "and ",    "job ",   "file ",
        "error ",  "warning ", "info ",     "GET ",    "POST ", "/api/v1", "status=", "200 ",   "404 ",
        "user=",   "admin ",   "\n",        "2024-",   "03-",   "17T",     "12:",     "00:00 ", "<div>",
        "</div>",  "{\"id\":", "\"name\":", "true,",   "null,", "}\n",
    };
    out.clear();
    out.reserve(size + 16);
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
        constexpr std::size_t k_size = 128u << 20;
        for (int i = 0; i < 16; ++i) {
            const bool compressible = i % 2 == 0;
            if (compressible) {
                fill_compressible(data, k_size, random);
            } else {
                fill_random(data, k_size, random);
            }
            const fs::path path = dir / ((compressible ? "text-" : "random-") + std::to_string(i) + ".bin");
            if (!write_whole(path, data)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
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
                const fs::path path = sub / ("file-" + std::to_string(i) + ".dat");
                if (!write_whole(path, data)) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    return 1;
                }
            }
        }
        return 0;
    }
    std::fprintf(stderr, "unknown data set %.*s\n", static_cast<int>(kind.size()), kind.data());
    return 2;
}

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

int create(std::string_view codec_word, const fs::path& source, const fs::path& output) {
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
    auto manifest = vardok::archive::create_archive(request, output);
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
        return generate(args[1], args[2]);
    }
    if (args.size() == 4 && args[0] == "create") {
        return create(args[1], args[2], args[3]);
    }
    std::fprintf(stderr,
                 "usage: archive_bench generate large|small DIR\n"
                 "       archive_bench create zstd|gzip|none DIR OUTPUT\n");
    return 2;
}
