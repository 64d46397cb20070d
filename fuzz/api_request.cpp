// The management interface's request reader, fed in pieces of varying sizes.
#include "core/api/http.hpp"
#include "core/api/transport.hpp"
#include "fuzz/fuzz_support.hpp"

#include <algorithm>
#include <cstring>

namespace {

class BytesTransport final : public vardok::api::Transport {
  public:
    BytesTransport(std::span<const std::uint8_t> data, std::size_t step) : m_data(data), m_step(step) {}
    vardok::Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min({out.size(), m_data.size(), m_step});
        if (n > 0) std::memcpy(out.data(), m_data.data(), n);
        m_data = m_data.subspan(n);
        return n;
    }
    vardok::Status write_all(std::span<const std::uint8_t>) override { return vardok::ok(); }

  private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_step;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks how many bytes each read hands over (1..256).
    BytesTransport stream(vardok::fuzz::as_bytes(data + 1, size - 1), std::size_t{data[0]} + 1);
    (void)vardok::api::read_api_request(stream);
    return 0;
}
