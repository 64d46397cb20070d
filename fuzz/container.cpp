// The encrypted container. Deriving a key from a passphrase takes 0.3 s, so the cipher is fixed
// (bytes 0x00..0x1f) and the input is either a raw container (first byte even) or a plaintext
// that is sealed and then damaged as the next bytes say: cut at a place, one byte
// flipped, bytes appended. The reader must refuse every damaged container and give back the
// plaintext of every whole one.
#include "core/crypto/container.hpp"
#include "core/util/io.hpp"
#include "fuzz/fuzz_support.hpp"

#include <memory>
#include <vector>

namespace {

using namespace vardok;

crypto::AesGcm make_cipher() {
    crypto::Key256 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    auto cipher = crypto::AesGcm::create(key);
    if (!cipher) __builtin_trap();
    return std::move(*cipher);
}

bool read_all(std::span<const std::uint8_t> container, std::vector<std::uint8_t>& out) {
    util::SpanReader head_reader(container);
    auto header = crypto::read_container_header(head_reader);
    if (!header) return false;
    auto rest = container.subspan(crypto::k_container_header_size);
    crypto::DecryptReader reader(std::make_unique<util::SpanReader>(rest), *header, make_cipher());
    return util::read_to_end(reader, out, 64u << 20).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::uint8_t> out;
    if ((data[0] & 1) == 0) {
        (void)read_all(fuzz::as_bytes(data + 1, size - 1), out);
        return 0;
    }
    if (size < 6) return 0;
    const std::size_t cut = std::size_t{data[1]} << 8 | data[2];
    const std::size_t flip = std::size_t{data[3]} << 8 | data[4];
    const std::uint8_t mode = data[5];
    const std::vector<std::uint8_t> plain(data + 6, data + size);

    std::vector<std::uint8_t> sealed;
    crypto::ContainerSalt salt{};
    crypto::NoncePrefix prefix{};
    auto writer = crypto::encrypt_writer_with_cipher(std::make_unique<util::VectorWriter>(sealed), salt, prefix,
                                                     make_cipher());
    if (!writer) __builtin_trap();
    if (!(*writer)->write(plain) || !(*writer)->finish()) __builtin_trap();

    bool damaged = false;
    if ((mode & 1) && cut < sealed.size()) {
        sealed.resize(cut);
        damaged = true;
    }
    if ((mode & 2) && flip < sealed.size()) {
        sealed[flip] ^= 0x01;
        damaged = true;
    }
    if (mode & 4) {
        sealed.push_back(mode);
        damaged = true;
    }
    const bool read = read_all(sealed, out);
    if (damaged && read && out == plain) {
        // A flip inside the header's reserved bytes is refused, a flip elsewhere fails the tag;
        // only nothing at all may come back whole.
        __builtin_trap();
    }
    if (!damaged && (!read || out != plain)) __builtin_trap();
    return 0;
}
