// The deduplicating backup as a command, for the whole-process comparison with restic and borg
// (bench/dedup_peers.sh), plus the data sets that comparison runs on and the single-core ceilings
// of the three costs every new byte goes through.
//
//   dedup_tool gen DIR --kind large|small [--mib N] [--files N] [--seed S]
//   dedup_tool mutate DIR [--percent P] [--seed S]
//   dedup_tool backup REPO SOURCE --created EPOCH [--job NAME] [--level N] [--content] [--workers N]
//   dedup_tool restore REPO TARGET [--job NAME] [--workers N]
//   dedup_tool verify REPO [--job NAME] [--workers N]
//   dedup_tool test-restore REPO SCRATCH [--job NAME] [--workers N]
//   dedup_tool ceilings [--mib N]
//
// gen: "large" writes about N MiB (default 1024) of files of 8 to 64 MiB: two in five text-like
// (about 3:1 under zstd), two in five random, one in five a copy of an earlier file. "small" writes
// N files (default 50,000) of 1 to 16 KiB of text-like data, 100 to a folder. Deterministic by seed.
// mutate: changes P percent of the files (at least one; default 1): 64 KiB overwritten in the middle
// of a large file, a small file rewritten with other bytes of the same size; its mtime moves an hour.
// backup: one backup_to_repo run, zstd at the level (default 3), no encryption, metadata change
// detection unless --content, min(processors, 8) workers unless --workers (1: one thread); prints
// the new snapshot's counts.
// restore: restore_from_repo of the job's newest snapshot into TARGET.
// verify: verify_snapshot of the job's newest snapshot; exits 1 when it finds a problem.
// test-restore: test_restore of the job's newest snapshot with SCRATCH as its scratch folder.
// restore, verify and test-restore use min(processors, 8) workers unless --workers (1: one thread).
// ceilings: MB/s of find_chunk_cut, SHA-256, zstd level 3 compression and decompression on one
// core, over random and text-like data held in memory.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/data_set.hpp"
#include "core/archive/restore.hpp"
#include "core/archive/snapshot.hpp"
#include "core/archive/verify.hpp"
#include "core/crypto/digest.hpp"
#include "core/repo/chunk.hpp"
#include "core/repo/dedup_backup.hpp"
#include "core/repo/dedup_restore.hpp"
#include "core/repo/index.hpp"
#include "core/util/date_time.hpp"
#include "core/util/workers.hpp"

namespace {

using namespace vardok;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ends the process with exit code 1 through std::exit, so destructors of the caller's local
// objects do not run. Because it never returns, callers use a value right after the check that
// leads here.
[[noreturn]] void die(const std::string& text) {
    fmt::print(stderr, "dedup_tool: {}\n", text);
    std::exit(1);
}

// The command line after the command name, split into positional arguments and options whose names
// are stored without the leading dashes. Values stay text until a command asks for a number.
struct Args {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    [[nodiscard]] std::string get(const std::string& name, const std::string& fallback) const {
        const auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
    // The fallback applies only when the option is absent. A value that is present goes through
    // strtoull in base 10, which gives 0 for text that does not start with a number.
    [[nodiscard]] std::uint64_t number(const std::string& name, std::uint64_t fallback) const {
        const auto found = options.find(name);
        return found == options.end() ? fallback : std::strtoull(found->second.c_str(), nullptr, 10);
    }
    [[nodiscard]] bool flag(const std::string& name) const { return options.contains(name); }
};

// Parsing starts at index first, because the program name and the command come before it. Options
// and positional arguments may be mixed in any order, and when an option is repeated its last
// value wins.
Args parse_args(int argc, char** argv, int first) {
    Args args;
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--")) {
            const std::string name(arg.substr(2));
            // "content" is the one option without a value. A new switch must be named here too, or
            // it would swallow the argument after it.
            if (name == "content") {
                args.options.insert_or_assign(name, std::string(1, '1'));
            } else if (i + 1 < argc) {
                // The increment consumes the value, so the loop does not see it again as an
                // argument of its own. The value is taken as it stands, even when it begins with
                // dashes.
                args.options.insert_or_assign(name, std::string(argv[++i]));
            } else {
                die("missing value of --" + name);
            }
        } else {
            args.positional.emplace_back(arg);
        }
    }
    return args;
}

