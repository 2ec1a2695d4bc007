#pragma once
// Lossy UTF-8 decoding of the engine.

#include <string>
#include <string_view>

namespace mf::utf8 {

// Each invalid sequence (maximal subpart) becomes U+FFFD.
std::string con_reemplazo(std::string_view s);

}  // namespace mf::utf8
