// Throughput of the chunker and the chunk container, and the chunk sizes the chunker gives.
//
//   chunk_bench [--files=DIR] [--files-limit=MIB] [benchmark options]
//
// Before the benchmarks it prints chunk-size statistics for 256 MiB of random data and for the
// regular files under DIR (default /usr/lib, at most MIB mebibytes read, default 1024), each file
// chunked on its own as the deduplicating backup does. For medians use
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/repo/chunk.hpp"

namespace {

using vardok::repo::Bytes;
using vardok::repo::ByteView;
using vardok::repo::ChunkCodec;
using vardok::repo::ChunkKey;
using vardok::repo::ChunkSettings;

namespace fs = std::filesystem;

// Runs generated bytes and file contents through the chunker and the chunk container, first for
// size statistics and then as timed benchmarks. main takes out its own two options, hands the rest
// to the benchmark library, prints the statistics and only then starts the benchmarks. The
// container benchmarks read codec, encryption and data kind from three integer arguments, which
// settings_of, data_of and label must all interpret alike. Sample chunks are function statics,
// built on first use and shared by later runs. Generated data depends only on size and seed, so
// its figures can be compared between runs.
Bytes random_data(std::size_t size, std::uint64_t seed) {
    Bytes out(size);
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < size; i += 8) {
        state += 0x9E3779B97F4A7C15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        z ^= z >> 31;
        // The last word is cut to fit when the size is not a multiple of 8: for size 10 the second
        // round copies 2 bytes.
        std::memcpy(out.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    return out;
}

// The limit is held in bytes, although the command line gives it in MiB.
struct Options {
    fs::path files = "/usr/lib";
    std::size_t files_limit = std::size_t{1024} << 20;
};

// Regular files under `root`, read whole, until `limit` bytes are collected.
std::vector<Bytes> read_files(const fs::path& root, std::size_t limit) {
    std::vector<Bytes> files;
    std::size_t total = 0;
    std::error_code ec;
    // A root that cannot be opened sets ec, so the loop never starts and the result is empty. An
    // error later in the walk ends it and keeps the files read so far.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // is_regular_file follows links, so the separate link test is what keeps a linked file
        // from being read a second time under another name.
        if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) {
            continue;
        }
        const auto size = it->file_size(type_ec);
        // The subtraction cannot wrap, because this test keeps total at or below limit. A file
        // that does not fit is passed over, not the end of the search: with 10 bytes left, a
        // 20-byte file is skipped and a later 10-byte one is still taken.
        if (type_ec || size > limit - total) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        Bytes data(size);
        // A file that cannot be opened, or is now shorter than its reported size, is dropped
        // before it counts towards total.
        if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
            continue;
        }
        total += size;
        files.push_back(std::move(data));
        if (total >= limit) {
            break;
        }
    }
    return files;
}

// Sums over any number of inputs. smallest_inner holds SIZE_MAX until the first inner chunk is
// seen, so it means something only when inner is not 0.
struct Stats {
    std::size_t inputs = 0;
    std::size_t bytes = 0;
    std::size_t chunks = 0;
    std::size_t inner = 0;  // chunks that do not end their input
    std::size_t inner_bytes = 0;
    std::size_t forced = 0;  // inner chunks cut at the maximum
    std::size_t smallest_inner = SIZE_MAX;
    double seconds = 0;
};

// Cuts one input from front to back and adds to stats, so repeated calls accumulate. An empty
// input counts as an input but gives no chunks. The loop relies on every cut having a length above
// zero.
void chunk_input(ByteView data, Stats& stats) {
    ++stats.inputs;
    stats.bytes += data.size();
    while (!data.empty()) {
        const auto cut = vardok::repo::find_chunk_cut(data, true);
        ++stats.chunks;
        // A cut as long as the remaining data is the last chunk. Its size comes from where the
        // input ends, so it is kept out of the inner figures.
        if (cut.length < data.size()) {
            ++stats.inner;
            stats.inner_bytes += cut.length;
            stats.smallest_inner = std::min(stats.smallest_inner, cut.length);
            if (cut.length == vardok::repo::k_chunk_max) {
                ++stats.forced;
            }
        }
        data = data.subspan(cut.length);
    }
}

