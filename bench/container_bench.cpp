// Throughput of the encrypted stream container against raw AES-256-GCM on the same buffer.
//
//   build/container_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true
//
// The raw figures call OpenSSL's EVP interface directly, one 1 MiB message at a time in place,
// which is the least work that any container with 1 MiB chunks has to do. The container figures
// go through EncryptWriter and DecryptReader with in-memory ends, written and read in the pieces
// that the compressors use (128 KiB), so they show the container's own overhead: copying into the
// chunk buffer, the nonce and header work, and handing out the plaintext.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "core/crypto/container.hpp"
#include "core/crypto/kdf.hpp"
#include "core/util/io.hpp"
#include "platform/file.hpp"

namespace {

using namespace vardok;

constexpr std::size_t k_mib = 1 << 20;
constexpr std::size_t k_total = 256 * k_mib;
constexpr std::size_t k_piece = 128 * 1024;

const std::vector<std::uint8_t>& plaintext() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(k_total);
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i < d.size(); i += 8) {
            const std::uint64_t v = rng();
            std::memcpy(d.data() + i, &v, 8);
        }
        return d;
    }();
    return data;
}

// A fixed key: derivation is not what is measured here.
crypto::Key256 bench_key() {
    crypto::Key256 key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return key;
}

crypto::AesGcm bench_cipher() {
    auto cipher = crypto::AesGcm::create(bench_key());
    if (!cipher) {
        std::abort();
    }
    return std::move(*cipher);
}

class NullWriter final : public util::Writer {
  public:
    Status write(std::span<const std::uint8_t> data) override {
        benchmark::DoNotOptimize(data.data());
        return ok();
    }
    Status finish() override { return ok(); }
};

// state.range(0): the size of the buffer worked on in place, 1 MiB at a time: 1 MiB stays in the
// processor's cache (what `openssl speed -evp aes-256-gcm -bytes 1048576` measures); 256 MiB streams
// through memory like the container's input does.
void raw_gcm(benchmark::State& state, bool encrypt) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> buffer(plaintext().begin(),
                                     plaintext().begin() + static_cast<std::ptrdiff_t>(size));
    const std::size_t rounds = k_total / size;
    const auto key = bench_key();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    std::uint8_t nonce[12] = {};
    std::uint8_t aad[36] = {};
    std::uint8_t tag[16] = {};
    for (auto _ : state) {
        for (std::size_t round = 0; round < rounds; ++round) {
            for (std::size_t pos = 0; pos < buffer.size(); pos += k_mib) {
                nonce[10] = static_cast<std::uint8_t>(pos >> 20);
                int len = 0;
                EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, encrypt ? 1 : 0);
                EVP_CipherUpdate(ctx, nullptr, &len, aad, sizeof aad);
                EVP_CipherUpdate(ctx, buffer.data() + pos, &len, buffer.data() + pos,
                                 static_cast<int>(k_mib));
                if (encrypt) {
                    EVP_CipherFinal_ex(ctx, tag, &len);
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
                } else {
                    // The tag does not match (the data is not a real ciphertext); the work is the same.
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
                    benchmark::DoNotOptimize(EVP_CipherFinal_ex(ctx, tag, &len));
                }
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_total));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

void BM_RawAesGcmEncrypt(benchmark::State& state) {
    raw_gcm(state, true);
}
void BM_RawAesGcmDecrypt(benchmark::State& state) {
    raw_gcm(state, false);
}

