// The status query over the fake depot and real folders: the plan, the staged manifest and its
// failures.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "instalacion_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/binarios.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "otro_usuario.hpp"
#include "plazos.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::DepotFalso;

class Consulta : public prueba::InstalacionDePrueba {
 protected:
  using InstalacionDePrueba::instalador;
  Instalador instalador(const fs::path& carpeta, const DepotFalso& depot) {
    return Instalador(carpeta, *Origen::con_base(depot.base()));
  }

  // What a finished install of the published folder leaves: the same files, and the marker with the
  // fingerprints the depot reports.
  void instalar_a_mano(const fs::path& publicado, const fs::path& carpeta, std::uint64_t version) {
    fs::copy(publicado, carpeta, fs::copy_options::recursive);
    Marcador m{version, {}};
    for (const auto& s : publicar::archivos_sueltos(version)) {
      m.anotar(s.nombre, {s.contenido.size(), "e-" + std::to_string(s.contenido.size())});
    }
    ASSERT_TRUE(escribir_marcador(m, carpeta));
  }
};

TEST_F(Consulta, CarpetaNueva) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const fs::path carpeta = tmp_ / "juego";
  auto plan = instalador(carpeta, depot_).consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(plan->instalada, std::nullopt);
  EXPECT_EQ(plan->version, 1u);
  EXPECT_EQ(plan->bloques, plan->manifest.blocks);
  // The depot's file entries are read for their path check only; the plan keeps none.
  EXPECT_FALSE(load_manifest(tmp_ / "v1/blocks")->files.empty());
  EXPECT_TRUE(plan->manifest.files.empty());
  ASSERT_EQ(plan->binarios.size(), 13u);
  EXPECT_TRUE(plan->no_publicados.empty());
  std::uint64_t total = 0;
  for (const auto& b : plan->manifest.blocks) total += b.size;
  for (const auto& s : publicar::archivos_sueltos(1)) total += s.contenido.size();
  EXPECT_EQ(plan->total_a_bajar(), total);
  for (const auto& b : plan->binarios) EXPECT_EQ(b.pin, hash_esperado(b.nombre)) << b.nombre;
  const auto* hub = &plan->binarios[0];
  for (const auto& b : plan->binarios)
    if (b.nombre == "hub.exe") hub = &b;
  EXPECT_EQ(hub->etag, "e-" + std::to_string(hub->tam));

  // Nothing is created in the folder; the staging copy holds the depot's bytes, in a private folder.
  EXPECT_FALSE(fs::exists(carpeta));
  EXPECT_EQ(prueba::leer(carpeta_staging() / "index.mf"), prueba::leer(tmp_ / "v1/blocks/index.mf"));
  EXPECT_EQ(plan->copia_manifest.leer().value(), prueba::leer(tmp_ / "v1/blocks/index.mf"));
  struct stat st {};
  ASSERT_EQ(::stat(carpeta_staging().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Consulta, AlDiaYActualizacion) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const fs::path carpeta = tmp_ / "juego";
  instalar_a_mano(tmp_ / "v1", carpeta, 1);
  auto plan = instalador(carpeta, depot_).consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(plan->instalada, 1u);
  EXPECT_TRUE(plan->bloques.empty());
  EXPECT_TRUE(plan->binarios.empty());
  EXPECT_EQ(plan->total_a_bajar(), 0u);

  // The update changes some blocks and one loose file.
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2}, tmp_ / "v2"));
  plan = instalador(carpeta, depot_).consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(plan->version, 2u);
  ASSERT_EQ(plan->binarios.size(), 1u);
  EXPECT_EQ(plan->binarios[0].nombre, "clientcfg.dat");
  const auto v1 = load_manifest(tmp_ / "v1/blocks");
  ASSERT_TRUE(v1);
  std::vector<BlockRef> cambiados;
  for (const auto& b : plan->manifest.blocks) {
    bool igual = false;
    for (const auto& a : v1->blocks) igual = igual || (a.seq == b.seq && a.hash == b.hash);
    if (!igual) cambiados.push_back(b);
  }
  EXPECT_FALSE(cambiados.empty());
  EXPECT_EQ(plan->bloques, cambiados);
}

