// Benchmark (not a test): deciphers a 64 MiB buffer and prints MB/s next to BLAKE3's own rates in
// this run: hashing the buffer, and producing as many bytes of keyed extended output in one go.
// The keystream is extended output, which this BLAKE3 version computes one 64-byte block at a time,
// so the XOF rate is its ceiling; hashing runs several blocks at once with SIMD.
// Usage: bench_cifrado [MiB] [b3sum-seconds]   (the second figure is passed in by bench-cifrado.sh)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mf/crypt/blake3.hpp"
#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"

namespace {

template <class F>
double mejor_segundos(int repeticiones, F&& f) {
  double mejor = 1e300;
  for (int r = 0; r < repeticiones; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    mejor = std::min(mejor, d.count());
  }
  return mejor;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const double mb = static_cast<double>(mib) * 1024 * 1024 / 1e6;
  std::vector<std::uint8_t> buffer(mib * 1024 * 1024);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + 7);

  const double cifrado = mejor_segundos(5, [&] { mf::crypt::apply_keystream(mf::crypt::kClaveManifest, 0, buffer); });
  volatile std::uint8_t sumidero = 0;
  const double hash = mejor_segundos(5, [&] {
    auto d = mf::crypt::Hasher().actualizar(buffer).digest();
    sumidero = sumidero + d[0];
  });

  std::vector<std::uint8_t> salida(buffer.size());
  const double xof = mejor_segundos(5, [&] {
    mf::crypt::Hasher h(mf::crypt::kClaveManifest);
    h.actualizar(std::string_view("\0\0\0\0\0\0\0\0", 8)).salida(0, salida);
  });

  std::printf("%-38s %zu MiB\n", "buffer", mib);
  std::printf("%-38s %8.1f MB/s\n", "apply_keystream", mb / cifrado);
  std::printf("%-38s %8.1f MB/s   keystream/hash = %.2f\n", "BLAKE3 hash (library, 1 thread)", mb / hash,
              hash / cifrado);
  std::printf("%-38s %8.1f MB/s   keystream/xof = %.2f\n", "BLAKE3 keyed XOF (library, 1 thread)", mb / xof,
              xof / cifrado);
  if (argc > 2) {
    const double b3 = std::strtod(argv[2], nullptr);
    std::printf("%-38s %8.1f MB/s   keystream/b3sum = %.2f\n", "b3sum --num-threads 1 (hash)", mb / b3, b3 / cifrado);
  }
  return 0;
}
