// The dispatcher: name matching, argument texts, immediate and task commands.
#include "mf/app/despachador.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "mf/app/comandos.hpp"

namespace mf::app {
namespace {

using framework::Carga;
using framework::CargaBytes;
using framework::CargaJson;

// Records the completion and lets a test wait for it (task commands complete on another thread).
struct CanalPrueba : framework::CanalRespuesta {
  // The pair's first member tells the outcome apart from the text: true comes from resolver, false
  // from rechazar.
  std::promise<std::pair<bool, std::string>> promesa;
  // One flag serves both methods, so the first completion wins whichever it is. A second set_value
  // on the same promise would throw std::future_error.
  std::once_flag una;
  std::thread::id hilo;  // the thread that completed the call
  void resolver(std::string json) override {
    std::call_once(una, [&] {
      // Written before set_value, so a test that has waited on the future can read hilo without a
      // lock. With the two lines swapped, that read would race with the task's thread.
      hilo = std::this_thread::get_id();
      promesa.set_value({true, std::move(json)});
    });
  }
  void rechazar(std::string json) override {
    std::call_once(una, [&] {
      hilo = std::this_thread::get_id();
      promesa.set_value({false, std::move(json)});
    });
  }
};

// One call as a test sees it: what the dispatcher returned, the channel and the pending reply.
// Holding canal here keeps the promise alive and lets hilo be read after the reply.
struct Llamada {
  bool manejada;
  std::shared_ptr<CanalPrueba> canal;
  std::future<std::pair<bool, std::string>> respuesta;
};

Llamada llamar(std::string cmd, Carga carga) {
  auto canal = std::make_shared<CanalPrueba>();
  // A promise gives out its future just once, so it is taken here and moved into the result. The
  // channel is shared with the Invoke because a task may complete it after this function has
  // returned.
  auto futuro = canal->promesa.get_future();
  bool m = invoke_handler(framework::Invoke(std::move(cmd), std::move(carga), canal, framework::Aplicacion()));
  return {m, canal, std::move(futuro)};
}

TEST(Despachador, NombresPorLargoYBytes) {
  struct Caso {
    std::string_view nombre;
    bool conocido;
  };
  // The refused names are near misses: other case, a trailing space, one byte more or less, a
  // changed last byte. "espacio" and "instala" both have 7 bytes, so length alone cannot pick one.
  // The last entry gives its size, 8, explicitly; built from the plain literal, the view would
  // stop at the null byte and equal "espacio".
  const Caso casos[] = {
      {"espacio", true},
      {"instala", true},
      {"consulta", true},
      {"lanza_hub", true},
      {"abre_carpeta", true},
      {"elige_carpeta", true},
      {"destino_propuesto", true},
      {"Consulta", false},
      {"consulta ", false},
      {"abrecarpeta", false},
      {"", false},
      {"instalaX", false},
      {"espacix", false},
      {"instal", false},
      {"destino_propuesta", false},
      {"plugin:event|listen", false},
      {"ESPACIO", false},
      {std::string_view("espacio\0", 8), false},
  };
  for (const auto& c : casos) {
    const ComandoConocido* k = buscar_comando(c.nombre);
    EXPECT_EQ(k != nullptr, c.conocido) << c.nombre;
    if (k) {
      // A non-null result is not enough: it must be the entry of this name, not another of the
      // same length.
      EXPECT_EQ(k->nombre, c.nombre);
    }
  }
}

// The four quick commands answer before the call returns, on the calling (UI) thread; the three
// slow ones answer from a task, and read not even their arguments before it. A byte body is
// refused by every command that reads an argument, so no body runs.
TEST(Despachador, RapidosYLentos) {
  struct Caso {
    const char* cmd;
    bool tarea;
  };
  const Caso casos[] = {
      {"espacio", false}, {"lanza_hub", false}, {"abre_carpeta", false}, {"destino_propuesto", false},
      {"consulta", true}, {"instala", true},    {"elige_carpeta", true},
  };
  for (const auto& c : casos) {
    auto l = llamar(c.cmd, CargaBytes{1});
    EXPECT_TRUE(l.manejada) << c.cmd;
    if (!c.tarea) {
      // A wait of zero seconds passes only if the reply was set before invoke_handler returned.
      // The slow commands get up to 30 seconds, and the wait ends as soon as they answer.
      // Asserting readiness first also keeps get() below from blocking forever.
      ASSERT_EQ(l.respuesta.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.cmd;
    } else {
      ASSERT_EQ(l.respuesta.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.cmd;
    }
    auto [bien, texto] = l.respuesta.get();
    // destino_propuesto reads no argument, so it is the one command that succeeds with a byte
    // body.
    EXPECT_EQ(bien, std::string_view(c.cmd) == "destino_propuesto") << c.cmd << ": " << texto;
    EXPECT_EQ(l.canal->hilo != std::this_thread::get_id(), c.tarea) << c.cmd;
  }
}

TEST(Despachador, NombreDesconocidoNoSeManejaNiSeResponde) {
  auto l = llamar("Consulta", CargaJson{"{}"});
  EXPECT_FALSE(l.manejada);
  // The promise is still alive inside l.canal, so an unanswered call shows as a timeout. Had the
  // channel been destroyed, the future would be ready with a broken_promise error instead.
  EXPECT_EQ(l.respuesta.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(Despachador, RechazosDeArgumento) {
  struct Caso {
    const char* cmd;
    Carga carga;
    std::string rechazo;
  };
  // Each rejection is itself a JSON string, hence the quotes inside the raw literals. A null value
  // is a wrong type, while an absent key is a missing one; a body that is an array, "[]", counts
  // as having no key.
  const Caso casos[] = {
      {"espacio", CargaJson{R"({"dir":5})"},
       R"("invalid args `dir` for command `espacio`: invalid type: integer `5`, expected a string")"},
      {"instala", CargaJson{R"({"dir":"D:/Juegos"})"},
       R"("invalid args `idioma` for command `instala`: command instala missing required key idioma")"},
      {"instala", CargaJson{R"({"idioma":"es"})"},
       R"("invalid args `dir` for command `instala`: command instala missing required key dir")"},
      {"consulta", CargaJson{R"({"dir":null})"},
       R"("invalid args `dir` for command `consulta`: invalid type: null, expected a string")"},
      {"elige_carpeta", CargaJson{R"({"dir":"x"})"},
       R"("invalid args `actual` for command `elige_carpeta`: command elige_carpeta missing required key actual")"},
      {"lanza_hub", CargaBytes{1},
       R"("invalid args `dir` for command `lanza_hub`: command lanza_hub expected a value for key dir but the IPC call used a bytes payload")"},
      {"abre_carpeta", CargaJson{"[]"},
       R"("invalid args `dir` for command `abre_carpeta`: command abre_carpeta missing required key dir")"},
  };
  for (const auto& c : casos) {
    auto l = llamar(c.cmd, c.carga);
    EXPECT_TRUE(l.manejada);
    // Blocks until the reply arrives, since consulta, instala and elige_carpeta answer from a
    // task.
    auto [bien, texto] = l.respuesta.get();
    EXPECT_FALSE(bien) << c.cmd;
    EXPECT_EQ(texto, c.rechazo);
  }
}

TEST(Despachador, RespuestasCompactas) {
  setenv("MF_INSTALL_DIR", "/juegos/mf", 1);
  // Any payload, even bytes, is ignored by destino_propuesto; it answers before the dispatcher returns.
  for (Carga c : {Carga(CargaJson{"{}"}), Carga(CargaJson{R"({"dir":1})"}), Carga(CargaBytes{})}) {
    auto l = llamar("destino_propuesto", c);
    ASSERT_EQ(l.respuesta.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(l.respuesta.get(), std::pair(true, std::string(R"("/juegos/mf")")));
  }
  unsetenv("MF_INSTALL_DIR");
  // Only the outcome is compared, because the free space of "/" differs between machines.
  EXPECT_EQ(llamar("espacio", CargaJson{R"({"dir":"/"})"}).respuesta.get().first, true);
  // No file manager on PATH: the call still answers null.
  const std::string path = std::getenv("PATH");
  // The old value was copied into a std::string, since setenv may invalidate the pointer getenv
  // returned. PATH is put back once the reply is in.
  setenv("PATH", "/no-existe", 1);
  EXPECT_EQ(llamar("abre_carpeta", CargaJson{R"({"dir":"/"})"}).respuesta.get(), std::pair(true, std::string("null")));
  setenv("PATH", path.c_str(), 1);
  setenv("MF_DEPOT_BASE", "", 1);  // no depot: the summary carries the error at once
  // Tasks answer from their thread.
  auto a = llamar("consulta", CargaJson{R"({"dir":"/x"})"});
  auto b = llamar("consulta", CargaJson{R"({"dir":"/y"})"});
  // Both queries count as resolved although there is no depot, as the error travels inside the
  // summary. Both are awaited before MF_DEPOT_BASE is unset below.
  EXPECT_TRUE(a.respuesta.get().first);
  EXPECT_TRUE(b.respuesta.get().first);
  // No chosen folder is a successful reply of null, not a rejection.
  EXPECT_EQ(llamar("elige_carpeta", CargaJson{R"({"actual":""})"}).respuesta.get(),
            std::pair(true, std::string("null")));
  unsetenv("MF_DEPOT_BASE");
}

TEST(Registros, JsonCompacto) {
  EXPECT_EQ(a_json(Espacio{123, true}), R"({"libre":123,"hay_dato":true})");
  // The byte count is 2^64 - 1, the largest 64-bit value. It must come out digit for digit;
  // passing through a double would round it to 18446744073709551616.
  Resumen r{"nuevo", 7, 18446744073709551615ull, 2, 3, true, std::nullopt};
  EXPECT_EQ(
      a_json(r),
      R"({"estado":"nuevo","version":7,"bytes":18446744073709551615,"binarios":2,"bloques":3,"falta_hub":true,"error":null})");
  // The quotes and the line break must come out escaped: in the raw literal below, \n is a
  // backslash and an n.
  Resumen e{"error", 0, 0, 0, 0, false, std::string("descargar: \"x\"\n")};
  EXPECT_EQ(
      a_json(e),
      R"({"estado":"error","version":0,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,"error":"descargar: \"x\"\n"})");
}

}  // namespace
}  // namespace mf::app
