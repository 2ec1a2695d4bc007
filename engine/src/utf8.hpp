#pragma once
// UTF-8 helpers of the engine.

#include <string>
#include <string_view>

namespace mf::utf8 {

bool valido(std::string_view s);
// Each invalid sequence (maximal subpart) becomes U+FFFD.
std::string con_reemplazo(std::string_view s);
// True when every character of valid UTF-8 text is Unicode white space (also for empty text).
bool solo_blancos(std::string_view s);

}  // namespace mf::utf8
