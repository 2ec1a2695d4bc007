// "instala" over a fake depot: the reply, the warnings in order, the language file and the shortcut.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/app/comandos.hpp"
#include "mf/app/idioma.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/descarga_bloques.hpp"
#include "otro_usuario.hpp"
#include "plazos.hpp"
#include "temporal.hpp"

namespace mf::app {
namespace {

namespace fs = std::filesystem;

struct Grabador : Notificador {
  std::mutex m;
  std::vector<Progreso> avances;
  std::vector<std::string> avisos;
  void avance(const Progreso& p) override {
    std::lock_guard l(m);
    avances.push_back(p);
  }
  void aviso(const std::string& t) override {
    std::lock_guard l(m);
    avisos.push_back(t);
  }
};

class Instala : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "tmp");
    fs::create_directories(tmp_ / "Escritorio");
    guardar("TMPDIR", (tmp_ / "tmp").string());
    guardar("XDG_DESKTOP_DIR", (tmp_ / "Escritorio").string());
    guardar("MF_DEPOT_BASE", depot_.base());
    guardar("MF_MAX_BLOCKS", std::nullopt);
  }
  void TearDown() override {
    for (auto& [n, v] : antes_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  void guardar(const std::string& n, std::optional<std::string> v) {
    const char* a = std::getenv(n.c_str());
    antes_.emplace_back(n, a ? std::optional<std::string>(a) : std::nullopt);
    v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  // The failure as the text the page's call is rejected with.
  std::expected<bool, std::string> instalar(Grabador& g, const std::string& idioma = "es") {
    auto r = comandos::instala(std::shared_ptr<Notificador>(&g, [](Notificador*) {}), carpeta_.string(), idioma);
    if (!r) return std::unexpected(r.error().completo());
    return *r;
  }

  prueba::CarpetaTemporal tmp_;
  prueba::CosturasDePrueba costuras_;
  prueba::DepotFalso depot_;
  fs::path carpeta_ = tmp_ / "Marl & Flint";
  std::vector<std::pair<std::string, std::optional<std::string>>> antes_;
};

TEST_F(Instala, NuevaYLuegoAlDia) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 6}, tmp_ / "v1"));
  Grabador g;
  auto r = instalar(g, "tr");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(g.avisos.empty());
  ASSERT_FALSE(g.avances.empty());
  EXPECT_EQ(g.avances.back().fase, Fase::done);
  EXPECT_EQ(prueba::leer(carpeta_ / "idioma.json"), idioma_json("tr"));
  EXPECT_EQ(prueba::leer(carpeta_ / "hub.exe"), prueba::leer(tmp_ / "v1/hub.exe"));
  const std::string entrada = prueba::leer(tmp_ / "Escritorio/Marl & Flint.desktop");
  EXPECT_NE(entrada.find("Path=" + carpeta_.string() + "\n"), std::string::npos) << entrada;

  // Nothing to fetch: the flow does not run, no progress; the tail still runs.
  fs::remove(tmp_ / "Escritorio/Marl & Flint.desktop");
  Grabador g2;
  r = instalar(g2, "en");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(g2.avances.empty());
  EXPECT_TRUE(g2.avisos.empty());
  EXPECT_EQ(prueba::leer(carpeta_ / "idioma.json"), idioma_json("en"));
  EXPECT_TRUE(fs::exists(tmp_ / "Escritorio/Marl & Flint.desktop"));

  // The depot stops publishing the launcher. With the old one still in the folder: one warning, true.
  depot_.guion("hub.exe", {{.estado = 404}});
  Grabador g3;
  r = instalar(g3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(g3.avisos, std::vector<std::string>{"el repo no publica «hub.exe»"});
  // Without it: both warnings in order, false; the language is still stored.
  fs::remove(carpeta_ / "hub.exe");
  fs::remove(carpeta_ / "idioma.json");
  Grabador g4;
  r = instalar(g4);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_EQ(g4.avisos,
            (std::vector<std::string>{"el repo no publica «hub.exe»", "sin el hub no se crea el acceso directo"}));
  EXPECT_TRUE(g4.avances.empty());
  EXPECT_EQ(prueba::leer(carpeta_ / "idioma.json"), idioma_json("es"));
}

