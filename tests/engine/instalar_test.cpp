// The install flow over the fake depot and real folders: what it fetches, what it reports and what
// each failure leaves on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <variant>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "instalacion_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/binarios.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::DepotFalso;
using prueba::leer;
using namespace std::chrono_literals;

// Every report and warning, in order.
class Registro : public Notificador {
 public:
  using Evento = std::variant<Progreso, std::string>;
  void avance(const Progreso& p) override {
    std::lock_guard l(m_);
    eventos_.emplace_back(p);
  }
  void aviso(const std::string& t) override {
    std::lock_guard l(m_);
    eventos_.emplace_back(t);
  }
  std::vector<Evento> eventos() const {
    std::lock_guard l(m_);
    return eventos_;
  }
  std::vector<std::string> avisos() const {
    std::vector<std::string> r;
    for (const auto& e : eventos())
      if (auto* t = std::get_if<std::string>(&e)) r.push_back(*t);
    return r;
  }
  std::vector<Progreso> avances(std::optional<Fase> fase = {}) const {
    std::vector<Progreso> r;
    for (const auto& e : eventos())
      if (auto* p = std::get_if<Progreso>(&e); p && (!fase || p->fase == *fase)) r.push_back(*p);
    return r;
  }

 private:
  mutable std::mutex m_;
  std::vector<Evento> eventos_;
};

class Instalar : public prueba::InstalacionDePrueba {
 protected:
  Plan plan() {
    auto p = instalador().consultar(false);
    EXPECT_TRUE(p) << p.error().completo();
    return p ? std::move(*p) : Plan{};
  }

  // The folder holds exactly what the published release in `publicado` names.
  void comprobar_instalado(const fs::path& publicado, std::uint64_t version) {
    const auto m = load_manifest(publicado / "blocks");
    ASSERT_TRUE(m);
    std::set<std::string> esperados{"index.mf"};
    for (const auto& b : m->blocks) {
      const auto ruta = carpeta_bloques(carpeta_) / nombre_bloque(b.seq);
      EXPECT_EQ(crypt::hash_hex(leer(ruta)), b.hash) << ruta;
      esperados.insert(nombre_bloque(b.seq));
    }
    std::set<std::string> hay;
    for (const auto& e : fs::directory_iterator(carpeta_bloques(carpeta_))) hay.insert(e.path().filename().string());
    EXPECT_EQ(hay, esperados);
    EXPECT_EQ(leer(carpeta_bloques(carpeta_) / "index.mf"), leer(publicado / "blocks/index.mf"));
    for (const auto& s : publicar::archivos_sueltos(version))
      EXPECT_EQ(leer(carpeta_ / s.nombre), s.contenido) << s.nombre;
    EXPECT_NE(fs::status(carpeta_ / "hub.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
  }

  // The marker a complete run of `version` leaves: every loose file with the depot's fingerprint.
  std::string marcador_completo(std::uint64_t version) {
    Marcador m{version, {}};
    for (const auto& s : publicar::archivos_sueltos(version))
      m.anotar(s.nombre, {s.contenido.size(), "e-" + std::to_string(s.contenido.size())});
    return serializar_marcador(m);
  }

  // The depot answers these objects slowly (same content).
  void lentos(const fs::path& publicado, const std::vector<std::string>& keys, std::chrono::milliseconds pausa) {
    for (const auto& k : keys) depot_.guion(k, {{.cuerpo = leer(publicado / k), .pausa = pausa}});
  }

  // The game holds this file open: moving over it fails.
  void en_uso(const std::string& nombre) {
    costuras().renombrar = [this, nombre](const fs::path& de, const fs::path& a) {
      if (a == carpeta_ / nombre) return EBUSY;
      return ::rename(de.c_str(), a.c_str()) == 0 ? 0 : errno;
    };
  }

  std::vector<std::string> gets_desde(std::size_t desde) {
    std::vector<std::string> r;
    const auto p = depot_.peticiones();
    for (std::size_t i = desde; i < p.size(); ++i)
      if (p[i].metodo == "GET" && p[i].consulta.empty()) r.push_back(p[i].ruta.substr(std::string("/depot/").size()));
    std::sort(r.begin(), r.end());
    return r;
  }

  std::shared_ptr<Registro> registro_ = std::make_shared<Registro>();
};

// The system refuses the ticker's thread: the run goes on without block reports, as a ticker that
// failed is ignored, and ends as any other.
TEST_F(Instalar, HiloDelMedidorNegado) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const Plan p = plan();
  ASSERT_FALSE(p.bloques.empty());
  costuras().hilo_medidor = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto r = instalador().instalar(p, registro_);
  ASSERT_TRUE(r) << r.error().completo();
  comprobar_instalado(tmp_ / "v1", 1);
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(1));
  EXPECT_TRUE(registro_->avances(Fase::blocks).empty());
  EXPECT_EQ(registro_->avances(Fase::binaries).size(), p.binarios.size());
  const auto total = p.total_a_bajar();
  EXPECT_EQ(registro_->avances().back(), (Progreso{"", total, total, 0, Fase::done}));
  EXPECT_TRUE(registro_->avisos().empty());
}

