// The command bodies: the status summary and its rule, the language file, free space, the launcher and
// the file manager.
#include "mf/app/comandos.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/app/idioma.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "plazos.hpp"
#include "temporal.hpp"

namespace mf::app {
namespace {

namespace fs = std::filesystem;

// Sets (or removes, with nullopt) an environment variable for one scope.
class Variable {
 public:
  Variable(const char* nombre, std::optional<std::string> valor) : nombre_(nombre) {
    if (const char* v = std::getenv(nombre)) antes_ = v;
    if (valor)
      setenv(nombre, valor->c_str(), 1);
    else
      unsetenv(nombre);
  }
  ~Variable() {
    if (antes_)
      setenv(nombre_, antes_->c_str(), 1);
    else
      unsetenv(nombre_);
  }

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

void escribir(const fs::path& p, std::string_view contenido, bool ejecutable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << contenido;
  if (ejecutable) fs::permissions(p, fs::perms::owner_all);
}

// Waits for a file that a started process writes; no fixed sleep. What it holds by the deadline
// otherwise, for the test's own check to show.
std::string esperar_archivo(const fs::path& p, std::size_t lineas = 1) {
  std::string s;
  prueba::esperar_hasta([&] {
    s = prueba::leer(p);
    return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lineas;
  });
  return s;
}

// ---- estado rule and Resumen

TEST(Resumen, ReglaDelEstado) {
  struct Caso {
    std::optional<std::uint64_t> instalada;
    std::uint64_t version;
    std::size_t bloques, binarios;
    const char* estado;
  };
  const Caso casos[] = {
      {std::nullopt, 3, 0, 0, "nuevo"},  // no marker, whatever is to be fetched
      {std::nullopt, 3, 2, 1, "nuevo"},    {3, 3, 0, 0, "aldia"},      {4, 3, 0, 0, "aldia"},
      {4, 3, 1, 0, "actualizar"},          {3, 3, 0, 1, "actualizar"}, {2, 3, 0, 0, "actualizar"},
      {0, UINT64_MAX, 0, 0, "actualizar"},
  };
  for (const auto& c : casos) {
    Plan p;
    p.instalada = c.instalada;
    p.version = c.version;
    p.bloques.resize(c.bloques, BlockRef{.seq = 0, .size = 4096, .hash = ""});
    p.binarios.resize(c.binarios, BinarioPendiente{.nombre = "x", .etag = "", .tam = 10, .pin = std::nullopt});
    EXPECT_EQ(estado_de(p), c.estado) << c.version << " " << c.bloques << " " << c.binarios;
  }
}

TEST(Resumen, DelPlan) {
  Plan p;
  p.instalada = 1;
  p.version = 2;
  p.bloques = {{.seq = 1, .size = 4096, .hash = ""}, {.seq = 2, .size = 100, .hash = ""}};
  p.binarios = {{.nombre = "clientcfg.dat", .etag = "e", .tam = 10, .pin = std::nullopt}};
  p.no_publicados = {"hub.exe"};
  EXPECT_EQ(
      a_json(resumen_de(p)),
      R"({"estado":"actualizar","version":2,"bytes":4206,"binarios":1,"bloques":2,"falta_hub":true,"error":null})");
  EXPECT_EQ(a_json(resumen_error("a: b")),
            R"({"estado":"error","version":0,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,"error":"a: b"})");
}

// ---- "consulta" over a depot

class Consulta : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp_ / "tmp"); }
  prueba::CarpetaTemporal tmp_;
  prueba::CosturasDePrueba costuras_;
  Variable tmpdir_{"TMPDIR", (tmp_ / "tmp").string()};
  Variable max_{"MF_MAX_BLOCKS", std::nullopt};
  Variable tigris_{"MF_TIGRIS_BASE", std::nullopt};
  prueba::DepotFalso depot_;
};

