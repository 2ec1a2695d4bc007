#pragma once
// Retry policy shared by every download: 5 attempts, waits of 500 ms doubling up to 8 s, one line on
// standard error before each further attempt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mf/core/fallo.hpp"
#include "mf/engine/deposito/bucle.hpp"
#include "mf/engine/deposito/parada.hpp"

namespace mf {

inline constexpr std::uint32_t INTENTOS = 5;
inline constexpr std::chrono::milliseconds ESPERA_INICIAL{500};
inline constexpr std::chrono::milliseconds ESPERA_MAXIMA{8000};
// Doubled once per failed attempt, the wait stays within the ceiling on its own: none needs cutting.
static_assert(ESPERA_INICIAL * (1u << (INTENTOS - 1)) <= ESPERA_MAXIMA);

// Retry state of one operation; fresh for each operation, never shared.
struct Reintento {
  std::chrono::milliseconds espera = ESPERA_INICIAL;
  std::uint32_t intento = 0;
  bool respondido = false;  // some attempt got an answer (Fallo::sin_respuesta)
};

// After a failed attempt of `que`: either calls `seguir(std::nullopt)` once the wait has passed on the
// loop (try again), or calls `seguir(final)` at once with "{que}: agotados 5 intentos" over `error`,
// or with `error` itself when no attempt can cure it (`Fallo::sin_remedio`). The final failure is
// marked `sin_respuesta` only when no attempt got an answer. With `parada`, a stop given before or
// during the wait ends the operation with "{que}: detenida" at once, with no line.
// `estado` (and `parada`) must live until `seguir` runs.
void reintentar(Bucle& bucle, std::string que, Reintento& estado, Fallo error,
                std::function<void(std::optional<Fallo>)> seguir, Parada* parada = nullptr);

// "{que}: detenida": the operation ended by its set's stop.
Fallo detenida(std::string_view que);

// Runs attempts of `que` until one succeeds or the fifth fails (or `parada` is given). `intento(listo)`
// starts one attempt and calls `listo` once with its outcome.
template <class T>
void con_reintentos(Bucle& bucle, std::string que, std::function<void(std::function<void(Resultado<T>)>)> intento,
                    std::function<void(Resultado<T>)> fin, Parada* parada = nullptr) {
  struct Estado {
    Bucle& bucle;
    std::string que;
    std::function<void(std::function<void(Resultado<T>)>)> intento;
    std::function<void(Resultado<T>)> fin;
    Reintento reintento;
    Parada* parada;
    void probar(std::shared_ptr<Estado> yo) {
      intento([yo](Resultado<T> r) {
        if (r) return yo->fin(std::move(r));
        reintentar(
            yo->bucle, yo->que, yo->reintento, std::move(r.error()),
            [yo](std::optional<Fallo> final) {
              if (final) return yo->fin(std::unexpected(std::move(*final)));
              yo->probar(yo);
            },
            yo->parada);
      });
    }
  };
  auto e = std::make_shared<Estado>(Estado{bucle, std::move(que), std::move(intento), std::move(fin), {}, parada});
  e->probar(e);
}

}  // namespace mf
