#pragma once
// Fingerprint of a game file: what the depot reports for it, or what the marker recorded.

#include <cstdint>
#include <string>

namespace mf {

struct Huella {
  std::uint64_t tam = 0;  // size in bytes (Content-Length)
  std::string etag;       // ETag without its surrounding double quotes; empty when none

  friend bool operator==(const Huella&, const Huella&) = default;
};

}  // namespace mf