// With nothing to fetch, a record older than the plan (no marker, or a marker of an earlier version)
// still needs an install, which completes it: the marker then holds what a fresh install records.
// A marker at the depot's version or later is up to date, whatever fingerprints it holds for files
// not fetched and whatever bytes the installed copy has.
TEST_F(Consulta, RegistroQueNoEsElDelPlan) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {.bloques = 4}, tmp_ / "v1"));
  ASSERT_TRUE(prueba::publicar_en(depot_, {.bloques = 4, .plano = true}, tmp_ / "plano"));
  const auto v1 = prueba::leer(tmp_ / "v1/blocks/index.mf");
  depot_.poner("blocks/index.mf", v1);
  Marcador limpio{1, {}};
  for (const auto& s : publicar::archivos_sueltos(1))
    limpio.anotar(s.nombre, {s.contenido.size(), "e-" + std::to_string(s.contenido.size())});
  auto copia_plana = [&](const fs::path& c) {
    fs::copy_file(tmp_ / "plano/blocks/index.mf", carpeta_bloques(c) / "index.mf",
                  fs::copy_options::overwrite_existing);
  };

  struct Caso {
    const char* nombre;
    std::function<void(const fs::path&)> estropear;
    bool hay_que_instalar;
  };
  const Caso casos[] = {
      {"al día", [](const fs::path&) {}, false},
      {"sin marcador", [](const fs::path& c) { fs::remove(ruta_marcador(c)); }, true},
      {"marcador de una versión anterior",
       [&](const fs::path& c) {
         Marcador m = limpio;
         m.version = 0;
         ASSERT_TRUE(escribir_marcador(m, c));
       },
       true},
      {"huella sin etag",
       [&](const fs::path& c) {
         Marcador m = limpio;
         m.anotar("clientcfg.dat", {m.huella_de("clientcfg.dat")->tam, ""});
         ASSERT_TRUE(escribir_marcador(m, c));
       },
       false},
      {"copia instalada distinta (sin cifrar)", copia_plana, false},
      {"marcador de una versión posterior y copia distinta",
       [&](const fs::path& c) {
         Marcador m = limpio;
         m.version = 2;
         ASSERT_TRUE(escribir_marcador(m, c));
         copia_plana(c);
       },
       false},
      {"copia instalada ausente: todo se baja", [](const fs::path& c) { fs::remove(carpeta_bloques(c) / "index.mf"); },
       true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const fs::path carpeta = tmp_ / caso.nombre;
    instalar_a_mano(tmp_ / "v1", carpeta, 1);
    caso.estropear(carpeta);
    auto plan = instalador(carpeta, depot_).consultar(false);
    ASSERT_TRUE(plan) << plan.error().completo();
    EXPECT_EQ(plan->hay_que_instalar(), caso.hay_que_instalar);
    if (!plan->bloques.empty() || !plan->binarios.empty()) {
      EXPECT_FALSE(plan->registro_pendiente);
    }
    if (!caso.hay_que_instalar) continue;
    ASSERT_TRUE(instalador(carpeta, depot_).instalar(*plan, nullptr));
    EXPECT_EQ(leer_marcador(carpeta), std::optional(limpio));
    EXPECT_EQ(prueba::leer(carpeta_bloques(carpeta) / "index.mf"), v1);
    plan = instalador(carpeta, depot_).consultar(false);
    ASSERT_TRUE(plan) << plan.error().completo();
    EXPECT_FALSE(plan->hay_que_instalar());
  }
}

TEST_F(Consulta, DepotSinHub) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  depot_.guion("hub.exe", {{.estado = 404}});
  auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(plan->no_publicados, (std::vector<std::string>{"hub.exe"}));
  EXPECT_TRUE(plan->falta_hub());
  EXPECT_EQ(plan->imprescindibles_no_publicados(), (std::vector<std::string>{"hub.exe"}));
  for (const auto& b : plan->binarios) EXPECT_NE(b.nombre, "hub.exe");
}