// state.range(0): the size of the source whose 128 KiB pieces are written in turn. 128 KiB is one
// compressor output buffer, still in the processor's cache when it is written (the archive writer's
// case); 256 MiB comes from memory.
void BM_ContainerEncrypt(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::span<const std::uint8_t> source(plaintext().data(), size);
    const crypto::ContainerSalt salt{};
    const crypto::NoncePrefix prefix{};
    for (auto _ : state) {
        auto writer =
            crypto::encrypt_writer_with_cipher(std::make_unique<NullWriter>(), salt, prefix, bench_cipher());
        for (std::size_t done = 0; done < k_total; done += k_piece) {
            if (!(*writer)->write(source.subspan(done % size, k_piece))) {
                state.SkipWithError("write failed");
            }
        }
        if (!(*writer)->finish()) {
            state.SkipWithError("finish failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_total));
}

void BM_ContainerDecrypt(benchmark::State& state) {
    const auto& data = plaintext();
    const crypto::ContainerSalt salt{};
    const crypto::NoncePrefix prefix{};
    std::vector<std::uint8_t> sealed;
    {
        auto writer = crypto::encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(sealed), salt,
                                                         prefix, bench_cipher());
        if (!(*writer)->write(data) || !(*writer)->finish()) {
            std::abort();
        }
    }
    // state.range(0): the size of each read; the decompressors read 1 MiB at a time, a tar reader
    // of an uncompressed archive far less.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto input = std::make_unique<util::SpanReader>(sealed);
        auto header = crypto::read_container_header(*input);
        crypto::DecryptReader reader(std::move(input), *header, bench_cipher());
        std::size_t total = 0;
        while (true) {
            auto got = reader.read(out);
            if (!got) {
                state.SkipWithError(got.error().c_str());
                break;
            }
            if (*got == 0) {
                break;
            }
            total += *got;
        }
        if (total != data.size()) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The whole reading chain of an encrypted archive on a file in the page cache: file, 1 MiB buffer,
// DecryptReader, read 1 MiB at a time; against reading the same file in chunk-sized pieces and
// opening each with raw EVP calls in place.
const std::filesystem::path& sealed_file() {
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "vardok-container-bench.enc";
        std::vector<std::uint8_t> sealed;
        auto writer = crypto::encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(sealed),
                                                         crypto::ContainerSalt{}, crypto::NoncePrefix{},
                                                         bench_cipher());
        if (!(*writer)->write(plaintext()) || !(*writer)->finish()) {
            std::abort();
        }
        auto file = util::create_buffered_file_writer(p);
        if (!file || !(*file)->write(sealed) || !(*file)->finish()) {
            std::abort();
        }
        return p;
    }();
    return path;
}

void BM_FileRawDecrypt(benchmark::State& state) {
    const auto key = bench_key();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, 0);
    std::vector<std::uint8_t> buffer(k_mib + 16);
    std::uint8_t nonce[12] = {};
    for (auto _ : state) {
        auto file = platform::File::open_read(sealed_file());
        util::FileReader reader(std::move(*file));
        std::uint8_t header[36];
        (void)util::read_full(reader, header);
        while (true) {
            const auto got = *util::read_full(reader, buffer);
            if (got < 16) {
                break;
            }
            int len = 0;
            EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0);
            EVP_CipherUpdate(ctx, nullptr, &len, header, sizeof header);
            EVP_CipherUpdate(ctx, buffer.data(), &len, buffer.data(), static_cast<int>(got - 16));
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, buffer.data() + got - 16);
            benchmark::DoNotOptimize(EVP_CipherFinal_ex(ctx, buffer.data(), &len));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_total));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
}

void BM_FileContainerDecrypt(benchmark::State& state) {
    std::vector<std::uint8_t> out(k_mib);
    for (auto _ : state) {
        auto input = util::open_buffered_file_reader(sealed_file());
        auto header = crypto::read_container_header(**input);
        crypto::DecryptReader reader(std::move(*input), *header, bench_cipher());
        std::size_t total = 0;
        while (true) {
            auto got = reader.read(out);
            if (!got) {
                state.SkipWithError(got.error().c_str());
                break;
            }
            if (*got == 0) {
                break;
            }
            total += *got;
        }
        if (total != k_total) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_total));
}

BENCHMARK(BM_RawAesGcmEncrypt)->Arg(k_mib)->Arg(k_total)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerEncrypt)->Arg(k_piece)->Arg(k_total)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawAesGcmDecrypt)->Arg(k_mib)->Arg(k_total)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContainerDecrypt)->Arg(k_piece)->Arg(k_mib)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FileRawDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileContainerDecrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
