// Downloads into files of a real folder, against the fake depot over real TCP.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "descarga_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/disco/carpeta.hpp"
#include "mf/engine/disco/ruta_segura.hpp"
#include "plazos.hpp"
#include "servidor_crudo.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::Guion;
using prueba::leer;
using namespace std::chrono_literals;

const std::string kEnUso = "en uso por otro proceso (¿hay una sesión de juego abierta? cerrala e intentá de nuevo)";

std::string contenido(std::size_t n, char semilla = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(semilla + (i * 7 + i / 251) % 26);
  return s;
}

void escribir(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Every regular file under a folder, relative names.
std::vector<std::string> archivos(const fs::path& carpeta) {
  std::vector<std::string> r;
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    if (!e.is_directory()) r.push_back(e.path().lexically_relative(carpeta).generic_string());
  std::sort(r.begin(), r.end());
  return r;
}

struct BajarArchivo : prueba::DescargaDePrueba {
  BajarArchivo() : DescargaDePrueba(1000) {}  // another download's bytes already counted

  Resultado<void> bajar(const std::string& key, std::optional<std::string_view> digest = std::nullopt) {
    return origen.bajar_a_archivo({.key = key,
                                   .carpeta = carpeta,
                                   .destino = carpeta / key,
                                   .digest = digest ? std::optional<std::string>(*digest) : std::nullopt},
                                  contador);
  }
};

TEST(RutaPart, ComoLosEjemplos) {
  const std::vector<std::pair<std::string, std::string>> casos{
      {"hub.exe", "hub.part"},
      {"setting/OptionSet.dat", "setting/OptionSet.part"},
      {"00000007.mfb", "00000007.part"},
      {"archive.tar.gz", "archive.tar.part"},
      {"LICENSE", "LICENSE.part"},
      {".profile", ".profile.part"},
      {"/j/blocks/x.", "/j/blocks/x.part"},
      {"datos.part", "datos.part.part"},  // never the target itself
      {"/j/x.part.part", "/j/x.part.part.part"},
  };
  for (const auto& [destino, part] : casos) EXPECT_EQ(ruta_part(destino), fs::path(part)) << destino;
}

// A target whose name is already a part name: a failed download leaves the old file alone.
TEST_F(BajarArchivo, DestinoConNombreDeParte) {
  escribir(carpeta / "datos.part", "viejo");
  depot.guion("datos.part", {{.estado = 500}, {.estado = 500}, {.estado = 500}, {.estado = 500}, {.estado = 500}});
  ASSERT_FALSE(bajar("datos.part"));
  EXPECT_EQ(leer(carpeta / "datos.part"), "viejo");
  depot.poner("datos.part", "nuevo");
  ASSERT_TRUE(bajar("datos.part"));
  EXPECT_EQ(leer(carpeta / "datos.part"), "nuevo");
  EXPECT_EQ(archivos(carpeta), std::vector<std::string>{"datos.part"});
}

TEST(DentroDe, SoloDentroDeLaCarpeta) {
  struct Caso {
    fs::path carpeta, destino;
    bool dentro;
  };
  const std::vector<Caso> casos{
      {"/j/juego", "/j/juego/hub.exe", true},
      {"/j/juego/", "/j/juego/blocks/00000001.mfb", true},
      {"/j/juego", "/j/juego/./a/../hub.exe", true},
      {"juego", "juego/setting/OptionSet.dat", true},
      {"", "hub.exe", true},
      {"/j/juego", "/j/juego", false},
      {"/j/juego", "/j/juego/.", false},
      {"/j/juego", "/j/juego/../otro/hub.exe", false},
      {"/j/juego", "/j/juego/a/../../hub.exe", false},
      {"/j/juego", "/j/juegos/hub.exe", false},
      {"/j/juego", "/etc/passwd", false},
      {"/j/juego", "juego/hub.exe", false},
  };
  for (const auto& c : casos) EXPECT_EQ(dentro_de(c.carpeta, c.destino), c.dentro) << c.carpeta << " " << c.destino;
}

TEST_F(BajarArchivo, ConDigestSinDigestYCuerpoVacio) {
  const std::string grande = contenido(300 * 1024);
  depot.poner("blocks/00000001.mfb", grande);
  depot.poner("setting/OptionSet.dat", "opciones");
  depot.poner("vacio.dat", "");

  auto r = bajar("blocks/00000001.mfb", crypt::hash_hex(grande));
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(leer(carpeta / "blocks/00000001.mfb"), grande);
  EXPECT_EQ(contador, 1000 + grande.size());

  // The folder of a target that does not exist yet is created.
  r = bajar("setting/OptionSet.dat");
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(leer(carpeta / "setting/OptionSet.dat"), "opciones");

  // A zero-byte body gives an empty file whose digest is that of empty input.
  r = bajar("vacio.dat", crypt::hash_hex(std::string_view()));
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_TRUE(fs::is_regular_file(carpeta / "vacio.dat"));
  EXPECT_EQ(fs::file_size(carpeta / "vacio.dat"), 0u);

  EXPECT_EQ(contador, 1000 + grande.size() + 8);
  EXPECT_TRUE(costuras_.lineas.empty());
  EXPECT_EQ(archivos(carpeta), (std::vector<std::string>{"blocks/00000001.mfb", "setting/OptionSet.dat", "vacio.dat"}));
  ASSERT_EQ(depot.peticiones().size(), 3u);
  EXPECT_EQ(depot.peticiones()[0].ruta, "/depot/blocks/00000001.mfb");
}

TEST_F(BajarArchivo, DigestQueNuncaCoincide) {
  const std::string cuerpo = contenido(5000);
  const std::string bien = crypt::hash_hex(cuerpo);
  std::string mayusculas = bien;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  depot.poner("00000007.mfb", cuerpo);
  for (const std::string& esperado : {mayusculas, std::string()}) {
    prueba::CosturasDePrueba cap(0.001);
    const auto antes = depot.cuantas("00000007.mfb");
    escribir(carpeta / "00000007.mfb", "viejo");
    auto r = bajar("00000007.mfb", esperado);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(),
              fmt::format("00000007.mfb: agotados 5 intentos: 00000007.mfb: BLAKE3 {} no coincide con el pin {}", bien,
                          esperado));
    EXPECT_EQ(depot.cuantas("00000007.mfb") - antes, 5u);  // the whole object each time
    EXPECT_EQ(cap.lineas.size(), 4u);
    EXPECT_EQ(leer(carpeta / "00000007.mfb"), "viejo");
    EXPECT_EQ(archivos(carpeta), (std::vector<std::string>{"00000007.mfb"}));
    EXPECT_EQ(contador, 1000u);
  }
}