using vardok::bench::Random;

// Each draw supplies eight bytes, and the last copy is cut to what is left: for a size of 10, the
// steps copy 8 and then 2 bytes. Without the min, the copy would run past the end of the vector.
void fill_random(std::vector<std::uint8_t>& out, std::size_t size, Random& random) {
    out.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t z = random.next();
        std::memcpy(out.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
}

// Text of words from a fixed vocabulary in lines of 6 to 16 words: compresses about 3:1.
class TextMaker {
  public:
    // The vocabulary has its own fixed seed, so gen and mutate write text from the same words
    // whatever --seed says. It holds 4096 words of 2 to 10 letters.
    TextMaker() {
        Random random(0x5EED);
        for (int i = 0; i < 4096; ++i) {
            std::string word;
            const std::size_t length = 2 + random.below(9);
            for (std::size_t k = 0; k < length; ++k) {
                word.push_back(static_cast<char>('a' + random.below(26)));
            }
            m_words.push_back(std::move(word));
        }
    }

    // Appends whole words until the size is reached, then cuts the excess. The last word can start
    // at size - 1 and add at most 10 letters and a separator, ending at size + 10, which the
    // reserve of size + 32 covers without another allocation.
    void fill(std::vector<std::uint8_t>& out, std::size_t size, Random& random) const {
        out.clear();
        out.reserve(size + 32);
        while (out.size() < size) {
            const std::size_t words = 6 + random.below(11);
            for (std::size_t w = 0; w < words && out.size() < size; ++w) {
                const std::string& word = m_words[random.below(m_words.size())];
                out.insert(out.end(), word.begin(), word.end());
                // The line's last word gets the newline and the others a space. If the size is
                // reached in the middle of a line, the text simply ends there.
                out.push_back(w + 1 == words ? '\n' : ' ');
            }
        }
        out.resize(size);
    }

  private:
    std::vector<std::string> m_words;
};

void write_file(const fs::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) {
        die("cannot write " + path.string());
    }
}