TEST_F(Instalar, CarpetaNuevaYLuegoAlDia) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  // Two slow blocks keep the block phase long enough for the ticker to report.
  lentos(tmp_ / "v1", {"blocks/00000002.mfb", "blocks/00000020.mfb"}, 400ms);
  const Plan p = plan();
  auto r = instalador().instalar(p, registro_);
  ASSERT_TRUE(r) << r.error().completo();
  comprobar_instalado(tmp_ / "v1", 1);
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(1));

  // Reports: one per binary in plan order before anything else, then the ticker's, "done" last.
  const auto eventos = registro_->eventos();
  const auto total = p.total_a_bajar();
  ASSERT_EQ(eventos.size() > p.binarios.size(), true);
  std::uint64_t antes = 0;
  for (std::size_t i = 0; i < p.binarios.size(); ++i) {
    const auto& a = std::get<Progreso>(eventos[i]);
    EXPECT_EQ(a.fase, Fase::binaries);
    EXPECT_EQ(a.archivo, p.binarios[i].nombre);
    EXPECT_EQ(a.bajado, antes);
    EXPECT_EQ(a.total, total);
    antes += p.binarios[i].tam;
  }
  const auto tics = registro_->avances(Fase::blocks);
  EXPECT_GE(tics.size(), 1u);
  EXPECT_EQ(tics.size() + p.binarios.size() + 1, eventos.size());
  for (const auto& t : tics) {
    EXPECT_EQ(t.total, total);
    EXPECT_GE(t.bajado, antes);
  }
  EXPECT_EQ(std::get<Progreso>(eventos.back()), (Progreso{"", total, total, 0, Fase::done}));
  EXPECT_TRUE(registro_->avisos().empty());

  // The next query finds nothing to fetch.
  const Plan otro = plan();
  EXPECT_EQ(otro.instalada, 1u);
  EXPECT_TRUE(otro.bloques.empty());
  EXPECT_TRUE(otro.binarios.empty());
}

TEST_F(Instalar, ActualizacionSoloLoCambiado) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  ASSERT_TRUE(instalador().instalar(plan(), registro_));
  // A leftover part file of an interrupted run goes with the cleanup.
  std::ofstream(carpeta_bloques(carpeta_) / "00000005.part") << "resto";
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2}, tmp_ / "v2"));

  const Plan p = plan();
  const auto desde = depot_.peticiones().size();
  auto r = instalador().instalar(p, std::make_shared<Registro>());
  ASSERT_TRUE(r) << r.error().completo();
  comprobar_instalado(tmp_ / "v2", 2);
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(2));

  // Only the changed blocks and the one changed loose file were fetched; no manifest again.
  const auto v1 = load_manifest(tmp_ / "v1/blocks");
  std::vector<std::string> esperados{"clientcfg.dat"};
  for (const auto& b : p.manifest.blocks) {
    bool igual = false;
    for (const auto& a : v1->blocks) igual = igual || (a.seq == b.seq && a.hash == b.hash);
    if (!igual) esperados.push_back("blocks/" + nombre_bloque(b.seq));
  }
  std::sort(esperados.begin(), esperados.end());
  EXPECT_GT(esperados.size(), 2u);
  EXPECT_EQ(gets_desde(desde), esperados);
  EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta_) / "00000001.mfb"));  // dropped by v2
}