TEST_F(Instala, SinHubYAlgoQueBajar) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 3}, tmp_ / "v1"));
  depot_.guion("hub.exe", {{.estado = 404}});
  Grabador g;
  auto r = instalar(g);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("el servidor de descargas no esta publicando 1 fichero(s)")) << r.error();
  ASSERT_FALSE(g.avisos.empty());
  EXPECT_EQ(g.avisos.front(), "el repo no publica «hub.exe»");
  EXPECT_FALSE(fs::exists(carpeta_ / "idioma.json"));
  EXPECT_TRUE(fs::exists(carpeta_ / ".mf_install.json"));  // the flow ran to its end
}

// The flow's steps up to the marker, as a run killed there leaves them.
void parar_antes_del_marcador(const fs::path& carpeta, const prueba::DepotFalso& depot) {
  Instalador i(carpeta, *Origen::con_base(depot.base()));
  auto plan = i.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  std::atomic<std::uint64_t> contador{0};
  for (auto& r : bajar_bloques(i.origen(), carpeta, plan->bloques, contador)) ASSERT_TRUE(r);
  ASSERT_TRUE(guardar_manifest_instalado(carpeta, plan->copia_manifest));
  limpiar_bloques(carpeta, plan->manifest);
}

// An update of blocks only, stopped after the installed copy and the cleanup and before the marker:
// nothing is left to fetch, yet the folder is not up to date until "instala" has written the marker.
TEST_F(Instala, RegistroSinTerminar) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 6}, tmp_ / "v1"));
  Grabador g;
  ASSERT_TRUE(instalar(g));
  const std::string marcador_v1 = prueba::leer(carpeta_ / ".mf_install.json");
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2, .tam_bloque = 4096, .bloques = 6}, tmp_ / "v2"));
  for (const auto& s : publicar::archivos_sueltos(1)) depot_.poner(s.nombre, s.contenido);
  parar_antes_del_marcador(carpeta_, depot_);
  EXPECT_EQ(prueba::leer(carpeta_ / ".mf_install.json"), marcador_v1);
  EXPECT_EQ(a_json(comandos::consulta(carpeta_.string())),
            R"({"estado":"actualizar","version":2,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,"error":null})");

  Grabador g2;
  auto r = instalar(g2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  ASSERT_FALSE(g2.avances.empty());
  EXPECT_EQ(g2.avances.back().fase, Fase::done);
  auto m = leer_marcador(carpeta_);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 2u);
  EXPECT_EQ(a_json(comandos::consulta(carpeta_.string())),
            R"({"estado":"aldia","version":2,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,"error":null})");
}

// The same with the launcher no longer published and nothing else to fetch: the record is completed
// and, as when there is nothing at all to do, the launcher's absence is a warning, not a failure.
TEST_F(Instala, RegistroSinTerminarYSinHub) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 6}, tmp_ / "v1"));
  Grabador g;
  ASSERT_TRUE(instalar(g));
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2, .tam_bloque = 4096, .bloques = 6}, tmp_ / "v2"));
  for (const auto& s : publicar::archivos_sueltos(1)) depot_.poner(s.nombre, s.contenido);
  parar_antes_del_marcador(carpeta_, depot_);
  depot_.guion("hub.exe", {{.estado = 404}});
  fs::remove(carpeta_ / "idioma.json");

  Grabador g2;
  auto r = instalar(g2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);  // the older launcher is still in the folder
  EXPECT_EQ(g2.avisos, std::vector<std::string>{"el repo no publica «hub.exe»"});
  EXPECT_EQ(prueba::leer(carpeta_ / "idioma.json"), idioma_json("es"));
  auto m = leer_marcador(carpeta_);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, 2u);
  EXPECT_EQ(a_json(comandos::consulta(carpeta_.string())),
            R"({"estado":"aldia","version":2,"bytes":0,"binarios":0,"bloques":0,"falta_hub":true,"error":null})");
}