// All choices come from one generator in a fixed order, so adding, removing or moving a draw
// changes every file after it for the same seed.
int cmd_gen(const Args& args) {
    if (args.positional.size() != 1) {
        die("gen DIR --kind large|small");
    }
    const fs::path root = args.positional[0];
    const std::string kind = args.get("kind", "large");
    Random random(args.number("seed", 1));
    const TextMaker text;
    std::vector<std::uint8_t> data;
    // DIR is deleted with everything in it before anything is written, so files of an earlier run
    // cannot mix with the new set.
    fs::remove_all(root);
    fs::create_directories(root);
    if (kind == "large") {
        const std::uint64_t total = args.number("mib", 1024) << 20;
        std::vector<fs::path> written;
        std::uint64_t sum = 0;
        // The total is a lower limit: the loop stops after the file that reaches it, so the set
        // can exceed it by just under 64 MiB. Copies count toward the sum like other files.
        for (int i = 0; sum < total; ++i) {
            const fs::path path = root / fmt::format("f{:03}.bin", i);
            const std::uint64_t pick = random.below(5);
            // With nothing written yet there is no file to copy, and below(0) would divide by
            // zero. A 4 drawn for the first file therefore falls through to the other branch and
            // makes a random file.
            if (pick == 4 && !written.empty()) {
                // Earlier copies are in the list too, so the same content can occur more than
                // twice under different names.
                const fs::path& original = written[random.below(written.size())];
                fs::copy_file(original, path);
                sum += fs::file_size(path);
            } else {
                // below(57) gives 0 to 56, so the size is a whole number of MiB from 8 to 64.
                const std::size_t size = static_cast<std::size_t>((8 + random.below(57)) << 20);
                if (pick < 2) {
                    text.fill(data, size, random);
                } else {
                    fill_random(data, size, random);
                }
                write_file(path, data);
                sum += size;
            }
            written.push_back(path);
        }
        fmt::print("{} files, {} MiB\n", written.size(), sum >> 20);
    } else if (kind == "small") {
        const std::uint64_t files = args.number("files", 50'000);
        std::uint64_t sum = 0;
        for (std::uint64_t i = 0; i < files; ++i) {
            const fs::path folder = root / fmt::format("d{:04}", i / 100);
            // The first file of each hundred creates the folder for the other 99: file 250 goes
            // into d0002, which was made at file 200.
            if (i % 100 == 0) {
                fs::create_directories(folder);
            }
            // below(15 * 1024 + 1) includes its upper end of 15360, so sizes run from 1024 to
            // 16384 bytes.
            const std::size_t size = static_cast<std::size_t>(1024 + random.below(15 * 1024 + 1));
            text.fill(data, size, random);
            write_file(folder / fmt::format("f{:06}.txt", i), data);
            sum += size;
        }
        fmt::print("{} files, {} MiB\n", files, sum >> 20);
    } else {
        die("unknown kind " + kind);
    }
    return 0;
}

// Collects the paths first and rewrites files only afterwards, so the directory walk never runs
// over files that are being changed.
int cmd_mutate(const Args& args) {
    if (args.positional.size() != 1) {
        die("mutate DIR");
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(args.positional[0])) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no guaranteed order. Sorting makes the same seed pick the same files
    // on the same tree.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        die("no files");
    }
    const std::uint64_t percent = std::max<std::uint64_t>(args.number("percent", 1), 1);
    // Files are picked at an even distance, not drawn one by one: 1 percent gives a step of 100,
    // and 30 percent gives 3, every third file. The lower limit of 1 on percent prevents a
    // division by zero; the one on step prevents an endless loop when percent is above 100.
    const std::size_t step = std::max<std::size_t>(100 / percent, 1);
    Random random(args.number("seed", 7));
    const TextMaker text;
    std::vector<std::uint8_t> data;
    std::size_t changed = 0;
    // The start is kept below the number of files, so at least one is changed: with 40 files and a
    // step of 100 it lies between 0 and 39, and just that file is picked.
    for (std::size_t i = random.below(std::min(step, files.size())); i < files.size(); i += step) {
        const fs::path& path = files[i];
        // Must be read before the write below, which sets the modification time to the present.
        const auto before = fs::last_write_time(path);
        const std::uintmax_t size = fs::file_size(path);
        if (size > (1 << 20)) {
            fill_random(data, 64 << 10, random);
            // Opening for both input and output keeps the existing content; output alone would
            // truncate the file. The stream's scope ends with this branch, so its buffer is
            // flushed and the file closed before the time is set below.
            std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
            // The file is larger than 1 MiB here, so more than 512 KiB follow the middle and the
            // 64 KiB fit without growing it. An 8 MiB file changes from 4 MiB to 4 MiB + 64 KiB.
            io.seekp(static_cast<std::streamoff>(size / 2));
            io.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        } else {
            text.fill(data, static_cast<std::size_t>(size), random);
            write_file(path, data);
        }
        // Both branches keep the file size, so the moved time is what makes the change visible in
        // the metadata. A second mutate moves it by another hour.
        fs::last_write_time(path, before + std::chrono::hours(1));
        ++changed;
    }
    fmt::print("{} of {} files changed\n", changed, files.size());
    return 0;
}

// The creation time must be given by the caller and is not taken from the clock. It is read as
// seconds in UTC and converted to local time for the request.
int cmd_backup(const Args& args) {
    if (args.positional.size() != 2 || !args.flag("created")) {
        die("backup REPO SOURCE --created EPOCH");
    }
    repo::RepoBackupRequest request;
    request.job = args.get("job", "bench");
    request.folder = args.positional[0];
    const fs::path source = fs::absolute(args.positional[1]);
    request.sources.push_back(archive::BackupSource{.path = source.string(), .read_path = source});
    request.compression = config::Compression::zstd;
    request.level = static_cast<std::int32_t>(args.number("level", 3));
    request.change_detection =
        args.flag("content") ? config::ChangeDetection::content : config::ChangeDetection::metadata;
    request.created = util::local_from_utc(static_cast<std::int64_t>(args.number("created", 0)));
    const auto start = Clock::now();
    // Without --workers the overload without tuning is called, which leaves the worker count to
    // the library. Only this call lies between the two clock readings.
    auto created =
        args.flag("workers")
            ? repo::backup_to_repo(
                  request, repo::BackupTuning{.workers = static_cast<unsigned>(args.number("workers", 1)),
                                              .read_fault = {}})
            : repo::backup_to_repo(request);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!created) {
        die(created.error());
    }
    // Opened after the time is taken, so reading the index does not count. If it cannot be opened,
    // the line below shows 0 new chunks and the command still succeeds.
    auto index = repo::open_index(created->file.path, std::nullopt);
    fmt::print("{}: {} files, {} skipped, {} new chunks, {} stored, {} total, {:.3f} s\n", created->file.name,
               created->manifest.files.size(), created->manifest.skipped.size(),
               index ? index->new_chunks : 0, created->manifest.stored_bytes, created->manifest.total_bytes,
               seconds);
    return 0;
}