TEST_F(Consulta, ManifestAusenteNoListaNada) {
  auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(
      plan.error().completo(),
      "descargar el manifest del repo: blocks/index.mf: agotados 5 intentos: blocks/index.mf: HTTP 404 Not Found");
  EXPECT_EQ(depot_.listados(), 0u);
  EXPECT_EQ(depot_.cuantas("blocks/index.mf"), 5u);
  EXPECT_EQ(depot_.peticiones().size(), 5u);
  EXPECT_EQ(costuras_.lineas.size(), 4u);
}

TEST_F(Consulta, ManifestInseguro) {
  depot_.poner(
      "blocks/index.mf",
      R"({"version":1,"block_size":0,"total_size":0,"files":[{"path":"../x","offset":0,"size":0,"hash":""}],"blocks":[]})");
  auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().completo(), "parsear el manifest del repo: manifest inseguro en " +
                                         carpeta_staging().string() +
                                         ": componente '..' no permitido en el manifest: \"../x\"");
  EXPECT_EQ(depot_.listados(), 0u);
}

// What another user (or a run under sudo) left at the staging place is never written into and
// never blocks the query: its copy goes into a folder of its own, gone once the copy is open.
TEST_F(Consulta, StagingAjenoNoSeUsaNiBloquea) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para dar la carpeta a otro usuario";
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const std::string publicado = prueba::leer(tmp_ / "v1/blocks/index.mf");
  enum class Ajeno { enlace, de_otro, de_otro_abierta };
  for (const Ajeno caso : {Ajeno::enlace, Ajeno::de_otro, Ajeno::de_otro_abierta}) {
    SCOPED_TRACE(static_cast<int>(caso));
    fs::remove_all(tmp_ / "tmp");
    fs::remove_all(tmp_ / "otro");
    fs::create_directories(tmp_ / "tmp");
    fs::create_directories(tmp_ / "otro");
    std::ofstream(tmp_ / "otro/index.mf") << "ajeno";
    if (caso == Ajeno::enlace) {
      fs::create_directory_symlink(tmp_ / "otro", carpeta_staging());
    } else {
      fs::rename(tmp_ / "otro", carpeta_staging());
      for (const auto& r : {carpeta_staging(), carpeta_staging() / "index.mf"})
        ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(carpeta_staging().c_str(), caso == Ajeno::de_otro ? 0700 : 0777), 0);
    }
    const fs::path ajena = caso == Ajeno::enlace ? tmp_ / "otro" : carpeta_staging();
    for (int vuelta = 0; vuelta < 2; ++vuelta) {
      auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
      ASSERT_TRUE(plan) << plan.error().completo();
      EXPECT_EQ(plan->version, 1u);
      EXPECT_EQ(plan->copia_manifest.leer().value(), publicado);
    }
    std::vector<std::string> hay;
    for (const auto& e : fs::directory_iterator(ajena)) hay.push_back(e.path().filename().string());
    EXPECT_EQ(hay, std::vector<std::string>{"index.mf"});
    EXPECT_EQ(prueba::leer(ajena / "index.mf"), "ajeno");
    hay.clear();
    for (const auto& e : fs::directory_iterator(tmp_ / "tmp")) hay.push_back(e.path().filename().string());
    EXPECT_EQ(hay, std::vector<std::string>{"mf_install_manifest"});
  }
}

// At the program's end the staging copy goes with its folder, while a plan's copy keeps its bytes;
// a link that holds the folder's place, and what it points to, stay.
TEST_F(Consulta, LaCopiaSeQuitaAlTerminar) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_TRUE(fs::exists(carpeta_staging() / "index.mf"));
  quitar_copia_staging();
  EXPECT_FALSE(fs::exists(carpeta_staging()));
  EXPECT_EQ(plan->copia_manifest.leer().value(), prueba::leer(tmp_ / "v1/blocks/index.mf"));
  quitar_copia_staging();  // nothing there: nothing happens

  fs::create_directories(tmp_ / "otro");
  std::ofstream(tmp_ / "otro/index.mf") << "ajeno";
  fs::create_directory_symlink(tmp_ / "otro", carpeta_staging());
  quitar_copia_staging();
  EXPECT_TRUE(fs::is_symlink(carpeta_staging()));
  EXPECT_EQ(prueba::leer(tmp_ / "otro/index.mf"), "ajeno");
}