TEST_F(Consulta, NuevoAlDiaYSinHub) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  Variable base("MF_DEPOT_BASE", depot_.base());
  const fs::path carpeta = tmp_ / "juego";

  Resumen r = comandos::consulta(carpeta.string());
  EXPECT_EQ(r.estado, "nuevo");
  EXPECT_EQ(r.version, 1u);
  EXPECT_EQ(r.bloques, 24u);
  EXPECT_EQ(r.binarios, 13u);
  std::uint64_t total = 24 * 64 * 1024;
  for (const auto& s : publicar::archivos_sueltos(1)) total += s.contenido.size();
  EXPECT_EQ(r.bytes, total);
  EXPECT_FALSE(r.falta_hub);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_FALSE(fs::exists(carpeta));

  // What an install leaves: the same files and a marker with the depot's fingerprints.
  fs::copy(tmp_ / "v1", carpeta, fs::copy_options::recursive);
  Marcador m{1, {}};
  for (const auto& s : publicar::archivos_sueltos(1))
    m.anotar(s.nombre, {s.contenido.size(), "e-" + std::to_string(s.contenido.size())});
  ASSERT_TRUE(escribir_marcador(m, carpeta));
  EXPECT_EQ(a_json(comandos::consulta(carpeta.string())),
            R"({"estado":"aldia","version":1,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,"error":null})");

  // The depot stops publishing the launcher: still up to date, and the reply says it is missing.
  depot_.guion("hub.exe", {{.estado = 404}});
  EXPECT_EQ(a_json(comandos::consulta(carpeta.string())),
            R"({"estado":"aldia","version":1,"bytes":0,"binarios":0,"bloques":0,"falta_hub":true,"error":null})");
}

// The page asks again whenever the folder field changes. Against a depot whose manifest does not
// end (a trickle, or a head and then nothing), ten queries in a row: each one replaced stops at
// once, its download with it and its staged copy gone, so that at most one copy is being staged
// at any moment; the last one answers.
TEST_F(Consulta, LaConsultaReemplazadaSeDetiene) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const std::string manifest = prueba::leer(tmp_ / "v1/blocks/index.mf");
  Variable base("MF_DEPOT_BASE", depot_.base());
  const fs::path staging = tmp_ / "tmp/mf_install_manifest";
  const std::size_t largo = 16 << 20;
  struct Caso {
    const char* nombre;
    prueba::Guion sin_fin;
  };
  const Caso casos[] = {
      {"goteo", {.cuerpo = std::string(largo, ' '), .pausa_por_trozo = 20ms, .trozo = 32 << 10}},
      {"colgado", {.cuerpo = std::string(largo, ' '), .colgar = true}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    depot_.guion("blocks/index.mf", {c.sin_fin});
    // Watches the staging folder: the most copies being written at once, and their bytes.
    std::atomic<bool> visto{false};
    std::size_t max_copias = 0;
    std::uintmax_t max_bytes = 0;
    std::thread vigia([&] {
      while (!visto) {
        std::size_t copias = 0;
        std::uintmax_t bytes = 0;
        std::error_code ec;
        for (fs::directory_iterator it(staging, ec), fin; !ec && it != fin; it.increment(ec)) {
          if (it->path().filename() == "index.mf") continue;
          ++copias;
          std::error_code ido;  // gone meanwhile
          const auto tam = fs::file_size(it->path(), ido);
          if (!ido) bytes += tam;
        }
        max_copias = std::max(max_copias, copias);
        max_bytes = std::max(max_bytes, bytes);
        std::this_thread::sleep_for(2ms);
      }
    });
    std::vector<std::future<Resumen>> respuestas;
    // Whatever happens, the hung answers are let go and the watcher ends before the futures wait.
    std::shared_ptr<void> soltar(nullptr, [&](void*) {
      depot_.guion("blocks/index.mf", {{.cuerpo = manifest}});
      depot_.soltar();
      visto = true;
      vigia.join();
    });
    for (int i = 0; i < 10; ++i) {
      if (i == 9) depot_.guion("blocks/index.mf", {{.cuerpo = manifest}});
      respuestas.push_back(
          std::async(std::launch::async, [&] { return comandos::consulta((tmp_ / "juego").string()); }));
      std::this_thread::sleep_for(300ms);
    }
    const auto limite = std::chrono::steady_clock::now() + 20s;
    for (std::size_t i = 0; i < respuestas.size(); ++i)
      ASSERT_EQ(respuestas[i].wait_until(limite), std::future_status::ready)
          << "query " << i << " gave no answer 20 s after the last one began";
    soltar.reset();
    for (std::size_t i = 0; i + 1 < respuestas.size(); ++i) {
      const Resumen r = respuestas[i].get();
      EXPECT_EQ(r.estado, "error") << i;
      EXPECT_EQ(r.error, std::optional<std::string>("consulta reemplazada por otra más reciente")) << i;
    }
    EXPECT_EQ(respuestas.back().get().estado, "nuevo");
    EXPECT_LE(max_copias, 1u);
    EXPECT_LE(max_bytes, largo);
    std::vector<std::string> hay;
    for (const auto& e : fs::directory_iterator(staging)) hay.push_back(e.path().filename().string());
    EXPECT_EQ(hay, std::vector<std::string>{"index.mf"});
    EXPECT_TRUE(prueba::leer(staging / "index.mf") == manifest) << "the staged copy is not the manifest";
  }
}