// The guards avoid dividing by zero when there are no chunks, no inner chunks or no measured time.
void print_stats(const char* name, const Stats& s) {
    const double mib = 1024.0 * 1024.0;
    std::printf("%s: %zu inputs, %.1f MiB, %zu chunks, mean chunk %.3f MiB", name, s.inputs, s.bytes / mib,
                s.chunks, s.chunks != 0 ? s.bytes / mib / static_cast<double>(s.chunks) : 0.0);
    if (s.inner != 0) {
        std::printf(", inner chunks %zu (mean %.3f MiB, smallest %zu bytes), forced cuts %zu (%.1f%%)",
                    s.inner, s.inner_bytes / mib / static_cast<double>(s.inner), s.smallest_inner, s.forced,
                    100.0 * static_cast<double>(s.forced) / static_cast<double>(s.inner));
    }
    // Speed is in decimal megabytes while sizes are in MiB: 256 MiB in 0.1 s prints as 2684 MB/s,
    // not 2560.
    std::printf(", %.0f MB/s\n", s.seconds > 0 ? s.bytes / s.seconds / 1e6 : 0.0);
}

// Runs f once and returns the wall time in seconds. Results leave f through what it captures.
template <class F>
double timed(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void chunk_size_statistics(const Options& options) {
    {
        // Made before the clock starts, and freed at the end of this block, before the files are
        // loaded.
        const Bytes data = random_data(std::size_t{256} << 20, 1);
        Stats stats;
        stats.seconds = timed([&] { chunk_input(data, stats); });
        print_stats("random data", stats);
    }
    {
        const auto files = read_files(options.files, options.files_limit);
        Stats stats;
        // The files are already in memory, so this times chunking without disk reads.
        stats.seconds = timed([&] {
            for (const auto& file : files) {
                chunk_input(file, stats);
            }
        });
        print_stats(("files under " + options.files.string()).c_str(), stats);
        // Only files longer than the minimum are hashed at all; the rest are single chunks.
        Stats large;
        // Chunks the larger files a second time into separate totals, so this line describes a
        // subset of the one before and has its own speed.
        large.seconds = timed([&] {
            for (const auto& file : files) {
                if (file.size() > vardok::repo::k_chunk_min) {
                    chunk_input(file, large);
                }
            }
        });
        print_stats("  of which files over 256 KiB", large);
    }
    // Pushes the statistics out before the benchmarks begin, also when stdout is buffered into a
    // file.
    std::fflush(stdout);
}

// --- benchmarks ---------------------------------------------------------------------------

void BM_find_chunk_cut(benchmark::State& state) {
    const Bytes data = random_data(std::size_t{64} << 20, 2);
    std::size_t hashed = 0;
    for (auto _ : state) {
        ByteView rest = data;
        while (!rest.empty()) {
            const auto cut = vardok::repo::find_chunk_cut(rest, true);
            benchmark::DoNotOptimize(cut);
            // Counts only the bytes past the minimum of each chunk: a 1.25 MiB chunk with a 256
            // KiB minimum adds 1 MiB. The test also keeps the unsigned subtraction from wrapping
            // on a short last chunk.
            if (cut.length > vardok::repo::k_chunk_min) {
                hashed += cut.length - vardok::repo::k_chunk_min;
            }
            rest = rest.subspan(cut.length);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    // hashed already covers all iterations, so it is not multiplied again; kIsRate divides it by
    // the measured time.
    state.counters["hashed_bytes_per_second"] = benchmark::Counter(
        static_cast<double>(hashed), benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_find_chunk_cut)->Unit(benchmark::kMillisecond);

// One chunk of average size (1.25 MiB): real file content when it can be read, else random.
const Bytes& sample_chunk() {
    static const Bytes chunk = [] {
        constexpr std::size_t size = 1'310'720;
        Bytes out;
        // The limit of four chunk sizes also bounds each single file, so files over 5 MiB are
        // never used here.
        for (const auto& file : read_files("/usr/lib/x86_64-linux-gnu", size * 4)) {
            out.insert(out.end(), file.begin(), file.end());
            if (out.size() >= size) {
                break;
            }
        }
        if (out.size() < size) {
            return random_data(size, 3);
        }
        // Cut to exactly the size of random_chunk, so results for the two kinds of data compare
        // directly.
        out.resize(size);
        return out;
    }();
    return chunk;
}

const Bytes& random_chunk() {
    static const Bytes chunk = random_data(1'310'720, 4);
    return chunk;
}

// A fixed key with the bytes 1, 8, 15 and so on. It lives at namespace scope because the settings
// hold a pointer to it.
const ChunkKey k_key = [] {
    ChunkKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return key;
}();

// The first argument is cast straight to ChunkCodec, so the numbers in container_args must match
// the values of that enum. A null key pointer selects the unencrypted form.
ChunkSettings settings_of(const benchmark::State& state) {
    return ChunkSettings{static_cast<ChunkCodec>(state.range(0)), std::nullopt,
                         state.range(1) != 0 ? &k_key : nullptr};
}

const Bytes& data_of(const benchmark::State& state) {
    return state.range(2) != 0 ? random_chunk() : sample_chunk();
}

// The codec names are indexed by the first argument and must keep its order. The ratio is encoded
// size over plain size, cut to five characters: 0.412345 shows as 0.412. Throughput counts plain
// bytes for encoding and decoding alike, so the two can be compared.
void label(benchmark::State& state, std::size_t encoded_size) {
    static const char* const codecs[] = {"none", "gzip", "zstd"};
    const Bytes& data = data_of(state);
    state.SetLabel(
        std::string(codecs[state.range(0)]) + (state.range(1) != 0 ? " encrypted" : " plain") +
        (state.range(2) != 0 ? ", random data" : ", file data") + ", ratio " +
        std::to_string(static_cast<double>(encoded_size) / static_cast<double>(data.size())).substr(0, 5));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_encode_chunk(benchmark::State& state) {
    const ChunkSettings settings = settings_of(state);
    const Bytes& data = data_of(state);
    std::size_t size = 0;
    for (auto _ : state) {
        auto encoded = vardok::repo::encode_chunk(settings, data);
        if (!encoded) {
            // SkipWithError marks the run as failed, and the return leaves before label could
            // report a size that was never produced.
            state.SkipWithError(encoded.error().c_str());
            return;
        }
        size = encoded->size();
        benchmark::DoNotOptimize(encoded->data());
    }
    label(state, size);
}

void BM_decode_chunk(benchmark::State& state) {
    const ChunkSettings settings = settings_of(state);
    const Bytes& data = data_of(state);
    // Encoded once outside the timed loop, so only decoding is measured.
    const auto encoded = vardok::repo::encode_chunk(settings, data);
    if (!encoded) {
        state.SkipWithError(encoded.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto decoded = vardok::repo::decode_chunk(settings, *encoded);
        // Compares the length only; the content is not checked against the original.
        if (!decoded || decoded->size() != data.size()) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(decoded->data());
    }
    label(state, encoded->size());
}

// Arguments: codec (0 none, 1 gzip, 2 zstd), encrypted, random data.
void container_args(benchmark::internal::Benchmark* b) {
    // Six combinations on file data plus two on random data for zstd make eight runs for each
    // benchmark this is applied to.
    for (const int codec : {0, 1, 2}) {
        for (const int encrypted : {0, 1}) {
            b->Args({codec, encrypted, 0});
        }
    }
    b->Args({2, 0, 1});
    b->Args({2, 1, 1});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_encode_chunk)->Apply(container_args);
BENCHMARK(BM_decode_chunk)->Apply(container_args);

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<char*> rest;
    // Starts at 0 so that the program name stays first in rest, where the benchmark library
    // expects it.
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--files=")) {
            options.files = std::string(arg.substr(8));
        } else if (arg.starts_with("--files-limit=")) {
            // The shift turns MiB into bytes: 512 becomes 536,870,912.
            options.files_limit = std::stoull(std::string(arg.substr(14))) << 20;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int rest_count = static_cast<int>(rest.size());
    // Removes the options the library knows and lowers rest_count, so whatever is left is unknown
    // and ends the program before the long statistics run.
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) {
        return 1;
    }
    chunk_size_statistics(options);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