// The user's own temporary folder: TMPDIR when it is an absolute path, else a name under /tmp
// that carries the user id; never the session's runtime folder (RAM-backed, often small).
TEST_F(Consulta, CarpetaStagingDelUsuario) {
  const std::string propia = fmt::format("/tmp/mf_install_manifest-{}", ::geteuid());
  fs::create_directories(tmp_ / "runtime");
  struct Caso {
    std::optional<std::string> tmpdir, xdg;
    std::string esperada;
  };
  const std::vector<Caso> casos{
      {(tmp_ / "tmp").string(), (tmp_ / "runtime").string(), (tmp_ / "tmp/mf_install_manifest").string()},
      {(tmp_ / "no-existe").string(), std::nullopt, (tmp_ / "no-existe/mf_install_manifest").string()},
      {"", (tmp_ / "runtime").string(), propia},
      {std::nullopt, (tmp_ / "runtime").string(), propia},
      {"relativa", (tmp_ / "runtime").string(), propia},
      {std::nullopt, std::nullopt, propia},
      {"", "", propia},
  };
  for (const auto& c : casos) {
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    prueba::VariableTemporal xdg("XDG_RUNTIME_DIR", c.xdg.value_or(""));
    if (!c.xdg) ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(carpeta_staging().string(), c.esperada) << c.tmpdir.value_or("-") << " " << c.xdg.value_or("-");
  }
}

// A temporary folder that is missing, not a folder, or cannot hold the copy fails the query with
// a text that names the staging folder, once the download has succeeded; a missing one is never
// created, nor are its parents.
TEST_F(Consulta, TemporalQueNoSirve) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  std::ofstream(tmp_ / "archivo") << "x";
  struct Caso {
    fs::path tmpdir;
    std::string error;
  };
  const Caso casos[] = {
      {tmp_ / "x/a/b", "No such file or directory (os error 2)"},
      {tmp_ / "archivo", "Not a directory (os error 20)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.tmpdir.string());
    prueba::VariableTemporal tmpdir("TMPDIR", c.tmpdir.string());
    auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().completo(),
              "guardar la copia del manifest en " + (c.tmpdir / "mf_install_manifest").string() + ": " + c.error);
  }
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "archivo"));
}

// Copies that queries killed between writing and renaming left behind go with the next query;
// one still held by a running query, and a fresh one, stay.
TEST_F(Consulta, RestosDeConsultasMuertasNoSeAcumulan) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  ASSERT_TRUE(instalador(tmp_ / "juego", depot_).consultar(false));
  const fs::path staging = carpeta_staging();
  const auto viejo = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const char* n : {"index.mf.AAAAAA", "index.mf.BBBBBB", "index.mf.enUso", "otro.txt", "index.mf.x"}) {
    std::ofstream(staging / n) << "resto";
    fs::last_write_time(staging / n, viejo);
  }
  std::ofstream(staging / "index.mf.nuevo") << "resto";
  const int en_uso = ::open((staging / "index.mf.enUso").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(en_uso, 0);
  ASSERT_EQ(::flock(en_uso, LOCK_EX), 0);
  auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
  ::close(en_uso);
  ASSERT_TRUE(plan) << plan.error().completo();
  std::set<std::string> hay;
  for (const auto& e : fs::directory_iterator(staging)) hay.insert(e.path().filename().string());
  EXPECT_EQ(hay, (std::set<std::string>{"index.mf", "index.mf.enUso", "index.mf.nuevo", "index.mf.x", "otro.txt"}));
}

