#pragma once

// The data sets of the archive and restore benchmarks, and the seeded generator the benchmark tools
// share. Fixed seeds: every run of a script measures the same bytes, and one tool can reuse a data
// set another made.
//
//   large  about 2 GiB: 8 compressible and 8 incompressible files of 128 MiB
//   small  200,000 files of 1 to 16 KiB in 400 folders, half compressible

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vardok::bench {

// splitmix64: fast, and the same sequence on every machine.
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
    std::uint64_t below(std::uint64_t n) { return next() % n; }

  private:
    std::uint64_t m_state;
};

// Text-like bytes: words of a small vocabulary with numbers between them (zstd -3 gets about 3:1).
inline void fill_compressible(std::string& out, std::size_t size, Random& random) {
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

inline void fill_random(std::string& out, std::size_t size, Random& random) {
    out.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t r = random.next();
        for (std::size_t b = 0; b < 8 && i + b < size; ++b) {
            out[i + b] = static_cast<char>(r >> (8 * b));
        }
    }
}

inline bool write_whole(const std::filesystem::path& path, const std::string& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return file.good();
}

inline int generate_data_set(std::string_view kind, const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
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
            const std::filesystem::path path =
                dir / ((compressible ? "text-" : "random-") + std::to_string(i) + ".bin");
            if (!write_whole(path, data)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (kind == "small") {
        for (int folder = 0; folder < 400; ++folder) {
            const std::filesystem::path sub =
                dir / ("group-" + std::to_string(folder / 20)) / ("folder-" + std::to_string(folder));
            std::filesystem::create_directories(sub, ec);
            for (int i = 0; i < 500; ++i) {
                const std::size_t size = 1024 + random.next() % (15 * 1024 + 1);
                if (i % 2 == 0) {
                    fill_compressible(data, size, random);
                } else {
                    fill_random(data, size, random);
                }
                const std::filesystem::path path = sub / ("file-" + std::to_string(i) + ".dat");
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

}  // namespace vardok::bench