unsigned workers_of(const Args& args) {
    return args.flag("workers") ? static_cast<unsigned>(args.number("workers", 1)) : util::call_workers();
}

// Never returns an empty list, which is why callers use back() and size() - 1 without a check.
// They take the last entry as the newest, so they depend on the order list_snapshots gives.
std::vector<archive::SnapshotFile> newest_snapshots(const Args& args) {
    auto snapshots = archive::list_snapshots(args.positional[0], args.get("job", "bench"));
    if (!snapshots || snapshots->empty()) {
        die(snapshots ? "no snapshot" : snapshots.error());
    }
    return std::move(*snapshots);
}

int cmd_restore(const Args& args) {
    if (args.positional.size() != 2) {
        die("restore REPO TARGET");
    }
    // Listing the snapshots happens before the clock starts, so the printed time covers the
    // restore alone.
    const auto snapshots = newest_snapshots(args);
    const auto start = Clock::now();
    auto counts = repo::restore_from_repo(snapshots.back().path, std::nullopt, args.positional[1], std::nullopt,
                                          nullptr, workers_of(args));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!counts) {
        die(counts.error());
    }
    fmt::print("{}: {} files, {} bytes, {:.3f} s\n", snapshots.back().name, counts->files, counts->bytes,
               seconds);
    return 0;
}

// The caller's verification runs while the arguments are evaluated, before this body starts, so
// the time taken on the first line covers it. A failed run and a report with problems both end
// with exit code 1.
int print_report(const archive::SnapshotFile& snapshot, const Result<archive::VerifyReport>& report,
                 Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!report) {
        die(report.error());
    }
    fmt::print("{}: {} files, {} bytes, {} problems, {:.3f} s\n", snapshot.name, report->files, report->bytes,
               report->problems.size(), seconds);
    for (const std::string& problem : report->problems) {
        fmt::print("  {}\n", problem);
    }
    return report->problems.empty() ? 0 : 1;
}

int cmd_verify(const Args& args) {
    if (args.positional.size() != 1) {
        die("verify REPO");
    }
    const auto snapshots = newest_snapshots(args);
    const auto start = Clock::now();
    return print_report(snapshots.back(), archive::verify_snapshot(snapshots.back(), std::nullopt, workers_of(args)),
                        start);
}

int cmd_test_restore(const Args& args) {
    if (args.positional.size() != 2) {
        die("test-restore REPO SCRATCH");
    }
    const auto snapshots = newest_snapshots(args);
    const auto start = Clock::now();
    // Unlike verify_snapshot, test_restore gets the whole list and the position of the snapshot to
    // restore.
    return print_report(snapshots.back(),
                        archive::test_restore(snapshots, snapshots.size() - 1, std::nullopt, args.positional[1],
                                              workers_of(args)),
                        start);
}

// MB means 1,000,000 bytes here, while --mib counts in units of 1,048,576: 256 MiB in one second
// is 268 MB/s.
double rate(std::size_t bytes, Clock::duration elapsed) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

// The best of three passes, in MB/s.
template <class F>
double best_rate(std::size_t bytes, F&& pass) {
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        pass();
        best = std::max(best, rate(bytes, Clock::now() - start));
    }
    return best;
}