// Folders of their own that queries killed beside a staging place they could not use (a link
// holds it) left behind go with the next query, as the copies in the staging folder do; one still
// held by a running query, and a fresh one, stay.
TEST_F(Consulta, RestosDeCarpetasPropiasNoSeAcumulan) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  fs::create_directories(tmp_ / "otro");
  fs::create_directory_symlink(tmp_ / "otro", carpeta_staging());
  const std::string prefijo = fmt::format("mf_install_manifest-{}.", ::geteuid());
  const auto viejo = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const char* n : {"AAAAAA", "BBBBBB", "enUso1", "nuevo1"}) {
    const fs::path resto = tmp_ / "tmp" / (prefijo + n);
    fs::create_directories(resto);
    std::ofstream(resto / "index.mf.CCCCCC") << "resto";
    if (std::string_view(n) != "nuevo1") fs::last_write_time(resto, viejo);
  }
  const int en_uso = ::open((tmp_ / "tmp" / (prefijo + "enUso1")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(en_uso, 0);
  ASSERT_EQ(::flock(en_uso, LOCK_SH), 0);
  auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
  ::close(en_uso);
  ASSERT_TRUE(plan) << plan.error().completo();
  std::set<std::string> hay;
  for (const auto& e : fs::directory_iterator(tmp_ / "tmp")) hay.insert(e.path().filename().string());
  EXPECT_EQ(hay, (std::set<std::string>{"mf_install_manifest", prefijo + "enUso1", prefijo + "nuevo1"}));
  EXPECT_TRUE(fs::is_empty(tmp_ / "otro"));
}

// The manifest goes straight from the network into the staging copy. A copy that cannot be made
// fails the query with the system's text under the staging folder's name, once the download has succeeded (a failed
// download is reported first); a write that fails during the download ends it at once, without
// another attempt, and leaves the staging copy of the last query as it was.
TEST_F(Consulta, FallosDeLaCopiaDeStaging) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  ASSERT_TRUE(instalador(tmp_ / "juego", depot_).consultar(false));
  const std::string anterior = prueba::leer(carpeta_staging() / "index.mf");
  const std::string grande =
      R"({"version":1,"block_size":0,"total_size":0,"files":[],"blocks":[)" + std::string(1 << 20, ' ') + "]}";
  struct Caso {
    const char* que;
    bool tmpdir_archivo;  // TMPDIR names a file: no folder can be made in it
    prueba::Guion respuesta;
    rlim_t limite;  // on the size of a file the process writes
    std::string error;
    std::size_t peticiones;
  };
  const Caso casos[] = {
      {"carpeta imposible",
       true,
       {.cuerpo = grande},
       RLIM_INFINITY,
       "guardar la copia del manifest en " + (tmp_ / "archivo/mf_install_manifest").string() +
           ": Not a directory (os error 20)",
       1},
      {"carpeta imposible y depot sin manifest",
       true,
       {.estado = 404},
       RLIM_INFINITY,
       "descargar el manifest del repo: blocks/index.mf: agotados 5 intentos: blocks/index.mf: HTTP 404 Not Found",
       5},
      {"escritura que falla a medias",
       false,
       {.cuerpo = grande},
       64 << 10,
       "guardar la copia del manifest en " + (tmp_ / "tmp/mf_install_manifest").string() +
           ": File too large (os error 27)",
       1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.que);
    std::ofstream(tmp_ / "archivo") << "x";
    prueba::VariableTemporal tmpdir("TMPDIR", c.tmpdir_archivo ? (tmp_ / "archivo").string() : (tmp_ / "tmp").string());
    depot_.guion("blocks/index.mf", {c.respuesta});
    const std::size_t antes = depot_.cuantas("blocks/index.mf"), listados = depot_.listados();
    struct rlimit previo {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previo), 0);
    struct rlimit limite = previo;
    limite.rlim_cur = c.limite;
    const auto senal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limite), 0);
    auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
    ::setrlimit(RLIMIT_FSIZE, &previo);
    std::signal(SIGXFSZ, senal);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().completo(), c.error);
    EXPECT_EQ(depot_.cuantas("blocks/index.mf") - antes, c.peticiones);
    EXPECT_EQ(depot_.listados(), listados);
    std::set<std::string> hay;
    for (const auto& e : fs::directory_iterator(tmp_ / "tmp")) hay.insert(e.path().filename().string());
    EXPECT_EQ(hay, (std::set<std::string>{"mf_install_manifest"}));
    for (const auto& e : fs::directory_iterator(tmp_ / "tmp/mf_install_manifest"))
      EXPECT_EQ(e.path().filename(), "index.mf");
    EXPECT_EQ(prueba::leer(tmp_ / "tmp/mf_install_manifest/index.mf"), anterior);
  }
}

