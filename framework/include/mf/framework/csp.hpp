#pragma once
// The content security policy as sent with a page.

#include <span>
#include <string>
#include <string_view>

namespace mf::framework {

// The stored policy with `hashes` appended to the sources of its script-src directive (a script-src
// directive is added when the policy has none).
std::string politica_con_hashes(std::string_view politica, std::span<const std::string_view> hashes);

}  // namespace mf::framework
