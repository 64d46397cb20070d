#pragma once
// The catalogue texts embedded at build time (generated from core/i18n/lang/<code>.toml), indexed
// by Language. A language whose file was not present at build time has an empty text.

#include <cstddef>
#include <string_view>

namespace vardok::i18n {

inline constexpr std::size_t k_embedded_count = 10;
extern const std::string_view k_embedded_catalogues[k_embedded_count];

}  // namespace vardok::i18n