// Completing a record that a run left unfinished (nothing to fetch, the marker's version older)
// writes the version and nothing else: the fingerprint of a file that no run fetched stays as read.
// Taking the depot's current one instead would hide a later change of that file.
TEST_F(Instalar, SoloSeAnotaLoQueSeBaja) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  ASSERT_TRUE(instalador().instalar(plan(), registro_));
  const std::string cfg = leer(tmp_ / "v1/clientcfg.dat");
  Marcador anterior = *leer_marcador(carpeta_);
  anterior.version = 0;
  ASSERT_TRUE(escribir_marcador(anterior, carpeta_));
  depot_.poner("clientcfg.dat", cfg, "");  // the depot stops sending its ETag
  Plan p = plan();
  ASSERT_TRUE(p.bloques.empty());
  ASSERT_TRUE(p.binarios.empty());
  ASSERT_TRUE(p.hay_que_instalar());
  ASSERT_TRUE(instalador().instalar(p, registro_));
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(1));

  // Then it serves other content of the same size under a new ETag: the file is fetched.
  std::string otro = cfg;
  otro.front() = otro.front() == 'x' ? 'y' : 'x';
  depot_.poner("clientcfg.dat", otro, "nuevo");
  p = plan();
  ASSERT_EQ(p.binarios.size(), 1u);
  EXPECT_EQ(p.binarios[0].nombre, "clientcfg.dat");
  ASSERT_TRUE(instalador().instalar(p, registro_));
  EXPECT_EQ(leer(carpeta_ / "clientcfg.dat"), otro);
  EXPECT_EQ(leer_marcador(carpeta_)->huella_de("clientcfg.dat")->etag, "nuevo");
  EXPECT_FALSE(plan().hay_que_instalar());
}

TEST_F(Instalar, BinariosQueFallanYMarcador) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  ASSERT_TRUE(instalador().instalar(plan(), registro_));
  // The update changes clientcfg.dat and hub.exe; neither arrives: the game holds one open, the
  // other never matches its pin.
  depot_.poner("clientcfg.dat", "nuevo contenido");
  depot_.poner("hub.exe", "#!/bin/sh\necho otro\n");
  en_uso("clientcfg.dat");
  const Plan p = plan();
  ASSERT_EQ(p.binarios.size(), 2u);
  ASSERT_TRUE(p.bloques.empty());

  auto registro = std::make_shared<Registro>();
  auto r = instalador().instalar(p, registro);
  ASSERT_FALSE(r);
  const std::string cfg =
      "clientcfg.dat: clientcfg.dat: agotados 5 intentos: clientcfg.dat: en uso por otro proceso (¿hay una sesión "
      "de juego abierta? cerrala e intentá de nuevo)";
  const std::string hub =
      fmt::format("hub.exe: hub.exe: agotados 5 intentos: hub.exe: BLAKE3 {} no coincide con el pin {}",
                  crypt::hash_hex(std::string_view("#!/bin/sh\necho otro\n")), *hash_esperado("hub.exe"));
  const auto& primero = p.binarios[0].nombre == "clientcfg.dat" ? cfg : hub;
  const auto& segundo = p.binarios[0].nombre == "clientcfg.dat" ? hub : cfg;
  EXPECT_EQ(r.error().completo(), "no se pudieron actualizar 2 binario(s) — " + primero + " · " + segundo);
  EXPECT_EQ(r.error().mensajes().size(), 1u);  // a plain message, no cause
  EXPECT_EQ(registro->avisos(),
            (std::vector<std::string>{"no se pudo actualizar " + primero, "no se pudo actualizar " + segundo}));

  // The old files stay; the marker keeps their old fingerprints; "done" went out with the total.
  comprobar_instalado(tmp_ / "v1", 1);
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(1));
  const auto total = p.total_a_bajar();
  EXPECT_EQ(std::get<Progreso>(registro->eventos().back()), (Progreso{"", total, total, 0, Fase::done}));
}