TEST_F(BajarArchivo, Http404EnCadaIntento) {
  depot.guion("setting/OptionSet.dat", {{.estado = 404, .cuerpo = "no está"}});
  auto r = bajar("setting/OptionSet.dat");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            "setting/OptionSet.dat: agotados 5 intentos: setting/OptionSet.dat: HTTP 404 Not Found");
  std::vector<std::string> esperas;
  for (const auto& l : costuras_.lineas) esperas.push_back(l.substr(l.rfind(' ') + 1));
  EXPECT_EQ(esperas, (std::vector<std::string>{"500ms\n", "1s\n", "2s\n", "4s\n"}));
  EXPECT_EQ(costuras_.lineas[0],
            "[install] setting/OptionSet.dat: intento 1/5 falló (setting/OptionSet.dat: HTTP 404 Not Found); "
            "reintento en 500ms\n");
  EXPECT_EQ(contador, 1000u);
  // The folder was made before the request; no part file of the error page stays.
  EXPECT_TRUE(fs::is_directory(carpeta / "setting"));
  EXPECT_TRUE(archivos(carpeta).empty());
}

// Only a success status brings the game file: a final answer the client did not follow (a
// redirect without a place to go, a choice) or one with no content is retried like an error, and
// never written under the target's name.
TEST_F(BajarArchivo, EstadoQueNoEsExitoNoSeEscribe) {
  struct Caso {
    int estado;
    std::string cuerpo, texto;
  };
  const std::vector<Caso> casos{
      {204, "", "HTTP 204 No Content"},
      {302, "moved", "HTTP 302 Found"},
      {300, "choose", "HTTP 300 Multiple Choices"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.estado);
    costuras_.lineas.clear();
    depot.guion("clientcfg.dat", {{.estado = c.estado, .cuerpo = c.cuerpo}});
    auto r = bajar("clientcfg.dat");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().completo().starts_with("clientcfg.dat: agotados 5 intentos: clientcfg.dat: " + c.texto))
        << r.error().completo();
    EXPECT_FALSE(r.error().sin_respuesta());
    EXPECT_EQ(costuras_.lineas.size(), 4u);
    EXPECT_EQ(contador, 1000u);
    EXPECT_FALSE(fs::exists(carpeta / "clientcfg.dat"));
    EXPECT_FALSE(fs::exists(carpeta / "clientcfg.part"));
  }
}

