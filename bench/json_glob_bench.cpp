// Throughput of the general facilities on the shapes the backup gives them: the sample settings'
// exclude set matched against source paths (letters folded), and a manifest-like document of 100,000
// file entries read through field tables, parsed into a value tree, and written compact.
// For medians use --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/util/glob.hpp"
#include "core/util/json.hpp"

namespace {

using namespace vardok::util;

// The three remainders 7, 5 and 6 share no factor, so the 1024 paths repeat after 210 different
// ones. Index 2 gives "2-Data/inetpub/wwwroot/site/server.log". Mixed case and non-ASCII letters
// give the case folding work to do.
std::vector<std::string> sample_paths() {
    std::vector<std::string> paths;
    const char* folders[] = {"src", "Users/Ayşe/Documents", "inetpub/wwwroot/site", "node_modules/left-pad",
                             "data/2024/03"};
    const char* names[] = {"index.html", "report.PDF", "server.log", "cache", "app.js", "Überblick.docx"};
    for (int i = 0; i < 1024; ++i) {
        std::string path = std::to_string(i % 7) + "-Data/" + folders[i % 5] + "/" + names[i % 6];
        paths.push_back(std::move(path));
    }
    return paths;
}

void BM_GlobSetMatch(benchmark::State& state) {
    const std::vector<std::string> patterns = {"**/*.log", "**/cache", "**/node_modules"};
    // Compiled once outside the loop, so only matching is timed.
    const auto set = compile_glob_set(patterns, {.case_insensitive = true});
    const auto paths = sample_paths();
    std::size_t matched = 0;
    for (auto _ : state) {
        for (const auto& path : paths) {
            matched += set->matches(path) ? 1 : 0;
        }
    }
    // Using the sum keeps the compiler from removing the matching as dead code.
    benchmark::DoNotOptimize(matched);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_GlobSetMatch);

struct Entry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::int64_t mtime = 0;
    bool in_base = false;
    bool changed = false;
};

// Only path, size and sha256 must be present. in_base and changed are left out by json_write, so
// reading the sample document leaves them at false.
vardok::Status json_read(JsonReader& r, Entry& e) {
    static constexpr JsonField<Entry> k_fields[] = {
        json_field<&Entry::path>("path", JsonNeed::required),
        json_field<&Entry::size>("size", JsonNeed::required),
        json_field<&Entry::sha256>("sha256", JsonNeed::required),
        json_field<&Entry::mtime>("mtime"),
        json_field<&Entry::in_base>("in_base"),
        json_field<&Entry::changed>("changed"),
    };
    return read_json_record(r, "struct FileEntry", k_fields, e);
}

void json_write(JsonWriter& w, const Entry& e) {
    w.begin_object();
    json_member(w, "path", e.path);
    json_member(w, "size", e.size);
    json_member(w, "sha256", e.sha256);
    json_member(w, "mtime", e.mtime);
    w.end_object();
}

// Appending the index makes every path unique although the sample paths repeat: entry 1030 is
// "6-Data/Users/Ayşe/Documents/index.html1030". The digest is one hex digit repeated 64 times,
// which gives it the length of a SHA-256 in hex without hashing anything.
std::vector<Entry> sample_entries() {
    std::vector<Entry> entries;
    const auto paths = sample_paths();
    for (std::size_t i = 0; i < 100000; ++i) {
        entries.push_back({paths[i % paths.size()] + std::to_string(i), i * 977,
                           std::string(64, "0123456789abcdef"[i % 16]),
                           static_cast<std::int64_t>(1700000000 + i), false, false});
    }
    return entries;
}

std::string sample_document() {
    std::string out;
    JsonWriter w(out);
    json_write(w, sample_entries());
    return out;
}

void BM_JsonReadRecords(benchmark::State& state) {
    const std::string text = sample_document();
    for (auto _ : state) {
        // A fresh vector in each iteration means its allocation and release are part of the
        // measured time.
        std::vector<Entry> entries;
        auto read = read_json_document(text, entries);
        if (!read) {
            state.SkipWithError(read.error().c_str());
            // After SkipWithError the benchmark library requires leaving the loop, and returning
            // also skips the throughput figure.
            return;
        }
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReadRecords)->Unit(benchmark::kMillisecond);

// Parses the same document as BM_JsonReadRecords, so the two byte rates can be compared directly.
// Destroying the tree is timed too, since it lives inside the loop.
void BM_JsonParseTree(benchmark::State& state) {
    const std::string text = sample_document();
    for (auto _ : state) {
        auto tree = parse_json(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseTree)->Unit(benchmark::kMillisecond);

void BM_JsonWriteRecords(benchmark::State& state) {
    const auto entries = sample_entries();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        JsonWriter w(out);
        json_write(w, entries);
        // The entries do not change, so every iteration writes the same number of bytes and the
        // last value can stand for all of them below.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonWriteRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