// A query held in its folder's reads (as by a hung network mount; the test holds it through the
// engine's seam) never holds the window: a newer query for another folder answers at once, whether
// the held one stopped before its download or after it. Let go, the held one answers as replaced.
TEST_F(Consulta, UnaConsultaRetenidaEnSuCarpetaNoDetieneLaSiguiente) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  Variable base("MF_DEPOT_BASE", depot_.base());
  const fs::path retenida = tmp_ / "retenida";
  for (const std::string_view paso : {"carpeta", "bloques"}) {
    SCOPED_TRACE(paso);
    std::promise<void> soltar;
    const std::shared_future<void> suelta = soltar.get_future().share();
    std::atomic<bool> dentro{false};
    costuras().leer_carpeta = [&](std::string_view p, const fs::path& c) {
      if (p != paso || c != retenida) return;
      dentro = true;
      suelta.wait_for(prueba::PLAZO);
    };
    std::future<Resumen> vieja, nueva;
    // Whatever happens, the held query is let go before the futures wait for their answers.
    std::shared_ptr<void> al_final(nullptr, [&](void*) { soltar.set_value(); });
    vieja = std::async(std::launch::async, [&] { return comandos::consulta(retenida.string()); });
    ASSERT_TRUE(prueba::esperar_hasta([&] { return dentro.load(); })) << "the query never reached its folder";
    nueva = std::async(std::launch::async, [&] { return comandos::consulta((tmp_ / "juego").string()); });
    ASSERT_EQ(nueva.wait_for(20s), std::future_status::ready) << "the newer query waits for the held one";
    EXPECT_EQ(nueva.get().estado, "nuevo");
    al_final.reset();
    ASSERT_EQ(vieja.wait_for(prueba::PLAZO), std::future_status::ready);
    EXPECT_EQ(vieja.get().error, std::optional<std::string>("consulta reemplazada por otra más reciente"));
  }
}

TEST_F(Consulta, SinOrigen) {
  Variable base("MF_DEPOT_BASE", "  ");
  Resumen r = comandos::consulta("/x");
  EXPECT_EQ(r.estado, "error");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->starts_with("no hay origen de descarga configurado: define MF_DEPOT_BASE")) << *r.error;
  EXPECT_EQ(r.version + r.bytes + r.binarios + r.bloques, 0u);
  EXPECT_FALSE(r.falta_hub);
  EXPECT_EQ(instalador_para("/x").error().plano(), *r.error);
}

TEST_F(Consulta, DepotCaido) {
  // A port that nobody listens on: the whole chain comes back, outermost phrase first.
  int puerto = 0;
  {
    prueba::DepotFalso efimero;
    puerto = efimero.puerto();
  }
  Variable base("MF_DEPOT_BASE", "http://127.0.0.1:" + std::to_string(puerto) + "/depot");
  Resumen r = comandos::consulta((tmp_ / "juego").string());
  EXPECT_EQ(r.estado, "error");
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->starts_with("descargar el manifest del repo: blocks/index.mf: agotados 5 intentos: "))
      << *r.error;
  EXPECT_EQ(r.version + r.bytes + r.binarios + r.bloques, 0u);
  EXPECT_FALSE(fs::exists(tmp_ / "juego"));
}

// A folder the install could not begin in answers "error" with the engine's text, before the depot
// is asked anything: the page shows it under the field and keeps Install disabled.
TEST_F(Consulta, CarpetaQueNoPuedeAlojarLaInstalacion) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  Variable base("MF_DEPOT_BASE", depot_.base());
  std::ofstream(tmp_ / "archivo") << "x";
  EXPECT_EQ(a_json(comandos::consulta("relative dir")),
            R"({"estado":"error","version":0,"bytes":0,"binarios":0,"bloques":0,"falta_hub":false,)"
            R"("error":"ruta relativa no permitida como carpeta de instalación: \"relative dir\""})");
  EXPECT_EQ(comandos::consulta((tmp_ / "archivo").string()).error,
            "crear la carpeta de instalación: Not a directory (os error 20)");
  EXPECT_TRUE(depot_.peticiones().empty());
}

// ---- "idioma.json"