TEST_F(BajarArchivo, CorteAMitadDelCuerpo) {
  const std::string cuerpo = contenido(5000);
  depot.guion("hub.exe",
              // Chunks far enough apart that the loop sees the first before the cut, however loaded.
              {{.cuerpo = cuerpo, .pausa_por_trozo = 500ms, .trozo = 1000, .cortar_en = 4000}, {.cuerpo = cuerpo}});
  std::optional<Resultado<void>> r;
  origen.bajar_a_archivo(
      {.key = "hub.exe", .carpeta = carpeta, .destino = carpeta / "hub.exe", .digest = crypt::hash_hex(cuerpo)},
      contador, [&](Resultado<void> x) { r.emplace(std::move(x)); });
  // The counter grows as the first attempt writes ...
  ASSERT_TRUE(prueba::correr_hasta(origen.bucle(), [&] { return r.has_value() || contador > 1000; }));
  ASSERT_FALSE(r.has_value());
  EXPECT_GT(contador.load(), 1000u);
  EXPECT_TRUE(fs::exists(carpeta / "hub.part"));
  // ... loses exactly those bytes when it fails, and the second attempt starts from zero.
  std::vector<std::uint64_t> al_reintentar;
  mf::costuras().sumidero_stderr = [&](std::string_view l) {
    costuras_.lineas.emplace_back(l);
    al_reintentar.push_back(contador);
  };
  ASSERT_TRUE(prueba::correr_hasta(origen.bucle(), [&] { return r.has_value(); }));
  ASSERT_TRUE(*r) << r->error().completo();
  EXPECT_EQ(al_reintentar, (std::vector<std::uint64_t>{1000}));
  ASSERT_EQ(costuras_.lineas.size(), 1u);
  EXPECT_TRUE(costuras_.lineas[0].starts_with("[install] hub.exe: intento 1/5 falló (leer hub.exe: "))
      << costuras_.lineas[0];
  EXPECT_EQ(contador, 1000u + cuerpo.size());
  EXPECT_EQ(leer(carpeta / "hub.exe"), cuerpo);
  EXPECT_EQ(archivos(carpeta), (std::vector<std::string>{"hub.exe"}));
}

TEST_F(BajarArchivo, DestinoEnUso) {
  const std::string cuerpo = contenido(3000);
  depot.poner("hub.exe", cuerpo);
  for (int e : {EACCES, EPERM, EBUSY, ETXTBSY, EXDEV}) {
    prueba::CosturasDePrueba cap(0.001);
    escribir(carpeta / "hub.exe", "viejo");
    std::size_t movidas = 0;
    mf::costuras().renombrar = [&](const fs::path& de, const fs::path& a) {
      EXPECT_EQ(de, carpeta / "hub.part");
      EXPECT_EQ(a, carpeta / "hub.exe");
      EXPECT_EQ(leer(de), cuerpo);  // the whole object came each time
      ++movidas;
      return e;
    };
    const auto antes = depot.cuantas("hub.exe");
    auto r = bajar("hub.exe", crypt::hash_hex(cuerpo));
    ASSERT_FALSE(r);
    const std::string ultimo = e == EXDEV ? Fallo::del_sistema(EXDEV).completo() : "hub.exe: " + kEnUso;
    EXPECT_EQ(r.error().completo(), "hub.exe: agotados 5 intentos: " + ultimo) << e;
    EXPECT_EQ(movidas, 5u);
    EXPECT_EQ(depot.cuantas("hub.exe") - antes, 5u);
    EXPECT_EQ(leer(carpeta / "hub.exe"), "viejo");
    EXPECT_EQ(archivos(carpeta), (std::vector<std::string>{"hub.exe"}));
    EXPECT_EQ(contador, 1000u);
  }
}

