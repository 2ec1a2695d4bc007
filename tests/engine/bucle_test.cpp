// The event loop: timers, concurrent transfers, streaming and cancellation.
#include "mf/engine/deposito/bucle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "depot_falso.hpp"
#include "mf/engine/deposito/cliente.hpp"
#include "plazos.hpp"

namespace mf {
namespace {

using prueba::correr_hasta;
using prueba::Guion;
using namespace std::chrono_literals;

struct BucleT : ::testing::Test {
  prueba::DepotFalso depot;
  Bucle bucle;
  Cliente cliente = *Cliente::crear(std::nullopt);
  Transferencia get(const std::string& key) { return Transferencia{.url = depot.base() + "/" + key}; }
};

TEST_F(BucleT, TemporizadoresEnOrdenYCancelables) {
  std::vector<int> orden;
  // Far enough apart that a loop started late on a loaded machine keeps the order.
  bucle.despues(1s, [&] { orden.push_back(3); });
  bucle.despues(100ms, [&] { orden.push_back(1); });
  auto id = bucle.despues(200ms, [&] { orden.push_back(2); });
  bucle.despues(0ms, [&] { bucle.despues(150ms, [&] { orden.push_back(4); }); });
  bucle.cancelar(id);
  EXPECT_FALSE(bucle.correr([] { return false; }));  // runs out of work
  EXPECT_EQ(orden, (std::vector<int>{1, 4, 3}));
}

// Work on another thread ends a wait on the loop with a notice; a cancelled notice and one given
// twice call nothing, and one given on the loop's own thread comes from the loop.
TEST_F(BucleT, AvisoDesdeOtroHilo) {
  int veces = 0;
  const Bucle::Id cancelado = bucle.al_avisar([&] { ++veces; });
  const Bucle::Id aviso = bucle.al_avisar([&] { ++veces; });
  bucle.cancelar(cancelado);
  std::thread otro([&] {
    bucle.avisar(cancelado);
    bucle.avisar(aviso);
    bucle.avisar(aviso);
  });
  EXPECT_TRUE(correr_hasta(bucle, [&] { return veces > 0; }));
  otro.join();
  EXPECT_EQ(veces, 1);
  EXPECT_EQ(bucle.pendientes(), 0u);
  const Bucle::Id propio = bucle.al_avisar([&] { ++veces; });
  bucle.avisar(propio);
  EXPECT_EQ(veces, 1);
  EXPECT_TRUE(correr_hasta(bucle, [&] { return veces == 2; }));
}

// Notices race the loop's own checks, given while it runs callbacks or is about to wait: none is
// lost. A lost one leaves the loop in its wait until the wait's longest bound, a second.
TEST_F(BucleT, NingunAvisoSePierde) {
  constexpr int VECES = 2000;
  std::atomic<int> atendidas{0};
  std::atomic<Bucle::Id> esperado{0};
  std::atomic<bool> perdida{false};
  std::function<void()> esperar_aviso = [&] {
    esperado = bucle.al_avisar([&] {
      // The next notice is there before this one counts: the other thread gives it once it counts.
      const int n = atendidas.load() + 1;
      if (n < VECES) esperar_aviso();
      atendidas = n;
      // A callback that takes a while widens the window between the loop's checks and its wait.
      std::this_thread::sleep_for(20us);
    });
  };
  esperar_aviso();
  std::thread otro([&] {
    for (int i = 1; i <= VECES; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(i * 37 % 100));  // lands anywhere in a loop's turn
      bucle.avisar(esperado.load());
      const auto hasta = std::chrono::steady_clock::now() + 900ms;
      while (atendidas.load() < i) {
        if (std::chrono::steady_clock::now() > hasta) {
          perdida = true;
          return;
        }
        std::this_thread::yield();
      }
    }
  });
  EXPECT_TRUE(correr_hasta(bucle, [&] { return atendidas.load() == VECES || perdida.load(); }));
  otro.join();
  EXPECT_FALSE(perdida.load()) << "a wake-up was lost after " << atendidas.load() << " of " << VECES;
  EXPECT_EQ(atendidas.load(), VECES);
}

TEST_F(BucleT, CuatroTransferenciasALaVez) {
  // Each answer takes 2 s, so all four are in flight at once only when the loop runs them together.
  for (int i = 0; i < 4; ++i) depot.guion("k" + std::to_string(i), {Guion{.cuerpo = "ok", .pausa = 2s}});
  int hechas = 0;
  for (int i = 0; i < 4; ++i)
    bucle.empezar(cliente, get("k" + std::to_string(i)), [&](Respuesta r) {
      EXPECT_FALSE(r.error);
      EXPECT_EQ(r.estado, 200);
      EXPECT_EQ(r.cuerpo, "ok");
      ++hechas;
    });
  EXPECT_TRUE(correr_hasta(bucle, [&] { return hechas == 4; }));
  EXPECT_EQ(depot.max_en_vuelo(), 4u);
}

TEST_F(BucleT, TrozosEnOrdenSinGuardarCuerpo) {
  std::string cuerpo;
  for (int i = 0; i < 300000; ++i) cuerpo += char('a' + i % 26);
  depot.guion("grande", {Guion{.cuerpo = cuerpo, .cabeceras = {{"ETag", "\"v\""}}, .trozo = 7000}});
  std::string recibido;
  int trozos = 0;
  std::optional<Respuesta> fin;
  auto t = get("grande");
  t.al_recibir = [&](std::string_view trozo) {
    recibido.append(trozo);
    ++trozos;
    return Recibo::tomado;
  };
  bucle.empezar(cliente, std::move(t), [&](Respuesta r) { fin = std::move(r); });
  ASSERT_TRUE(correr_hasta(bucle, [&] { return fin.has_value(); }));
  EXPECT_FALSE(fin->error);
  EXPECT_TRUE(fin->cuerpo.empty());
  EXPECT_EQ(recibido, cuerpo);
  EXPECT_GT(trozos, 1);
  ASSERT_TRUE(fin->cabecera("etag"));
  EXPECT_EQ(*fin->cabecera("ETAG"), "\"v\"");
}

// A receiver with no room pauses the transfer; once another thread says it has room again
// (`reanudar`), the same chunk comes again and the body ends whole. A pause longer than the
// stall bound is not a stall.
TEST_F(BucleT, ReceptorQuePausaRecibeTodoEnOrden) {
  std::string cuerpo;
  for (int i = 0; i < 300000; ++i) cuerpo += char('a' + (i * 7) % 26);
  depot.guion("grande", {Guion{.cuerpo = cuerpo, .trozo = 7000}});
  constexpr int PAUSAS = 5;
  std::atomic<bool> esperando{false}, sitio{false};
  int pausas = 0, desde_pausa = 0;
  std::string retenido, recibido;
  int redados = 0, redados_iguales = 0;
  auto t = get("grande");
  t.sin_datos = 2s;  // beyond what a loaded machine takes to answer on loopback
  t.al_recibir = [&](std::string_view trozo) {
    if (sitio.exchange(false)) {
      ++redados;
      redados_iguales += trozo.starts_with(retenido);  // curl may add what it read meanwhile
    }
    if (pausas < PAUSAS && ++desde_pausa > 3) {
      desde_pausa = 0;
      ++pausas;
      retenido = trozo;
      esperando = true;
      return Recibo::pausar;
    }
    recibido.append(trozo);
    return Recibo::tomado;
  };
  // Gives room after each pause; stops waiting for one once the transfer has ended (a failed one
  // ends early) or the deadline passes.
  std::atomic<bool> acabada{false};
  std::optional<Respuesta> fin;
  const Bucle::Id id = bucle.empezar(cliente, std::move(t), [&](Respuesta r) { fin = std::move(r); });
  std::thread otro([&] {
    for (int i = 0; i < PAUSAS; ++i) {
      if (!prueba::esperar_hasta([&] { return acabada.load() || esperando.exchange(false); }) || acabada) return;
      if (i == 0) std::this_thread::sleep_for(3s);  // longer than the stall bound
      sitio = true;
      bucle.reanudar(id);
    }
  });
  const bool terminada = correr_hasta(bucle, [&] { return fin.has_value(); });
  acabada = true;
  otro.join();
  ASSERT_TRUE(terminada) << "the transfer did not end";
  EXPECT_FALSE(fin->error) << fin->error->completo();
  EXPECT_EQ(pausas, PAUSAS);
  EXPECT_EQ(recibido.size(), cuerpo.size());
  EXPECT_TRUE(recibido == cuerpo);
  EXPECT_EQ(redados, PAUSAS);
  EXPECT_EQ(redados_iguales, PAUSAS);  // each held chunk comes again first
}

TEST_F(BucleT, ReceptorQueAbortaYCancelacion) {
  depot.guion("grande", {Guion{.cuerpo = std::string(200000, 'x'), .trozo = 1000}});
  depot.guion("colgado", {Guion{.cuerpo = "nunca", .colgar = true}});
  std::optional<Respuesta> a, b;
  auto t = get("grande");
  t.al_recibir = [](std::string_view) { return Recibo::abortar; };  // a failed write
  bucle.empezar(cliente, std::move(t), [&](Respuesta r) { a = std::move(r); });
  auto id = bucle.empezar(cliente, get("colgado"), [&](Respuesta r) { b = std::move(r); });
  bucle.despues(100ms, [&] { bucle.cancelar(id); });
  ASSERT_TRUE(correr_hasta(bucle, [&] { return a && b; }));
  ASSERT_TRUE(a->error);
  EXPECT_TRUE(a->cabecera_recibida);
  EXPECT_EQ(a->error->completo(), "transferencia interrumpida por el receptor");
  ASSERT_TRUE(b->error);
  EXPECT_EQ(b->error->completo(), "cancelada");
  depot.soltar();
}

TEST_F(BucleT, CabeceraFinalAntesDelCuerpo) {
  depot.guion("vacio", {Guion{.cabeceras = {{"ETag", "\"e\""}}}});
  depot.guion("mueve", {Guion{.estado = 302, .cabeceras = {{"Location", "/depot/falta"}}}});
  struct Caso {
    std::string key;
    bool aceptar;
    long estado;
    bool error;
  };
  for (const Caso& c :
       std::vector<Caso>{{"vacio", true, 200, false}, {"mueve", true, 404, false}, {"mueve", false, 404, true}}) {
    std::vector<std::string> eventos;
    std::optional<Respuesta> fin;
    auto t = get(c.key);
    t.al_cabecera = [&](const Respuesta& r) {
      eventos.push_back("cabecera " + std::to_string(r.estado) + (r.cabecera("etag") ? " etag" : ""));
      return c.aceptar;
    };
    t.al_recibir = [&](std::string_view) {
      eventos.push_back("trozo");
      return Recibo::tomado;
    };
    bucle.empezar(cliente, std::move(t), [&](Respuesta r) { fin = std::move(r); });
    ASSERT_TRUE(correr_hasta(bucle, [&] { return fin.has_value(); })) << c.key;
    EXPECT_EQ(fin->estado, c.estado) << c.key;
    EXPECT_EQ(fin->error.has_value(), c.error) << c.key;
    ASSERT_FALSE(eventos.empty());
    EXPECT_EQ(eventos[0].substr(0, 12), "cabecera " + std::to_string(c.estado)) << c.key;
    if (!c.aceptar) {
      EXPECT_EQ(eventos.size(), 1u);
    }
  }
}

TEST_F(BucleT, SinDatosDuranteElLimite) {
  depot.guion("lento", {Guion{.cuerpo = "abcdef", .pausa_por_trozo = 2s, .trozo = 1}});
  std::optional<Respuesta> fin;
  auto t = get("lento");
  t.sin_datos = 200ms;
  bucle.empezar(cliente, std::move(t), [&](Respuesta r) { fin = std::move(r); });
  ASSERT_TRUE(correr_hasta(bucle, [&] { return fin.has_value(); }));
  ASSERT_TRUE(fin->error);
  EXPECT_EQ(fin->error->completo(), "sin recibir datos durante 200ms");
}

// Transfers one after another on one loop share its handles: none leaves to the next its
// credentials, method, time limit, own connection, streamed receiver or the state of a failure.
TEST_F(BucleT, UnaTransferenciaNoDejaNadaALaSiguiente) {
  depot.poner("a", "contenido");
  depot.guion("lenta", {Guion{.cuerpo = "tarde", .pausa = 3s}});
  const std::string grande(600000, 'g');
  depot.poner("grande", grande);
  struct Paso {
    const char* nombre;
    Transferencia t;
    bool corta = false;  // its head callback refuses the answer
    bool falla = false;
    std::string cuerpo;  // kept, or streamed
    const char* metodo = "GET";
    bool con_credenciales = false;
  };
  auto con = [](Transferencia t, auto f) {
    f(t);
    return t;
  };
  std::string recibido;
  const std::vector<Paso> pasos{
      {"con credenciales", Transferencia{.url = depot.base("u:clave") + "/a"}, false, false, "contenido", "GET", true},
      {"sin credenciales", get("a"), false, false, "contenido"},
      {"HEAD", con(get("a"), [](Transferencia& t) { t.cabeza = true; }), false, false, "", "HEAD"},
      {"GET tras HEAD", get("a"), false, false, "contenido"},
      {"con plazo", con(get("a"), [](Transferencia& t) { t.plazo = 2s; }), false, false, "contenido"},
      {"sin plazo, lenta", get("lenta"), false, false, "tarde"},
      {"por trozos",
       con(get("grande"),
           [&](Transferencia& t) {
             t.al_recibir = [&](std::string_view trozo) {
               recibido.append(trozo);
               return Recibo::tomado;
             };
           }),
       false, false, ""},
      {"guardada tras trozos", get("grande"), false, false, grande},
      {"cortada en la cabecera",
       con(get("a"), [](Transferencia& t) { t.al_cabecera = [](const Respuesta&) { return false; }; }), true, true, ""},
      {"tras el corte", get("a"), false, false, "contenido"},
      {"conexión propia", con(get("a"), [](Transferencia& t) { t.conexion_propia = true; }), false, false, "contenido"},
      {"tras la conexión propia", get("a"), false, false, "contenido"},
  };
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.nombre);
    const std::size_t antes = depot.peticiones().size();
    std::optional<Respuesta> fin;
    bucle.empezar(cliente, p.t, [&](Respuesta r) { fin = std::move(r); });
    ASSERT_TRUE(correr_hasta(bucle, [&] { return fin.has_value(); }));
    EXPECT_EQ(bool(fin->error), p.falla) << (fin->error ? fin->error->completo() : "");
    if (!p.falla) {
      EXPECT_EQ(fin->estado, 200);
      EXPECT_EQ(fin->cuerpo, p.cuerpo);
    }
    const auto vistas = depot.peticiones();
    ASSERT_EQ(vistas.size(), antes + 1);
    EXPECT_EQ(vistas.back().metodo, p.metodo);
    EXPECT_EQ(vistas.back().autorizacion.empty(), !p.con_credenciales);
  }
  EXPECT_EQ(recibido, grande);
}

TEST_F(BucleT, DestruirConOperacionesPendientes) {
  depot.guion("colgado", {Guion{.colgar = true}});
  bool llamado = false;
  {
    Bucle b;
    b.empezar(cliente, get("colgado"), [&](Respuesta) { llamado = true; });
    b.despues(1h, [&] { llamado = true; });
    EXPECT_TRUE(correr_hasta(b, [&] { return depot.cuantas("colgado") == 1; }));
  }
  EXPECT_FALSE(llamado);
  depot.soltar();
}

}  // namespace
}  // namespace mf