// The depot goes back to an earlier publication of the blocks the folder holds, with other manifest
// bytes (here plain instead of enciphered, or under a lower version): the marker's version is at
// least the depot's and nothing is to be fetched, so the folder is up to date and "instala" leaves
// it as it is.
TEST_F(Instala, VueltaAtrasDelDepotSigueAlDia) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 6}, tmp_ / "v1"));
  Grabador g;
  ASSERT_TRUE(instalar(g));
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 6, .plano = true}, tmp_ / "plano"));
  for (const std::uint64_t version : {1, 3}) {
    SCOPED_TRACE(version);
    auto m = leer_marcador(carpeta_);
    ASSERT_TRUE(m);
    m->version = version;
    ASSERT_TRUE(escribir_marcador(*m, carpeta_));
    const auto antes = prueba::foto(carpeta_);
    EXPECT_EQ(a_json(comandos::consulta(carpeta_.string())),
              R"({"estado":"aldia","version":1,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,"error":null})");
    Grabador g2;
    auto r = instalar(g2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(g2.avances.empty());
    EXPECT_EQ(prueba::foto(carpeta_), antes);
  }
}

// A game installed by an administrator, then made read-only for everyone, plays for another user:
// the summary is "aldia", and "instala" runs no flow, writes nothing in the folder (its language
// file cannot be written, which is no failure), makes the shortcut and answers true.
TEST_F(Instala, JuegoQueElUsuarioSoloPuedeLeer) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para instalar como otro usuario";
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 6}, tmp_ / "v1"));
  Grabador g;
  ASSERT_TRUE(instalar(g));
  fs::remove(tmp_ / "Escritorio/Marl & Flint.desktop");
  for (const auto& e : fs::recursive_directory_iterator(carpeta_))
    fs::permissions(e.path(), (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                    fs::perm_options::remove);
  fs::permissions(carpeta_, (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                  fs::perm_options::remove);
  const auto antes = prueba::foto(carpeta_);
  // The other user reaches the folder and has a temporary folder and a desktop of its own.
  fs::permissions(tmp_.ruta(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const char* suya : {"tmp", "Escritorio"}) ASSERT_EQ(::chown((tmp_ / suya).c_str(), 65534, 65534), 0);
  const auto salida = prueba::como_otro_usuario([&] {
    const std::string resumen = a_json(comandos::consulta(carpeta_.string()));
    Grabador g2;
    auto r = instalar(g2);
    return resumen + "\n" + (r ? (*r ? "true" : "false") : r.error()) + "\n" + std::to_string(g2.avances.size()) + " " +
           std::to_string(g2.avisos.size());
  });
  ASSERT_TRUE(salida);
  EXPECT_EQ(*salida,
            R"({"estado":"aldia","version":1,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,"error":null})"
            "\ntrue\n0 0");
  EXPECT_EQ(prueba::foto(carpeta_), antes);
  EXPECT_TRUE(fs::exists(tmp_ / "Escritorio/Marl & Flint.desktop"));
}

TEST_F(Instala, AccesoQueNoSePuedeCrear) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 2}, tmp_ / "v1"));
  guardar("XDG_DESKTOP_DIR", (tmp_ / "no-existe").string());
  Grabador g;
  auto r = instalar(g);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  ASSERT_EQ(g.avisos.size(), 1u);
  EXPECT_TRUE(g.avisos[0].starts_with("no se pudo crear el acceso directo (")) << g.avisos[0];
  EXPECT_TRUE(g.avisos[0].ends_with(")"));
  EXPECT_EQ(prueba::leer(carpeta_ / "idioma.json"), idioma_json("es"));
}