// Each attempt writes the copy from its start: what an attempt cut short or an error answer sent
// is not in it.
TEST_F(Consulta, CadaIntentoEscribeLaCopiaDeNuevo) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const std::string publicado = prueba::leer(tmp_ / "v1/blocks/index.mf");
  ASSERT_GT(publicado.size(), 1000u);
  depot_.guion("blocks/index.mf",
               {prueba::Guion{.cuerpo = publicado, .trozo = 100, .cortar_en = 700},
                prueba::Guion{.estado = 503, .cuerpo = std::string(5000, 'e')}, prueba::Guion{.cuerpo = publicado}});
  auto plan = instalador(tmp_ / "juego", depot_).consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(depot_.cuantas("blocks/index.mf"), 3u);
  EXPECT_EQ(prueba::leer(carpeta_staging() / "index.mf"), publicado);
  EXPECT_EQ(plan->copia_manifest.leer().value(), publicado);
}

// A folder the install could not begin in fails the query before any request, with the system's
// text (or, for a relative path or one with control characters, a text of its own); nothing is
// created anywhere.
TEST_F(Consulta, CarpetaQueNoPuedeAlojarLaInstalacion) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  std::ofstream(tmp_ / "archivo") << "x";
  fs::create_directory(tmp_ / "hay\nuna");
  const std::string largo(300, 'n');
  const std::string contexto = "crear la carpeta de instalación: ";
  const std::string controles =
      "caracteres de control no permitidos en la carpeta de instalación: \"" + tmp_.ruta().string();
  struct Caso {
    std::string carpeta;
    std::string error;
  };
  const Caso casos[] = {
      {"relative dir", R"(ruta relativa no permitida como carpeta de instalación: "relative dir")"},
      {"~/games", R"(ruta relativa no permitida como carpeta de instalación: "~/games")"},
      {(tmp_ / "archivo").string(), contexto + "Not a directory (os error 20)"},
      {(tmp_ / "archivo/juego").string(), contexto + "Not a directory (os error 20)"},
      {(tmp_ / largo).string(), contexto + "File name too long (os error 36)"},
      {(tmp_ / "falta" / largo / "juego").string(), contexto + "File name too long (os error 36)"},
      {(tmp_ / "juego").string() + std::string("\0b", 2), contexto + "Invalid argument (os error 22)"},
      // A text field drops or hides these: the folder shown would not be the one used.
      {(tmp_ / "nl\ndir").string(), controles + R"(/nl\ndir")"},
      {(tmp_ / "hay\nuna").string(), controles + R"(/hay\nuna")"},
      {(tmp_ / "cr\r/juego").string(), controles + R"(/cr\r/juego")"},
      {(tmp_ / "tab\tdir").string(), controles + R"(/tab\tdir")"},
      {(tmp_ / "esc\x1b"
               "dir")
           .string(),
       controles + R"(/esc\u{1b}dir")"},
      {(tmp_ / "del\x7f"
               "dir")
           .string(),
       controles + R"(/del\u{7f}dir")"},
      {(tmp_ / "nel\u0085dir").string(), controles + R"(/nel\u{85}dir")"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.carpeta);
    auto plan = instalador(c.carpeta, depot_).consultar(false);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().completo(), c.error);
  }
  EXPECT_TRUE(depot_.peticiones().empty());
  EXPECT_FALSE(fs::exists(tmp_ / "falta"));
  EXPECT_FALSE(fs::exists(tmp_ / "juego"));

  // What can hold it: a missing folder several levels deep (with or without a final "/"), an empty
  // one, a name as long as the file system takes, names written with joiners.
  fs::create_directory(tmp_ / "vacia");
  for (const fs::path& carpeta : {tmp_ / "a/b/juego", tmp_ / "a/b/juego/", tmp_ / "vacia", tmp_ / std::string(255, 'n'),
                                  tmp_ / "بازی\u200cها/👨\u200d👩\u200d👧"}) {
    SCOPED_TRACE(carpeta);
    auto plan = instalador(carpeta, depot_).consultar(false);
    ASSERT_TRUE(plan) << plan.error().completo();
    EXPECT_EQ(plan->version, 1u);
  }
  EXPECT_FALSE(fs::exists(tmp_ / "a"));
}