TEST_F(BajarArchivo, ParteAnteriorSeReemplaza) {
  depot.poner("blocks/00000003.mfb", "nuevo");
  // A longer leftover of an interrupted run, and a link someone planted under the part name.
  escribir(carpeta / "blocks/00000003.part", contenido(10000));
  escribir(tmp / "ajeno.txt", "ajeno");
  fs::create_symlink(tmp / "ajeno.txt", carpeta / "blocks/00000004.part");
  depot.poner("blocks/00000004.mfb", "cuatro");
  ASSERT_TRUE(bajar("blocks/00000003.mfb", crypt::hash_hex(std::string_view("nuevo"))));
  ASSERT_TRUE(bajar("blocks/00000004.mfb"));
  EXPECT_EQ(leer(carpeta / "blocks/00000003.mfb"), "nuevo");
  EXPECT_EQ(leer(carpeta / "blocks/00000004.mfb"), "cuatro");
  EXPECT_EQ(leer(tmp / "ajeno.txt"), "ajeno");
  EXPECT_EQ(archivos(carpeta), (std::vector<std::string>{"blocks/00000003.mfb", "blocks/00000004.mfb"}));
  EXPECT_EQ(contador, 1000u + 5 + 6);
}

TEST_F(BajarArchivo, KeyInseguraODestinoFueraSinPeticion) {
  auto r = bajar("a/../b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "a/../b: agotados 5 intentos: key inseguro (traversal): a/../b");
  EXPECT_EQ(costuras_.lineas.size(), 4u);

  // A target that leaves the install folder is refused before anything is created.
  prueba::CosturasDePrueba cap(0.001);
  depot.poner("hub.exe", "x");
  r = origen.bajar_a_archivo({.key = "hub.exe", .carpeta = carpeta, .destino = carpeta / "../fuera/hub.exe"}, contador);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            fmt::format("hub.exe: agotados 5 intentos: hub.exe: el destino {} queda fuera de la carpeta de "
                        "instalación {}",
                        (carpeta / "../fuera/hub.exe").string(), carpeta.string()));
  EXPECT_EQ(cap.lineas.size(), 4u);
  EXPECT_TRUE(depot.peticiones().empty());
  EXPECT_FALSE(fs::exists(tmp / "fuera"));
  EXPECT_FALSE(fs::exists(carpeta));
  EXPECT_EQ(contador, 1000u);
}

TEST_F(BajarArchivo, SinDatosDuranteElLimiteSeReintenta) {
  // The 60 s stall bound becomes 1.2 s: the whole head must come within it too, and a loaded
  // machine may take more than a few tens of milliseconds to send it.
  prueba::CosturasDePrueba rapido(0.001, 0.02);
  const std::string cuerpo = contenido(4000);
  depot.guion("blocks/00000001.mfb", {{.cuerpo = cuerpo, .colgar = true}, {.cuerpo = cuerpo}});
  auto r = bajar("blocks/00000001.mfb", crypt::hash_hex(cuerpo));
  depot.soltar();
  ASSERT_TRUE(r) << r.error().completo();
  ASSERT_EQ(rapido.lineas.size(), 1u);
  EXPECT_EQ(rapido.lineas[0],
            "[install] blocks/00000001.mfb: intento 1/5 falló (leer blocks/00000001.mfb: sin recibir datos durante "
            "1.2s); reintento en 500ms\n");
  EXPECT_EQ(leer(carpeta / "blocks/00000001.mfb"), cuerpo);
}

// A body that only trickles (a byte every 50 ms, never silent for the stall bound) fails its
// attempt once a window brings less than the minimum rate; the next attempt is a normal one.
TEST_F(BajarArchivo, GoteoSeCortaYSeReintenta) {
  prueba::CosturasDePrueba rapido(0.001, 0.02);  // stall bound and rate window of 60 s become 1.2 s
  const std::string cuerpo = contenido(300);
  depot.guion("blocks/00000001.mfb", {{.cuerpo = cuerpo, .pausa_por_trozo = 50ms, .trozo = 1}, {.cuerpo = cuerpo}});
  auto r = bajar("blocks/00000001.mfb", crypt::hash_hex(cuerpo));
  ASSERT_TRUE(r) << r.error().completo();
  ASSERT_EQ(rapido.lineas.size(), 1u);
  EXPECT_EQ(rapido.lineas[0],
            "[install] blocks/00000001.mfb: intento 1/5 falló (leer blocks/00000001.mfb: menos de 1228 bytes "
            "recibidos en 1.2s); reintento en 500ms\n");
  EXPECT_EQ(leer(carpeta / "blocks/00000001.mfb"), cuerpo);
  EXPECT_EQ(contador.load(), 1000 + cuerpo.size());
}