TEST_F(Instalar, HubNoPublicadoGanaABinariosFallidos) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  depot_.guion("hub.exe", {{.estado = 404}});
  en_uso("corevid.dll");
  const Plan p = plan();
  ASSERT_TRUE(p.falta_hub());
  auto r = instalador().instalar(p, registro_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "el servidor de descargas no esta publicando 1 fichero(s) que hacen falta para" +
                                      std::string(18, ' ') +
                                      "jugar: hub.exe. No se arregla reintentando — hay que publicarlos.");
  EXPECT_EQ(registro_->avisos().size(), 1u);  // corevid.dll's
  EXPECT_EQ(registro_->avances().back().fase, Fase::done);
  EXPECT_TRUE(fs::exists(ruta_marcador(carpeta_)));
  EXPECT_TRUE(fs::exists(carpeta_bloques(carpeta_) / "index.mf"));
}

TEST_F(Instalar, BloqueQueFallaNoDejaCopiaNiMarcador) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  // Block 3 fails slowly, block 9 at once: the run reports block 9.
  depot_.guion("blocks/00000003.mfb", {{.estado = 503, .pausa = 50ms}});
  depot_.guion("blocks/00000009.mfb", {{.estado = 404}});
  const Plan p = plan();
  auto r = instalador().instalar(p, registro_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            "bloque 9: blocks/00000009.mfb: agotados 5 intentos: blocks/00000009.mfb: HTTP 404 Not Found");
  // Binaries and the good blocks stay; no installed copy, no marker, no "done".
  for (const auto& s : publicar::archivos_sueltos(1)) EXPECT_EQ(leer(carpeta_ / s.nombre), s.contenido);
  EXPECT_TRUE(fs::exists(carpeta_bloques(carpeta_) / "00000001.mfb"));
  EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta_) / "00000003.mfb"));
  EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta_) / "index.mf"));
  EXPECT_FALSE(fs::exists(ruta_marcador(carpeta_)));
  for (const auto& a : registro_->avances()) EXPECT_NE(a.fase, Fase::done);
}

TEST_F(Instalar, CarpetaImposible) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const Plan p = plan();
  std::ofstream(carpeta_) << "un archivo, no una carpeta";
  const auto desde = depot_.peticiones().size();
  auto r = instalador().instalar(p, registro_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "crear la carpeta de instalación: " + Fallo::del_sistema(ENOTDIR).completo());
  EXPECT_EQ(depot_.peticiones().size(), desde);
  EXPECT_TRUE(registro_->eventos().empty());
}

// Links planted at the names the run creates and then renames are never followed: the files they
// point to stay as they were, and the marker and the installed copy end up regular files. A block
// folder the user moved elsewhere and linked back keeps working.
TEST_F(Instalar, EnlacesPlantadosNoSeSiguen) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  fs::create_directories(tmp_ / "otro-disco/bloques");
  fs::create_directories(carpeta_);
  fs::create_directory_symlink(tmp_ / "otro-disco/bloques", carpeta_bloques(carpeta_));
  const std::vector<std::pair<fs::path, std::string>> enlaces{
      {carpeta_ / ".mf_install.json.part", "ajeno-marcador-part"},
      {ruta_marcador(carpeta_), "ajeno-marcador"},
      {carpeta_bloques(carpeta_) / "index.part", "ajeno-copia-part"},
      {carpeta_bloques(carpeta_) / "index.mf", "ajeno-copia"},
      {carpeta_ / "hub.part", "ajeno-hub-part"},
  };
  for (const auto& [enlace, ajeno] : enlaces) {
    std::ofstream(tmp_ / ajeno) << ajeno;
    fs::create_symlink(tmp_ / ajeno, enlace);
  }
  auto r = instalador().instalar(plan(), registro_);
  ASSERT_TRUE(r) << r.error().completo();
  for (const auto& [enlace, ajeno] : enlaces) EXPECT_EQ(leer(tmp_ / ajeno), ajeno) << enlace;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ruta_marcador(carpeta_))));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(carpeta_bloques(carpeta_) / "index.mf")));
  EXPECT_TRUE(fs::is_symlink(carpeta_bloques(carpeta_)));
  comprobar_instalado(tmp_ / "v1", 1);
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(1));
  EXPECT_FALSE(fs::exists(fs::symlink_status(carpeta_ / ".mf_install.json.part")));
  const Plan otro = plan();
  EXPECT_EQ(otro.instalada, 1u);
  EXPECT_TRUE(otro.bloques.empty());
}