// A folder this user cannot write: read-only for an ordinary user; for root, who writes a read-only
// folder (and passes), an immutable one. Its missing subfolders fail alike.
TEST_F(Consulta, CarpetaSinPermisoDeEscritura) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const fs::path cerrada = tmp_ / "cerrada";
  fs::create_directory(cerrada);
  ASSERT_EQ(::chmod(cerrada.c_str(), 0555), 0);
  std::string error = "crear la carpeta de instalación: Permission denied (os error 13)";
  struct Inmutable {
    int fd = -1;
    ~Inmutable() {
      if (fd < 0) return;
      int banderas = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &banderas) == 0) {
        banderas &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &banderas);
      }
      ::close(fd);
    }
  } inmutable;
  if (::geteuid() == 0) {
    auto plan = instalador(cerrada, depot_).consultar(false);
    EXPECT_TRUE(plan) << "root writes a read-only folder: " << plan.error().completo();
    inmutable.fd = ::open(cerrada.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int banderas = 0;
    if (inmutable.fd < 0 || ::ioctl(inmutable.fd, FS_IOC_GETFLAGS, &banderas) != 0) GTEST_SKIP() << "sin atributos";
    banderas |= FS_IMMUTABLE_FL;
    if (::ioctl(inmutable.fd, FS_IOC_SETFLAGS, &banderas) != 0)
      GTEST_SKIP() << "no se puede marcar una carpeta inmutable aquí: " << std::strerror(errno);
    error = "crear la carpeta de instalación: Operation not permitted (os error 1)";
  }
  for (const fs::path& carpeta : {cerrada, cerrada / "juego"}) {
    SCOPED_TRACE(carpeta);
    auto plan = instalador(carpeta, depot_).consultar(false);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().completo(), error);
  }
}