TEST(Idioma, BytesExactos) {
  const std::string es = idioma_json("es");
  const unsigned char esperado[] = {0x7B, 0x0A, 0x20, 0x20, 0x22, 0x69, 0x64, 0x69, 0x6F, 0x6D, 0x61,
                                    0x22, 0x3A, 0x20, 0x22, 0x65, 0x73, 0x22, 0x0A, 0x7D, 0x0A};
  EXPECT_EQ(es, std::string(reinterpret_cast<const char*>(esperado), sizeof esperado));
  std::string tr = es;
  tr[15] = 0x74;
  tr[16] = 0x72;
  EXPECT_EQ(idioma_json("tr"), tr);
  EXPECT_EQ(idioma_json("a\"b\\c\n\x01"), "{\n  \"idioma\": \"a\\\"b\\\\c\\n\\u0001\"\n}\n");
}

TEST(Idioma, EscribeYSiNoPuedeSigue) {
  prueba::CarpetaTemporal tmp;
  write_idioma_json(tmp.ruta(), "en");
  EXPECT_EQ(prueba::leer(tmp / "idioma.json"), idioma_json("en"));
  write_idioma_json(tmp.ruta(), "es");  // replaced whole
  EXPECT_EQ(prueba::leer(tmp / "idioma.json"), idioma_json("es"));
  write_idioma_json(tmp / "no-existe", "es");  // nothing reported, nothing created
  EXPECT_FALSE(fs::exists(tmp / "no-existe"));
}

TEST(Idioma, UnEnlacePlantadoNoSeSigue) {
  // A link left at the file's name (or at its temporary name) is replaced, never written through.
  prueba::CarpetaTemporal tmp;
  fs::create_directory(tmp / "dentro");
  escribir(tmp / "fuera", "ajeno");
  for (const char* nombre : {"idioma.json", "idioma.part"}) {
    fs::create_symlink(tmp / "fuera", tmp / "dentro" / nombre);
    write_idioma_json(tmp / "dentro", "tr");
    EXPECT_EQ(prueba::leer(tmp / "fuera"), "ajeno") << nombre;
    EXPECT_FALSE(fs::is_symlink(tmp / "dentro" / "idioma.json")) << nombre;
    EXPECT_EQ(prueba::leer(tmp / "dentro" / "idioma.json"), idioma_json("tr")) << nombre;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "dentro" / "idioma.part"))) << nombre;
  }
}

// ---- "espacio"

TEST(EspacioLibre, AncestroMasCercano) {
  prueba::CarpetaTemporal tmp;
  struct statvfs v {};
  ASSERT_EQ(::statvfs(tmp.ruta().c_str(), &v), 0);
  const std::uint64_t aprox = static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
  auto cerca = [&](const Espacio& e) {
    // Other processes write to the same volume meanwhile.
    const std::uint64_t dif = e.libre > aprox ? e.libre - aprox : aprox - e.libre;
    return e.hay_dato && dif < 256ull * 1024 * 1024;
  };
  EXPECT_TRUE(cerca(comandos::espacio(tmp.ruta().string())));
  EXPECT_TRUE(cerca(comandos::espacio((tmp / "Juegos/Nuevo/mas").string())));
  EXPECT_TRUE(cerca(comandos::espacio((tmp / "Juegos/Nuevo/").string())));
  escribir(tmp / "archivo", "x");  // any kind of entry counts
  EXPECT_TRUE(cerca(comandos::espacio((tmp / "archivo").string())));
  EXPECT_TRUE(comandos::espacio("/").hay_dato);

  // Nothing exists on the way up: the empty text, a bare relative name.
  for (const char* sin : {"", "no-existe-en-ninguna-parte/abc"}) {
    const Espacio e = comandos::espacio(sin);
    EXPECT_EQ(e.libre, 0u) << sin;
    EXPECT_FALSE(e.hay_dato) << sin;
  }
}