TEST_F(Instalar, CopiaInstaladaEsLaDelPlan) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const Plan p = plan();
  // The depot publishes another manifest while the run is in progress.
  depot_.poner("blocks/index.mf", leer(tmp_ / "v1/blocks/index.mf") + " ");
  const auto desde = depot_.peticiones().size();
  ASSERT_TRUE(instalador().instalar(p, registro_));
  EXPECT_EQ(leer(carpeta_bloques(carpeta_) / "index.mf"), p.copia_manifest.leer().value());
  for (const auto& g : gets_desde(desde)) EXPECT_NE(g, "blocks/index.mf");
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(1));
}

TEST_F(Instalar, CopiaInstaladaEsLaDelPlanAunqueOtraConsultaCambieLaDeStaging) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const std::string v1 = leer(tmp_ / "v1/blocks/index.mf");
  const Plan p = plan();
  // Another query (a "consulta" during this "instala") stores the depot's newer manifest as the
  // staging copy before the run stores its installed copy.
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2}, tmp_ / "v2"));
  const std::string v2 = leer(tmp_ / "v2/blocks/index.mf");
  ASSERT_NE(v1, v2);
  ASSERT_EQ(plan().version, 2u);
  ASSERT_EQ(leer(carpeta_staging() / "index.mf"), v2);
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1-otra-vez"));  // v1's blocks are served again
  const Plan copia = p;                                                // copies of a plan share its bytes
  const auto desde = depot_.peticiones().size();
  ASSERT_TRUE(instalador().instalar(copia, registro_));
  for (const auto& g : gets_desde(desde)) EXPECT_NE(g, "blocks/index.mf");
  EXPECT_EQ(leer(carpeta_bloques(carpeta_) / "index.mf"), v1);
  EXPECT_EQ(p.copia_manifest.tam(), v1.size());
}

TEST_F(Instalar, MarcadorImposibleTrasLaCopia) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const Plan p = plan();
  fs::create_directories(ruta_marcador(carpeta_) / "x");  // a folder where the marker goes
  auto r = instalador().instalar(p, registro_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().completo().starts_with("escribir " + ruta_marcador(carpeta_).string() + ": "))
      << r.error().completo();
  EXPECT_TRUE(fs::exists(carpeta_bloques(carpeta_) / "index.mf"));
  for (const auto& a : registro_->avances()) EXPECT_NE(a.fase, Fase::done);
}

// A depot whose HEAD reports one size for a loose file and whose GET sends another: the file is
// not replaced and the marker keeps its old fingerprint (else it would record a size the file on
// disk does not have, and every later run would fetch it again); once the depot agrees with
// itself, the next run brings the file.
TEST_F(Instalar, BinarioConOtroTamanoQueSuHead) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  ASSERT_TRUE(instalador().instalar(plan(), registro_));
  depot_.guion("clientcfg.dat", {{.cuerpo = "diez bytes"}, {.cuerpo = "ahora son veinte b."}});
  const Plan p = plan();
  ASSERT_EQ(p.binarios.size(), 1u);
  auto r = instalador().instalar(p, registro_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().completo().find("clientcfg.dat: el repo envía 19 bytes en lugar de los 10 esperados"),
            std::string::npos)
      << r.error().completo();
  comprobar_instalado(tmp_ / "v1", 1);
  EXPECT_EQ(leer(ruta_marcador(carpeta_)), marcador_completo(1));

  depot_.poner("clientcfg.dat", "ahora son veinte b.");
  ASSERT_TRUE(instalador().instalar(plan(), registro_));
  EXPECT_EQ(leer(carpeta_ / "clientcfg.dat"), "ahora son veinte b.");
  EXPECT_TRUE(instalador().consultar(false)->binarios.empty());
}