// A game another user installed (root, then every write permission taken away, or read-only
// media) is up to date for an ordinary user: nothing is to be written there. Once the depot has an
// update the same folder is refused, as is a read-only folder without a marker, before any request.
TEST_F(Consulta, JuegoQueElUsuarioSoloPuedeLeer) {
  if (::geteuid() != 0) GTEST_SKIP() << "hace falta root para instalar como otro usuario";
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const fs::path carpeta = tmp_ / "juego", vacia = tmp_ / "vacia";
  instalar_a_mano(tmp_ / "v1", carpeta, 1);
  fs::create_directory(vacia);
  for (const auto& raiz : {carpeta, vacia}) {
    for (const auto& e : fs::recursive_directory_iterator(raiz))
      fs::permissions(e.path(), (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                      fs::perm_options::remove);
    fs::permissions(raiz, (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                    fs::perm_options::remove);
  }
  // The child's user reaches the folders and stages its manifest in a temporary folder of its own.
  fs::permissions(tmp_.ruta(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path temporal = tmp_ / "tmp-otro";
  fs::create_directory(temporal);
  ASSERT_EQ(::chown(temporal.c_str(), 65534, 65534), 0);
  auto consultar_como_otro = [&](const fs::path& c) {
    return prueba::como_otro_usuario([&] {
      ::setenv("TMPDIR", temporal.c_str(), 1);
      auto plan = instalador(c, depot_).consultar(false);
      if (!plan) return plan.error().completo();
      return fmt::format("instalada {} version {} hay que instalar {}", plan->instalada.value_or(0), plan->version,
                         plan->hay_que_instalar());
    });
  };
  EXPECT_EQ(consultar_como_otro(carpeta), "instalada 1 version 1 hay que instalar false");

  const std::string sin_permiso = "crear la carpeta de instalación: Permission denied (os error 13)";
  const std::size_t antes = depot_.peticiones().size();
  EXPECT_EQ(consultar_como_otro(vacia), sin_permiso);
  EXPECT_EQ(consultar_como_otro(vacia / "juego"), sin_permiso);
  EXPECT_EQ(depot_.peticiones().size(), antes);
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 2}, tmp_ / "v2"));
  EXPECT_EQ(consultar_como_otro(carpeta), sin_permiso);
}

// Lets go a reader that waits on a pipe: it gets a writer, then the end of the data.
void soltar_tuberia(const fs::path& tuberia) {
  const int fd = ::open(tuberia.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// A pipe where a file of the folder goes never holds the query: as the marker or the installed
// copy it fails the query at once, naming the file, before any request; as a block's file it is
// one to fetch, with or without the content check. A folder as the marker is no marker.
TEST_F(Consulta, UnaTuberiaEnLaCarpetaNoDetieneLaConsulta) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(prueba::publicar_en(depot_, {.bloques = 4}, tmp_ / "v1"));
  const auto v1 = load_manifest(tmp_ / "v1/blocks");
  ASSERT_TRUE(v1);
  const BlockRef primero = v1->blocks[0];
  const fs::path bloque = fs::path("blocks") / nombre_bloque(primero.seq);
  struct Caso {
    const char* nombre;
    fs::path tuberia;  // within the folder
    bool verificar;
    bool con_peticiones;
    std::string error;  // empty: a plan that fetches that block alone
  };
  const Caso casos[] = {
      {"marcador", ".mf_install.json", false, false, ": no es un archivo normal"},
      {"copia instalada", "blocks/index.mf", false, false, ": no es un archivo normal"},
      {"bloque", bloque, false, true, ""},
      {"bloque con verificación", bloque, true, true, ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path carpeta = tmp_ / c.nombre, tuberia = carpeta / c.tuberia;
    instalar_a_mano(tmp_ / "v1", carpeta, 1);
    fs::remove(tuberia);
    ASSERT_EQ(::mkfifo(tuberia.c_str(), 0600), 0);
    const std::size_t antes = depot_.peticiones().size();
    auto consulta = std::async(std::launch::async, [&] { return instalador(carpeta, depot_).consultar(c.verificar); });
    const bool a_tiempo = consulta.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(a_tiempo) << "the query waits on the pipe";
    ASSERT_TRUE(prueba::esperar_hasta([&] {
      if (!a_tiempo) soltar_tuberia(tuberia);
      return consulta.wait_for(100ms) == std::future_status::ready;
    })) << "the query is still held";
    if (!a_tiempo) continue;
    auto plan = consulta.get();
    EXPECT_EQ(depot_.peticiones().size() > antes, c.con_peticiones);
    if (!c.error.empty()) {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error().completo(), "leer " + tuberia.string() + c.error);
      continue;
    }
    ASSERT_TRUE(plan) << plan.error().completo();
    EXPECT_EQ(plan->instalada, 1u);
    EXPECT_EQ(plan->bloques, std::vector<BlockRef>{primero});
  }

  const fs::path carpeta = tmp_ / "marcador carpeta";
  instalar_a_mano(tmp_ / "v1", carpeta, 1);
  fs::remove(ruta_marcador(carpeta));
  fs::create_directory(ruta_marcador(carpeta));
  auto plan = instalador(carpeta, depot_).consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(plan->instalada, std::nullopt);
}

TEST_F(Consulta, DosConsultasALaVezLeenCadaUnaSuManifest) {
  DepotFalso otro;
  ASSERT_TRUE(prueba::publicar_en(depot_, {.version = 1}, tmp_ / "v1"));
  ASSERT_TRUE(prueba::publicar_en(otro, {.version = 2}, tmp_ / "v2"));
  for (int vuelta = 0; vuelta < 5; ++vuelta) {
    Resultado<Plan> a = fallo("sin hacer"), b = fallo("sin hacer");
    std::thread h1([&] { a = instalador(tmp_ / "a", depot_).consultar(false); });
    std::thread h2([&] { b = instalador(tmp_ / "b", otro).consultar(false); });
    h1.join();
    h2.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->version, 1u);
    EXPECT_EQ(b->version, 2u);
  }
}

TEST(Plan, TotalYImprescindibles) {
  Plan p;
  p.bloques = {{1, 4096, ""}, {2, 100, ""}};
  p.binarios = {{.nombre = "x", .etag = "", .tam = 10, .pin = std::nullopt}};
  p.no_publicados = {"clientcfg.dat", "Hub.exe", "mfrt.dll"};
  EXPECT_EQ(p.total_a_bajar(), 4206u);
  EXPECT_FALSE(p.falta_hub());
  EXPECT_EQ(p.imprescindibles_no_publicados(), (std::vector<std::string>{"mfrt.dll"}));
}

}  // namespace
}  // namespace mf