// A second install while one runs is refused at once, with its own text; the first goes on untouched
// and, once it ends, the next one runs.
TEST_F(Instala, UnaALaVez) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 6}, tmp_ / "v1"));
  // Holds the first install at its first report until the second call has been answered.
  struct Retenedor : Grabador {
    std::promise<void> empezo, sigue;
    std::shared_future<void> seguir = sigue.get_future().share();
    std::once_flag una;
    void avance(const Progreso& p) override {
      std::call_once(una, [&] {
        empezo.set_value();
        EXPECT_EQ(seguir.wait_for(prueba::PLAZO), std::future_status::ready) << "the test did not let it go on";
      });
      Grabador::avance(p);
    }
  };
  Retenedor primero;
  auto empezo = primero.empezo.get_future();
  auto primera = std::async(std::launch::async, [&] { return instalar(primero, "tr"); });
  ASSERT_EQ(empezo.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  const std::size_t peticiones = depot_.peticiones().size();
  Grabador segundo;
  auto r = instalar(segundo, "en");
  // Counted before the first goes on: its own requests would follow at once.
  const std::size_t tras_rechazo = depot_.peticiones().size();
  primero.sigue.set_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ya hay una instalación en curso; espera a que termine");
  EXPECT_TRUE(segundo.avances.empty() && segundo.avisos.empty());
  EXPECT_EQ(tras_rechazo, peticiones) << "the refused call asked the depot";

  r = primera.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_TRUE(primero.avisos.empty());
  EXPECT_EQ(primero.avances.back().fase, Fase::done);
  EXPECT_EQ(prueba::leer(carpeta_ / "idioma.json"), idioma_json("tr"));
  EXPECT_EQ(prueba::leer(carpeta_ / "hub.exe"), prueba::leer(tmp_ / "v1/hub.exe"));

  // The first has ended: the next call runs (nothing left to fetch).
  Grabador tercero;
  r = instalar(tercero, "en");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(prueba::leer(carpeta_ / "idioma.json"), idioma_json("en"));
}

TEST_F(Instala, RechazosSinEscribirNada) {
  // No origin: its plain message, no event.
  guardar("MF_DEPOT_BASE", "");
  guardar("MF_TIGRIS_BASE", std::nullopt);
  Grabador g;
  auto r = instalar(g);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no hay origen de descarga configurado")) << r.error();
  EXPECT_TRUE(g.avisos.empty() && g.avances.empty());

  // A depot that does not answer: the query's whole chain, nothing written into the folder.
  int puerto = 0;
  {
    prueba::DepotFalso efimero;
    puerto = efimero.puerto();
  }
  guardar("MF_DEPOT_BASE", "http://127.0.0.1:" + std::to_string(puerto) + "/depot");
  r = instalar(g);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("descargar el manifest del repo: blocks/index.mf: agotados 5 intentos: "))
      << r.error();
  EXPECT_TRUE(g.avisos.empty() && g.avances.empty());
  EXPECT_FALSE(fs::exists(carpeta_));
}

// A relative folder would land in the working folder, with a shortcut that cannot start; a name with
// a control character is not the one a text field shows. Both are refused before anything is fetched
// or written, as the status query refuses them.
TEST_F(Instala, CarpetaRechazada) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const std::pair<fs::path, std::string> casos[] = {
      {"relative dir", R"(ruta relativa no permitida como carpeta de instalación: "relative dir")"},
      {tmp_ / "nl\ndir",
       "caracteres de control no permitidos en la carpeta de instalación: \"" + tmp_.ruta().string() + R"(/nl\ndir")"},
  };
  for (const auto& [carpeta, error] : casos) {
    SCOPED_TRACE(carpeta);
    carpeta_ = carpeta;
    Grabador g;
    auto r = instalar(g);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
    EXPECT_TRUE(g.avisos.empty() && g.avances.empty());
    EXPECT_TRUE(depot_.peticiones().empty());
    EXPECT_FALSE(fs::exists(carpeta));
    EXPECT_TRUE(fs::is_empty(tmp_ / "Escritorio"));
  }
}

}  // namespace
}  // namespace mf::app
