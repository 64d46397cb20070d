/*
 * Writes one backup archive and builds the manifest stored in it. An output chain is opened from
 * the file upwards, a tar writer is put on top, and one shared context carries the manifest, the
 * workers, the throttle and the exclusions through every source. The manifest entry follows the
 * last source, and finishing the tar stream comes last. The tuning decides how much of this runs
 * on worker threads.
 */
#include "core/archive/archive_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "core/archive/read_ahead.hpp"
#include "core/archive/write_behind.hpp"
#include "core/crypto/compression.hpp"
#include "core/crypto/container.hpp"
#include "core/crypto/throttle.hpp"
#include "core/util/glob.hpp"
#include "core/util/time_format.hpp"
#include "core/util/workers.hpp"
#include "platform/env.hpp"

namespace vardok::archive {
namespace fs = std::filesystem;

namespace {

// The read-ahead workers' count, their limit for reading a file whole, the posts they may be
// ahead by and the file data they may hold (chosen by measurement: bench/archive_bench.sh). Files
// of k_archive_read_buffer bytes and more are read on the calling thread and hashed ahead.
constexpr unsigned k_read_ahead_workers = 3;
// One byte below the calling thread's buffer size, so that a file of exactly k_archive_read_buffer
// bytes belongs to the calling thread and no size falls to both sides.
constexpr std::size_t k_read_ahead_limit = k_archive_read_buffer - 1;
constexpr std::size_t k_read_ahead_window = 64;
// 16 MiB, room for 16 files of the largest size read ahead whole; with small files the window of
// 64 posts is reached first.
constexpr std::size_t k_read_ahead_budget = 16 << 20;

}  // namespace

namespace {

// The output file behind its 1 MiB buffer, written on a worker when `write_behind`.
Result<std::unique_ptr<util::Writer>> open_output(const fs::path& output, bool write_behind) {
    // Both branches give the same kind of sink, so the stages above need not know whether a worker
    // does the writing.
    if (!write_behind) {
        auto file = util::create_buffered_file_writer(output);
        if (!file) {
            return fail(std::move(file).error());
        }
        return std::unique_ptr<util::Writer>(std::move(*file));
    }
    auto file = platform::File::create(output);
    if (!file) {
        // The path is put in front here because this branch opens the file through the platform
        // layer directly and has to build the message itself.
        return fail(fmt::format("{}: {}", output.string(), file.error()));
    }
    return std::unique_ptr<util::Writer>(std::make_unique<WriteBehindFile>(
        std::make_unique<util::FileWriter>(std::move(*file), output.string())));
}

// Stages are stacked from the file upwards, each owning the one below. Encryption goes under
// compression because encrypted bytes hardly compress. The file is created first, so a failure in
// a later stage leaves it behind at `output`.
Result<std::unique_ptr<util::Writer>> open_archive_stream(const fs::path& output, Codec codec,
                                                          std::optional<std::int32_t> level,
                                                          bool long_distance,
                                                          const std::optional<std::string>& passphrase,
                                                          bool write_behind) {
    auto file = open_output(output, write_behind);
    if (!file) {
        return fail(std::move(file).error());
    }
    std::unique_ptr<util::Writer> sink = std::move(*file);
    if (passphrase) {
        auto encrypted = crypto::encrypt_writer_new(std::move(sink), *passphrase);
        if (!encrypted) {
            return fail(std::move(encrypted).error());
        }
        sink = std::move(*encrypted);
    }
    // The level is clamped per codec, since the two ranges differ; without compression, `level`
    // and `long_distance` have no effect.
    switch (codec) {
        case Codec::zstd: {
            const crypto::ZstdSettings settings{
                .level = crypto::clamp_zstd_level(level),
                .workers = crypto::zstd_worker_count(std::thread::hardware_concurrency()),
                .long_distance = long_distance,
            };
            return crypto::zstd_encoder_new(std::move(sink), settings);
        }
        case Codec::gzip:
            return crypto::gzip_encoder_new(std::move(sink), crypto::clamp_gzip_level(level));
        case Codec::none:
            break;
    }
    return sink;
}

}  // namespace

Result<std::unique_ptr<util::Writer>> create_archive_stream(const fs::path& output, Codec codec,
                                                            std::optional<std::int32_t> level,
                                                            bool long_distance,
                                                            const std::optional<std::string>& passphrase) {
    // No write-behind here: the caller gets a stream that writes the file on the thread that
    // reaches the file stage.
    return open_archive_stream(output, codec, level, long_distance, passphrase, false);
}

ArchiveTuning default_archive_tuning() {
    // The call's own workers stay within min(processors, 8): the hashing worker and one reading
    // ahead from two processors on, the output's writer from three, more reading ahead from four.
    const unsigned workers = util::call_workers();
    ArchiveTuning tuning;
    // With a single worker the default tuning stays, which is the one-thread writer.
    if (workers < 2) {
        return tuning;
    }
    tuning.hash_ahead = true;
    tuning.write_behind = workers >= 3;
    // What remains after the hashing worker and the output's writer, up to three. Two workers give
    // 2 - 1 - 0 = 1, three give 3 - 1 - 1 = 1, four give 2, and five or more give 3. The
    // subtraction cannot wrap, because write_behind is set from three workers on.
    tuning.read_ahead = std::min(workers - 1 - (tuning.write_behind ? 1 : 0), k_read_ahead_workers);
    tuning.read_ahead_limit = k_read_ahead_limit;
    return tuning;
}

Result<Manifest> create_archive(const ArchiveRequest& request, const fs::path& output) {
    return create_archive(request, output, default_archive_tuning());
}

Result<Manifest> create_archive(const ArchiveRequest& request, const fs::path& output,
                                const ArchiveTuning& tuning) {
    // Compiled before the output is opened, so that a bad pattern fails without creating or
    // truncating a file.
    auto exclude = util::compile_glob_set(request.exclude, util::GlobOptions{.case_insensitive = true});
    if (!exclude) {
        return fail(std::move(exclude).error());
    }
    auto stream = open_archive_stream(output, request.codec, request.level, request.long_distance,
                                      request.passphrase, tuning.write_behind);
    if (!stream) {
        return fail(std::move(stream).error());
    }
    // From here on the tar writer owns the whole output chain.
    TarWriter tar(std::move(*stream));

    ArchiveContext context;
    // Declared after `context`, and so destroyed before it on every return: the worker is joined
    // while the context's buffers still exist. The same holds for `read_ahead` below.
    std::optional<HashAhead> hash_ahead;
    if (tuning.hash_ahead) {
        hash_ahead.emplace();
        context.hash_ahead = &*hash_ahead;
        // HashAhead needs posted bytes to stay unchanged until they are hashed; a second read
        // buffer lets reading go on meanwhile.
        context.ahead_buffer.resize(k_archive_read_buffer);
    }
    context.read_fault = tuning.read_fault;
    context.throttle = crypto::throttle_new(request.read_limit_mb);
    std::optional<ReadAhead> read_ahead;
    // The throttle has to be made before this test. Workers reading ahead would escape its pacing,
    // so a throttled call runs without them even when the tuning asks for some.
    if (tuning.read_ahead > 0 && !context.throttle) {
        read_ahead.emplace(tuning.read_ahead, tuning.read_ahead_limit, k_read_ahead_window,
                           k_read_ahead_budget, tuning.read_fault);
        context.read_ahead = &*read_ahead;
    }
    // The same `request.base` decides the comparison map here and the manifest's kind and base
    // name below, so the three always agree.
    if (request.base) {
        context.base = make_base_map(request.base->manifest);
    }
    context.change_detection = request.change_detection;
    context.exclude = std::move(*exclude);

    // A reference into the context, not a copy: what is set here and what the sources add through
    // the context end up in one manifest.
    Manifest& manifest = context.manifest;
    manifest.job = request.job;
    manifest.host = platform::host_name();
    manifest.created = util::format_rfc3339(request.created, util::ZeroOffset::numeric);
    manifest.kind = request.base ? BackupKind::diff : BackupKind::full;
    if (request.base) {
        manifest.base = request.base->file_name;
    }
    manifest.codec = request.codec;
    manifest.encrypted = request.passphrase.has_value();

    std::error_code ec;
    // The canonical form has links resolved and needs an existing folder. A failure does not end
    // the backup; the context's job folder then keeps its initial value.
    fs::path job_folder = fs::canonical(request.job_folder, ec);
    if (!ec) {
        context.job_folder = std::move(job_folder);
    }

    // The index goes along with each source, so the order of `request.sources` matters. The first
    // source that returns an error ends the call, with neither the manifest nor the end of the
    // archive written.
    for (std::size_t k = 0; k < request.sources.size(); ++k) {
        VARDOK_TRY(append_source(tar, context, k, request.sources[k]));
    }

    // Turned into text after the last source, because the sources are given the context that holds
    // the manifest; an earlier copy could miss their records.
    auto json = manifest_to_pretty_json(manifest);
    if (!json) {
        return fail(std::move(json).error());
    }
    VARDOK_TRY(tar.write_manifest(*json, request.created.utc_seconds));
    // Has to follow the manifest entry, as it ends the tar stream and completes the stages below
    // it. Its error counts too: a write may fail this late.
    VARDOK_TRY(tar.finish());
    // Moving is fine now, since the JSON was made from the same object and nothing changes it in
    // between.
    return std::move(context.manifest);
}

}  // namespace vardok::archive