TEST(EspacioLibre, SuPropioVolumen) {
  // /proc is a volume of its own with no free space; the folder's own volume answers, not its parent's.
  struct stat st {};
  if (::stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc";
  struct statvfs v {};
  ASSERT_EQ(::statvfs("/proc", &v), 0);
  const Espacio e = comandos::espacio("/proc/no-existe");
  EXPECT_TRUE(e.hay_dato);
  EXPECT_EQ(e.libre, static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize);
}

// ---- "destino_propuesto"

TEST(Destino, Propuesto) {
  {
    Variable d("MF_INSTALL_DIR", "  /juegos/mf ");
    EXPECT_EQ(comandos::destino_propuesto(), "  /juegos/mf ");
  }
  Variable home("HOME", "/home/ana");
  for (std::optional<std::string> v : {std::optional<std::string>(" \t"), std::optional<std::string>()}) {
    Variable d("MF_INSTALL_DIR", v);
    EXPECT_EQ(comandos::destino_propuesto(), "/home/ana/Marl & Flint");
  }
}

// ---- "lanza_hub"

TEST(LanzaHub, ConYSinLanzador) {
  prueba::CarpetaTemporal tmp;
  const fs::path juego = tmp / "mi juego";
  fs::create_directories(juego);
  EXPECT_FALSE(comandos::lanza_hub(juego.string()));

  // The stand-in writes its working folder and its arguments.
  escribir(juego / "hub.exe", "#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$#\" >> \"$PWD/lanzado.txt\"\n", true);
  EXPECT_TRUE(comandos::lanza_hub(juego.string()));
  EXPECT_EQ(esperar_archivo(juego / "lanzado.txt"), juego.string() + "|0\n");

  // A relative folder is taken from the installer's working folder.
  const fs::path antes = fs::current_path();
  fs::current_path(tmp.ruta());
  const bool relativo = comandos::lanza_hub("mi juego");
  fs::current_path(antes);
  EXPECT_TRUE(relativo);
  EXPECT_EQ(esperar_archivo(juego / "lanzado.txt", 2), juego.string() + "|0\n" + juego.string() + "|0\n");

  // Present but not runnable: the start fails, false.
  const fs::path otro = tmp / "otro";
  escribir(otro / "hub.exe", "no es un programa");
  EXPECT_FALSE(comandos::lanza_hub(otro.string()));
}

// ---- "abre_carpeta"

TEST(AbreCarpeta, Ordenes) {
  auto xdg = orden_xdg_open("/juegos/Marl & Flint");
  EXPECT_EQ(xdg.programa, "xdg-open");
  EXPECT_EQ(xdg.argumentos, std::vector<std::string>{"/juegos/Marl & Flint"});
  EXPECT_EQ(orden_xdg_open("-h").argumentos, std::vector<std::string>{"./-h"});
  auto exp = orden_explorer("C:\\Marl & Flint");
  EXPECT_EQ(exp.programa, "explorer");
  EXPECT_EQ(exp.argumentos, std::vector<std::string>{"C:\\Marl & Flint"});
  EXPECT_EQ(orden_abre_carpeta("/a").programa, "xdg-open");
}

TEST(AbreCarpeta, StandInEnElPath) {
  prueba::CarpetaTemporal tmp;
  const fs::path bin = tmp / "bin";
  const std::string guion = "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> " + (tmp / "visto").string() +
                            "\necho >> " + (tmp / "visto").string() + "\n";
  escribir(bin / "xdg-open", guion, true);
  escribir(bin / "explorer", guion, true);
  Variable path("PATH", bin.string() + ":/usr/bin:/bin");
  comandos::abre_carpeta("/juegos/Marl & Flint; rm -rf $HOME");
  EXPECT_EQ(esperar_archivo(tmp / "visto"), "[/juegos/Marl & Flint; rm -rf $HOME]\n");
  fs::remove(tmp / "visto");
  ASSERT_TRUE(lanzar(orden_explorer("C:\\Juegos\\\"x\"")));
  EXPECT_EQ(esperar_archivo(tmp / "visto"), "[C:\\Juegos\\\"x\"]\n");

  // No file manager at all: nothing reported.
  Variable vacio("PATH", (tmp / "vacio").string());
  comandos::abre_carpeta("/x");
}

// ---- "elige_carpeta": the start folder (the dialog itself runs in the window test)

TEST(EligeCarpeta, CarpetaInicial) {
  prueba::CarpetaTemporal tmp;
  escribir(tmp / "a/archivo", "x");
  EXPECT_EQ(carpeta_inicial((tmp / "a").string()), tmp / "a");
  EXPECT_EQ(carpeta_inicial((tmp / "a/archivo").string()), tmp / "a");
  EXPECT_EQ(carpeta_inicial((tmp / "a/nueva").string()), tmp / "a");
  EXPECT_EQ(carpeta_inicial((tmp / "b/nueva").string()), std::nullopt);
  EXPECT_EQ(carpeta_inicial(""), std::nullopt);
}

TEST(EligeCarpeta, SinBucleNoHayDialogo) {
  // No main loop runs in this test: nobody could show the dialog, so the answer is null at once.
  EXPECT_EQ(comandos::elige_carpeta("/"), std::nullopt);
}

}  // namespace
}  // namespace mf::app
