#pragma once
// The script put into every page at document start: the global object of the page's side of the bridge.

#include <string_view>

namespace mf::framework {

// Name of the script message handler that carries calls.
inline constexpr std::string_view nombre_canal = "marco";

extern const std::string_view guion_puente;

}  // namespace mf::framework
