#include "mf/engine/flujos/descarga_bloques.hpp"

#include <fmt/format.h>

#include "mf/engine/disco/bloques.hpp"

namespace mf {
namespace fs = std::filesystem;

void bajar_bloque(const Origen& origen, const fs::path& carpeta, const BlockRef& bloque,
                  std::atomic<std::uint64_t>& contador, std::function<void(Resultado<void>)> fin, Cupos* cupos,
                  Parada* parada) {
  const std::string nombre = nombre_bloque(bloque.seq);
  origen.bajar_a_archivo({.key = fmt::format("blocks/{}", nombre),
                          .carpeta = carpeta,
                          .destino = carpeta_bloques(carpeta) / nombre,
                          .digest = bloque.hash.texto(),
                          .tam = bloque.size,
                          .cupos = cupos,
                          .parada = parada},
                         contador, [seq = bloque.seq, fin = std::move(fin)](Resultado<void> r) {
                           fin(con_contexto(std::move(r), fmt::format("bloque {}", seq)));
                         });
}

Resultado<void> bajar_bloque(const Origen& origen, const fs::path& carpeta, const BlockRef& bloque,
                             std::atomic<std::uint64_t>& contador) {
  return esperar<void>(origen.bucle(),
                       [&](auto fin) { bajar_bloque(origen, carpeta, bloque, contador, std::move(fin)); });
}

void bajar_bloques(const Origen& origen, fs::path carpeta, std::span<const BlockRef> bloques,
                   std::atomic<std::uint64_t>& contador, std::function<void(ResultadosBloques)> fin) {
  // The set's state lives in the callbacks of the downloads not yet ended. A block starts, in list
  // order, whenever one of the four request slots is free: a block whose body is written (a small
  // one: received) gives its slot back while its file is still being written, flushed and moved, and
  // its result comes when that ends.
  struct Conjunto : std::enable_shared_from_this<Conjunto> {
    const Origen& origen;
    fs::path carpeta;
    std::span<const BlockRef> bloques;
    std::atomic<std::uint64_t>& contador;
    std::function<void(ResultadosBloques)> fin;
    Cupos cupos;
    std::size_t siguiente = 0, en_vuelo = 0;
    // Given when a block failed in a way no attempt cures, or the depot answered none of its
    // attempts: the others would fail too, each after its own five attempts.
    Parada parada;
    ResultadosBloques resultados;

    Conjunto(const Origen& o, fs::path c, std::span<const BlockRef> b, std::atomic<std::uint64_t>& n,
             std::function<void(ResultadosBloques)> f)
        : origen(o),
          carpeta(std::move(c)),
          bloques(b),
          contador(n),
          fin(std::move(f)),
          cupos(o.bucle(), BLOQUES_EN_VUELO) {}

    void llenar() {
      auto yo = shared_from_this();
      while (!parada.dada() && siguiente < bloques.size() && cupos.tomar()) {
        const BlockRef& b = bloques[siguiente++];
        ++en_vuelo;
        bajar_bloque(
            origen, carpeta, b, contador,
            [yo](Resultado<void> r) {
              --yo->en_vuelo;
              const bool parar = !r && (r.error().sin_remedio() || r.error().sin_respuesta());
              yo->resultados.push_back(std::move(r));
              // Before this block's slot is offered again: nothing starts in its place, and the
              // blocks in flight end now, their results after this one.
              if (parar) yo->parada.parar();
              yo->acabar_si_todo();
            },
            &cupos, &parada);
      }
    }
    void acabar_si_todo() {
      if (en_vuelo == 0 && (parada.dada() || siguiente == bloques.size()) && fin)
        std::exchange(fin, nullptr)(std::move(resultados));
    }
  };
  auto c = std::make_shared<Conjunto>(origen, std::move(carpeta), bloques, contador, std::move(fin));
  c->resultados.reserve(c->bloques.size());
  // The slots live in the set, which the downloads keep alive: a plain pointer back is enough.
  c->cupos.al_liberar = [p = c.get()] { p->llenar(); };
  if (c->bloques.empty()) {
    // Completions run from the loop, never from the call that starts the operation.
    origen.bucle().despues(Bucle::Reloj::duration::zero(), [c] { c->acabar_si_todo(); });
    return;
  }
  c->llenar();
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