TEST_F(BajarArchivo, AlDiscoAntesDeMoverse) {
  depot.poner("00000001.mfb", "bloque");
  std::vector<std::string> pasos;
  mf::costuras().sincronizar = [&](int fd) {
    // The descriptor is the part file's, complete.
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 6);
    pasos.push_back(fs::exists(carpeta / "00000001.mfb") ? "fsync tras mover" : "fsync");
    return pasos.size() == 1 ? EIO : 0;  // the first attempt's flush fails
  };
  mf::costuras().renombrar = [&](const fs::path& de, const fs::path& a) {
    pasos.push_back("mover");
    return ::rename(de.c_str(), a.c_str()) == 0 ? 0 : errno;
  };
  auto r = bajar("00000001.mfb", crypt::hash_hex(std::string_view("bloque")));
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(pasos, (std::vector<std::string>{"fsync", "fsync", "mover"}));
  ASSERT_EQ(costuras_.lineas.size(), 1u);
  EXPECT_EQ(costuras_.lineas[0], "[install] 00000001.mfb: intento 1/5 falló (" + Fallo::del_sistema(EIO).completo() +
                                     "); reintento en 500ms\n");
  EXPECT_EQ(contador, 1006u);
}

TEST_F(BajarArchivo, EjecutablesConPermisoDeEjecucion) {
  depot.poner("hub.exe", "#!/bin/sh\necho hola\n");
  depot.poner("Render9.EXE", "x");
  depot.poner("render9.dll", "y");
  for (const char* k : {"hub.exe", "Render9.EXE", "render9.dll"}) ASSERT_TRUE(bajar(k)) << k;
  auto ejecutable = [&](const char* n) {
    return (fs::status(carpeta / n).permissions() & fs::perms::owner_exec) != fs::perms::none;
  };
  EXPECT_TRUE(ejecutable("hub.exe"));
  EXPECT_TRUE(ejecutable("Render9.EXE"));
  EXPECT_FALSE(ejecutable("render9.dll"));
}

// A loose file must arrive with the size its HEAD reported (the marker records that size): a body
// of any other length fails every attempt, leaves the old file, no part file and no counted byte.
TEST_F(BajarArchivo, TamanoEsperadoDelCuerpo) {
  using namespace std::string_literals;
  const std::string viejo = "contenido anterior";
  struct Caso {
    std::string nombre;
    std::optional<std::string> respuesta_cruda;  // else the fake depot's object of 20 bytes
    std::uint64_t tam;
    std::string error;  // empty: success
  };
  const std::string sin_largo = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  const std::vector<Caso> casos{
      {"anunciado distinto", {}, 10, "clientcfg.dat: el repo envía 20 bytes en lugar de los 10 esperados"},
      {"anunciado igual", {}, 20, ""},
      {"sin largo, de más", sin_largo + contenido(30), 10,
       "clientcfg.dat: el repo envía más de los 10 bytes esperados"},
      {"sin largo, de menos", sin_largo + contenido(5), 10,
       "clientcfg.dat: el repo envía 5 bytes en lugar de los 10 esperados"},
      {"sin largo, justo", sin_largo + contenido(10), 10, ""},
  };
  depot.poner("clientcfg.dat", contenido(20));
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(carpeta);
    escribir(carpeta / "clientcfg.dat", viejo);
    contador = 1000;
    std::optional<prueba::ServidorCrudo> crudo;
    Origen o = origen;
    if (c.respuesta_cruda) {
      crudo.emplace(*c.respuesta_cruda);
      o = *Origen::con_base(crudo->base());
    }
    auto r = o.bajar_a_archivo(
        {.key = "clientcfg.dat", .carpeta = carpeta, .destino = carpeta / "clientcfg.dat", .tam = c.tam}, contador);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().completo();
      EXPECT_EQ(leer(carpeta / "clientcfg.dat").size(), c.tam);
      EXPECT_EQ(contador.load(), 1000 + c.tam);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().completo(), "clientcfg.dat: agotados 5 intentos: " + c.error);
      EXPECT_EQ(leer(carpeta / "clientcfg.dat"), viejo);
      EXPECT_EQ(contador.load(), 1000u);
    }
    EXPECT_EQ(archivos(carpeta), std::vector<std::string>{"clientcfg.dat"});
  }
}

}  // namespace
}  // namespace mf
