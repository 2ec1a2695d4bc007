// Cost of the quick block selection on a folder where every block file is present: one metadata
// query per block, so the time per block should stay flat from 10k to 1M blocks.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mf/engine/disco/bloques.hpp"

namespace {

namespace fs = std::filesystem;

struct Carpeta {
  fs::path dir;
  mf::Manifest manifest;
  explicit Carpeta(std::uint32_t n) {
    dir = fs::temp_directory_path() / ("mf-bench-plan-" + std::to_string(n));
    fs::remove_all(dir);
    fs::create_directories(dir / "blocks");
    manifest.blocks.reserve(n);
    for (std::uint32_t s = 0; s < n; ++s) {
      manifest.blocks.push_back({s, 0, std::string(64, 'a')});
      const int fd = ::open((dir / "blocks" / mf::nombre_bloque(s)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::close(fd);
    }
  }
  ~Carpeta() { fs::remove_all(dir); }
};

void Plan(benchmark::State& estado) {
  const auto n = static_cast<std::uint32_t>(estado.range(0));
  Carpeta c(n);
  for (auto _ : estado) {
    auto elegidos = mf::seleccionar_bloques(c.dir, c.manifest, &c.manifest, false);
    if (!elegidos.empty()) estado.SkipWithError("a block was selected");
    benchmark::DoNotOptimize(elegidos);
  }
  estado.SetItemsProcessed(static_cast<std::int64_t>(estado.iterations()) * n);
  estado.counters["por_bloque"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Plan)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
