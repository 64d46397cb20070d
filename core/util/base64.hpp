#pragma once
// Base64 (RFC 4648, standard alphabet, with padding).

#include <cstddef>
#include <string>
#include <string_view>

namespace vardok::util {

// The Base64 text of `bytes`, without line breaks.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace vardok::util