// A run whose block list MF_MAX_BLOCKS cut short leaves the rest for a later run: nothing it
// records claims the blocks it left out, and the next run without the cap completes the update.
// A cap that cuts nothing changes nothing.
TEST_F(Instalar, TopeDeBloquesDejaElRestoParaLaSiguiente) {
  struct Caso {
    const char* tope;
    std::size_t restantes;  // blocks the next run fetches: exactly those the cap left
  } casos[] = {{"5", 31}, {"0", 36}, {"36", 0}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tope);
    fs::remove_all(carpeta_);
    ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 140}, tmp_ / "v1"));
    ASSERT_TRUE(instalador().instalar(plan(), registro_));
    // Version 2 changes 36 blocks of the same size and no loose file.
    ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2, .tam_bloque = 4096, .bloques = 140}, tmp_ / "v2"));
    for (const auto& s : publicar::archivos_sueltos(1)) depot_.poner(s.nombre, s.contenido);
    ASSERT_EQ(plan().bloques.size(), 36u);
    {
      prueba::VariableTemporal max("MF_MAX_BLOCKS", c.tope);
      const Plan p = plan();
      if (p.hay_que_instalar()) {
        ASSERT_TRUE(instalador().instalar(p, registro_));
      }
    }
    Plan p = plan();
    EXPECT_EQ(p.bloques.size(), c.restantes);
    if (c.restantes != 0) {
      ASSERT_TRUE(instalador().instalar(p, registro_));
      p = plan();
      EXPECT_TRUE(p.bloques.empty());
    }
    EXPECT_FALSE(p.hay_que_instalar());
    EXPECT_EQ(p.instalada, 2u);
    comprobar_instalado(tmp_ / "v2", 1);
  }
}

// Something planted where the run writes (a file for a folder, a folder for a file) fails it with a
// text that names the step and the path, not the system's error alone.
TEST_F(Instalar, ObstaculosNombranLaRuta) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.tam_bloque = 4096, .bloques = 8}, tmp_ / "v1"));
  const auto ruta = [this](const char* r) { return (carpeta_ / r).string(); };
  struct Caso {
    const char* obstaculo;
    bool carpeta;          // a folder planted there, else a file
    std::string comienzo;  // how the run's failure begins
  } casos[] = {
      {"blocks", false,
       "crear la carpeta de instalación: crear la carpeta " + ruta("blocks") + ": " +
           Fallo::del_sistema(ENOTDIR).completo()},
      {"blocks/index.mf", true, "guardar la copia instalada del manifest en " + ruta("blocks/index.mf") + ": "},
      {".mf_install.json", true, "escribir " + ruta(".mf_install.json") + ": "},
      {"blocks/00000003.mfb", true, "bloque 3: blocks/00000003.mfb: "},
      {"clientcfg.dat", true, "no se pudieron actualizar 1 binario(s) — clientcfg.dat: "},
      {"setting", false, "no se pudieron actualizar 4 binario(s) — setting/"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.obstaculo);
    fs::remove_all(carpeta_);
    fs::create_directories((carpeta_ / c.obstaculo).parent_path());
    if (c.carpeta) {
      fs::create_directories(carpeta_ / c.obstaculo / "dentro");
    } else {
      std::ofstream(carpeta_ / c.obstaculo) << "en el camino";
    }
    auto r = instalador().instalar(plan(), registro_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with(c.comienzo)) << r.error().completo();
  }
}

}  // namespace
}  // namespace mf
