#include "mf/engine/deposito/reintento.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include "mf/core/formato.hpp"
#include "mf/engine/costuras.hpp"

namespace mf {

namespace {

// One write per line so that lines of concurrent operations never mix; failures are ignored.
void escribir_linea(std::string_view linea) {
  if (auto& sumidero = costuras().sumidero_stderr) return sumidero(linea);
  while (!linea.empty()) {
    ssize_t n = ::write(STDERR_FILENO, linea.data(), linea.size());
    if (n <= 0) return;
    linea.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Fallo detenida(std::string_view que) { return Fallo(fmt::format("{}: detenida", que)); }

void reintentar(Bucle& bucle, std::string que, Reintento& estado, Fallo error,
                std::function<void(std::optional<Fallo>)> seguir, Parada* parada) {
  // Another attempt cannot cure it (a full or read-only disk): the operation ends now, with no
  // line and no wait.
  if (error.sin_remedio()) return seguir(std::move(error));
  if (parada && parada->dada()) return seguir(detenida(que));
  estado.intento += 1;
  if (!error.sin_respuesta()) estado.respondido = true;
  if (estado.intento >= INTENTOS) {
    seguir(std::move(error)
               .marcar_sin_respuesta(!estado.respondido)
               .contexto(fmt::format("{}: agotados {} intentos", que, INTENTOS)));
    return;
  }
  escribir_linea(fmt::format("[install] {}: intento {}/{} falló ({}); reintento en {}\n", que, estado.intento, INTENTOS,
                             error.completo(), duracion_corta(estado.espera)));
  auto espera = espera_escalada(estado.espera);
  estado.espera *= 2;
  if (!parada) {
    bucle.despues(espera, [seguir = std::move(seguir)] { seguir(std::nullopt); });
    return;
  }
  // The wait's end and the stop: whichever comes first forgets the other. The stop holds the
  // operation weakly, so that nothing is kept alive by a stop never given.
  auto s = std::make_shared<std::function<void(std::optional<Fallo>)>>(std::move(seguir));
  auto registro = std::make_shared<Parada::Id>(0);
  const Bucle::Id reloj = bucle.despues(espera, [s, parada, registro] {
    parada->olvidar(*registro);
    (*s)(std::nullopt);
  });
  *registro = parada->al_parar([&bucle, reloj, w = std::weak_ptr(s), que = std::move(que)] {
    if (auto s = w.lock()) {
      bucle.cancelar(reloj);
      (*s)(detenida(que));
    }
  });
}

}  // namespace mf
