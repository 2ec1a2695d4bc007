/*
 * Downloads manifest blocks into the install folder's block folder, several at a time, and reports
 * one result per block. The callback forms start the work and return; the blocking forms drive the
 * origin's loop until the result is in. A set of blocks keeps itself going: each finished download
 * records its result and starts the next, and the one that leaves nothing pending hands over the
 * whole list.
 */
#include "mf/engine/descarga_bloques.hpp"

#include <fmt/format.h>

#include "mf/engine/bloques.hpp"

namespace mf {
namespace fs = std::filesystem;

void bajar_bloque(const Origen& origen, const fs::path& carpeta, const BlockRef& bloque,
                  std::atomic<std::uint64_t>& contador, std::function<void(Resultado<void>)> fin) {
  const std::string nombre = nombre_bloque(bloque.seq);
  origen.bajar_a_archivo(fmt::format("blocks/{}", nombre), carpeta, carpeta_bloques(carpeta) / nombre, contador,
                         bloque.hash, std::nullopt, [seq = bloque.seq, fin = std::move(fin)](Resultado<void> r) {
                           fin(con_contexto(std::move(r), fmt::format("bloque {}", seq)));
                         });
}

Resultado<void> bajar_bloque(const Origen& origen, const fs::path& carpeta, const BlockRef& bloque,
                             std::atomic<std::uint64_t>& contador) {
  return esperar<void>(origen.bucle(),
                       [&](auto fin) { bajar_bloque(origen, carpeta, bloque, contador, std::move(fin)); });
}

void bajar_bloques(const Origen& origen, fs::path carpeta, std::vector<BlockRef> bloques,
                   std::atomic<std::uint64_t>& contador, std::function<void(ResultadosBloques)> fin) {
  // The set's state lives in the callbacks of the downloads in flight.
  struct Conjunto {
    // Held by reference, like the counter: both must outlive the last completion.
    const Origen& origen;
    fs::path carpeta;
    std::vector<BlockRef> bloques;
    std::atomic<std::uint64_t>& contador;
    std::function<void(ResultadosBloques)> fin;
    std::size_t siguiente = 0, en_vuelo = 0;
    ResultadosBloques resultados;

    static void llenar(const std::shared_ptr<Conjunto>& yo) {
      // With a limit of 4 and 6 blocks, the first call starts positions 0 to 3; the next two
      // completions start 4 and 5, and the sixth finds nothing in flight and calls `fin`.
      while (yo->en_vuelo < BLOQUES_EN_VUELO && yo->siguiente < yo->bloques.size()) {
        const BlockRef& b = yo->bloques[yo->siguiente++];
        ++yo->en_vuelo;
        bajar_bloque(yo->origen, yo->carpeta, b, yo->contador, [yo](Resultado<void> r) {
          --yo->en_vuelo;
          // Results stand in order of completion, not of `bloques`; a failure is recorded like a
          // success and does not stop the rest.
          yo->resultados.push_back(std::move(r));
          llenar(yo);
        });
      }
      if (yo->en_vuelo == 0 && yo->siguiente == yo->bloques.size() && yo->fin) {
        // `fin` is emptied before it runs, so no later pass through here can report twice.
        std::exchange(yo->fin, nullptr)(std::move(yo->resultados));
      }
    }
  };
  auto c = std::make_shared<Conjunto>(
      Conjunto{origen, std::move(carpeta), std::move(bloques), contador, std::move(fin), 0, 0, {}});
  c->resultados.reserve(c->bloques.size());
  // With no blocks there is no completion to call `fin`, so one pass of `llenar` is queued to do
  // it.
  if (c->bloques.empty()) {
    // Completions run from the loop, never from the call that starts the operation.
    origen.bucle().despues(Bucle::Reloj::duration::zero(), [c] { Conjunto::llenar(c); });
    return;
  }
  Conjunto::llenar(c);
}

ResultadosBloques bajar_bloques(const Origen& origen, const fs::path& carpeta, const std::vector<BlockRef>& bloques,
                                std::atomic<std::uint64_t>& contador) {
  std::optional<ResultadosBloques> r;
  bajar_bloques(origen, carpeta, bloques, contador, [&r](ResultadosBloques x) { r.emplace(std::move(x)); });
  if (origen.bucle().correr([&r] { return r.has_value(); })) return std::move(*r);
  // Never reached while the loop keeps its promise; still, no block counts as fetched.
  ResultadosBloques fallos;
  for (const auto& b : bloques) fallos.push_back(fallo(fmt::format("bloque {}: operación sin terminar", b.seq)));
  return fallos;
}

}  // namespace mf