// The measurements build on each other: the chunker pass leaves the cut lengths that compression
// follows, and compression leaves the chunks that decompression reads. Their order cannot change.
int cmd_ceilings(const Args& args) {
    const std::size_t size = static_cast<std::size_t>(args.number("mib", 256) << 20);
    Random random(3);
    const TextMaker text;
    std::vector<std::uint8_t> random_data;
    std::vector<std::uint8_t> text_data;
    fill_random(random_data, size, random);
    text.fill(text_data, size, random);

    fmt::print("{:<12} {:>10} {:>10} {:>10} {:>12} {:>12} {:>14} {:>14}\n", "data", "chunker", "sha256", "zstd-3",
               "unzstd", "ratio", "backup bound", "verify bound");
    // The pairs hold pointers, so the loop does not copy the data buffers.
    for (const auto& [name, data] :
         {std::pair<const char*, const std::vector<std::uint8_t>*>{"random", &random_data},
          std::pair<const char*, const std::vector<std::uint8_t>*>{"text", &text_data}}) {
        const repo::ByteView all(*data);
        std::vector<std::size_t> cuts;
        // Writes to a volatile must be carried out, which keeps the compiler from dropping passes
        // whose results are otherwise unused.
        volatile std::size_t sink = 0;
        const double chunker = best_rate(size, [&] {
            // Each pass starts over, so after the third one cuts describes the data exactly once.
            cuts.clear();
            std::size_t at = 0;
            while (at < all.size()) {
                const auto cut = repo::find_chunk_cut(all.subspan(at), true);
                cuts.push_back(cut.length);
                at += cut.length;
            }
            sink = sink + cuts.size();
        });
        const double sha = best_rate(size, [&] {
            crypto::Sha256 hasher;
            // The data is fed in pieces of 1 MiB, the last one shorter when the size is not a
            // multiple.
            for (std::size_t at = 0; at < all.size(); at += 1 << 20) {
                hasher.update(all.subspan(at, std::min<std::size_t>(1 << 20, all.size() - at)));
            }
            const auto digest = hasher.finish();
            sink = sink + digest[0];
        });
        const repo::ChunkSettings settings{.codec = repo::ChunkCodec::zstd, .level = 3, .cipher = nullptr};
        std::vector<repo::Bytes> encoded(cuts.size());
        std::size_t stored = 0;
        const double zstd = best_rate(size, [&] {
            std::size_t at = 0;
            // Reset in each pass, or the ratio printed below would count the stored bytes three
            // times.
            stored = 0;
            for (std::size_t i = 0; i < cuts.size(); ++i) {
                auto out = repo::encode_chunk(settings, all.subspan(at, cuts[i]));
                if (!out) {
                    die(out.error());
                }
                stored += out->size();
                encoded[i] = std::move(*out);
                at += cuts[i];
            }
        });
        const double unzstd = best_rate(size, [&] {
            for (const auto& chunk : encoded) {
                auto out = repo::decode_chunk(settings, chunk);
                if (!out) {
                    die(out.error());
                }
                sink = sink + out->size();
            }
        });
        // Every new byte is cut, hashed twice (whole file and chunk id) and compressed, one after
        // the other on one core.
        const double bound = 1.0 / (1.0 / chunker + 2.0 / sha + 1.0 / zstd);
        // Every byte verified is decompressed and hashed twice (chunk id and whole file).
        const double verify_bound = 1.0 / (1.0 / unzstd + 2.0 / sha);
        fmt::print("{:<12} {:>10.0f} {:>10.0f} {:>10.0f} {:>12.0f} {:>12.2f} {:>14.0f} {:>14.0f}\n", name, chunker,
                   sha, zstd, unzstd, static_cast<double>(size) / static_cast<double>(stored), bound, verify_bound);
    }
    fmt::print("(MB/s on one core, data in memory; backup bound = 1 / (1/chunker + 2/sha256 + 1/zstd);\n"
               " verify bound = 1 / (1/unzstd + 2/sha256); with workers, files are hashed side by side but\n"
               " each file on one thread at a time, so the sha256 column bounds the verification of one file)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        die("gen | mutate | backup | restore | verify | test-restore | ceilings");
    }
    const std::string command = argv[1];
    const Args args = parse_args(argc, argv, 2);
    if (command == "gen") {
        return cmd_gen(args);
    }
    if (command == "mutate") {
        return cmd_mutate(args);
    }
    if (command == "backup") {
        return cmd_backup(args);
    }
    if (command == "restore") {
        return cmd_restore(args);
    }
    if (command == "verify") {
        return cmd_verify(args);
    }
    if (command == "test-restore") {
        return cmd_test_restore(args);
    }
    if (command == "ceilings") {
        return cmd_ceilings(args);
    }
    die("unknown command " + command);
}
