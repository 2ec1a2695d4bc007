// The listing against a real S3 implementation (s3rver on loopback).
#include "s3rver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/deposito/listado.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;

TEST(S3rver, ListadoPaginadoConKeysRaras) {
  if (!prueba::S3rver::hay_node()) GTEST_SKIP() << "node no está instalado: no se puede arrancar s3rver";
  fs::path dir = fs::temp_directory_path() / ("mf-s3rver-" + std::to_string(std::random_device{}()));
  auto s3 = prueba::S3rver::arrancar(dir);
  ASSERT_TRUE(s3) << s3.error().completo();

  std::vector<std::string> keys;
  for (int i = 0; i < 1100; ++i) keys.push_back(fmt::format("blocks/{:08}.mfb", i));
  for (const char* k : {"Marl & Flint.exe", "setting/Option Set.dat", "d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.dat",
                        "a+b=c.dll", "hub.exe", "x~y_z-1.ico"})
    keys.emplace_back(k);
  for (const auto& k : keys) ASSERT_TRUE((*s3)->subir(k, "contenido")) << k;

  auto origen = Origen::con_base((*s3)->base() + "/");
  auto r = origen->listar();
  ASSERT_TRUE(r) << r.error().completo();
  auto esperadas = keys;
  std::sort(esperadas.begin(), esperadas.end());
  auto obtenidas = *r;
  std::sort(obtenidas.begin(), obtenidas.end());
  EXPECT_EQ(obtenidas, esperadas);
  EXPECT_EQ(r->size(), keys.size());  // no key twice across the two pages

  EXPECT_EQ(
      nombres_a_revisar(*origen),
      (std::vector<std::string>{"Marl & Flint.exe", "a+b=c.dll", "d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.dat",
                                "hub.exe", "setting/Option Set.dat", "x~y_z-1.ico", "mf-session.exe"}));
  auto h = origen->huella("Marl & Flint.exe");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tam, 9u);
  EXPECT_EQ(h->etag.size(), 32u);  // MD5 in hex, quotes removed
  auto b = origen->bajar("d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.dat");
  ASSERT_TRUE(b) << b.error().completo();
  EXPECT_EQ(*b, "contenido");

  s3->reset();
  fs::remove_all(dir);
}

// Uploads a publication the way the depot script does: blocks, loose files, the manifest last.
void subir(prueba::S3rver& s3, const fs::path& publicado) {
  std::vector<std::string> bloques, sueltos;
  for (const auto& e : fs::recursive_directory_iterator(publicado)) {
    if (!e.is_regular_file()) continue;
    const std::string key = e.path().lexically_relative(publicado).generic_string();
    if (key == "blocks/index.mf") continue;
    (key.starts_with("blocks/") ? bloques : sueltos).push_back(key);
  }
  for (const auto& lista : {bloques, sueltos})
    for (const auto& k : lista) ASSERT_TRUE(s3.subir(k, prueba::leer(publicado / k))) << k;
  ASSERT_TRUE(s3.subir("blocks/index.mf", prueba::leer(publicado / "blocks/index.mf")));
}

ino_t inodo(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// After a run: every block of the release on disk with its digest and nothing else in the block
// folder but the installed copy (the depot's manifest bytes); the loose files; the marker.
void comprobar(const fs::path& carpeta, const fs::path& publicado, const Plan& plan, std::uint64_t version,
               const std::optional<Marcador>& antes) {
  const auto m = load_manifest(publicado / "blocks");
  ASSERT_TRUE(m);
  std::set<std::string> esperados{"index.mf"}, hay;
  for (const auto& b : m->blocks) {
    EXPECT_EQ(crypt::hash_hex(prueba::leer(carpeta_bloques(carpeta) / nombre_bloque(b.seq))), b.hash) << b.seq;
    esperados.insert(nombre_bloque(b.seq));
  }
  for (const auto& e : fs::directory_iterator(carpeta_bloques(carpeta))) hay.insert(e.path().filename().string());
  EXPECT_EQ(hay, esperados);
  EXPECT_EQ(prueba::leer(carpeta_bloques(carpeta) / "index.mf"), prueba::leer(publicado / "blocks/index.mf"));
  for (const auto& s : publicar::archivos_sueltos(version))
    EXPECT_EQ(prueba::leer(carpeta / s.nombre), s.contenido) << s.nombre;
  Marcador esperado = antes.value_or(Marcador{});
  esperado.version = version;
  for (const auto& b : plan.binarios) esperado.anotar(b.nombre, {b.tam, b.etag});
  EXPECT_EQ(prueba::leer(ruta_marcador(carpeta)), serializar_marcador(esperado));
}

TEST(S3rver, InstalaYActualiza) {
  if (!prueba::S3rver::hay_node()) GTEST_SKIP() << "node no está instalado: no se puede arrancar s3rver";
  prueba::CarpetaTemporal tmp;
  const char* tmpdir = std::getenv("TMPDIR");
  const std::optional<std::string> tmpdir_antes = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  fs::create_directories(tmp / "tmp");
  setenv("TMPDIR", (tmp / "tmp").c_str(), 1);
  unsetenv("MF_MAX_BLOCKS");
  auto s3 = prueba::S3rver::arrancar(tmp / "s3");
  ASSERT_TRUE(s3) << s3.error().completo();
  const fs::path carpeta = tmp / "Marl & Flint";

  // Version 1 into a new folder.
  ASSERT_TRUE(publicar::publicar({.bloques = 12}, tmp / "v1"));
  subir(**s3, tmp / "v1");
  const Instalador instalador(carpeta, *Origen::con_base((*s3)->base()));
  auto plan = instalador.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(plan->bloques.size(), 12u);
  EXPECT_EQ(plan->binarios.size(), publicar::archivos_sueltos(1).size());
  auto r = instalador.instalar(*plan, nullptr);
  ASSERT_TRUE(r) << r.error().completo();
  comprobar(carpeta, tmp / "v1", *plan, 1, std::nullopt);
  EXPECT_NE(fs::status(carpeta / "hub.exe").permissions() & fs::perms::owner_exec, fs::perms::none);

  // Version 2 over it: only what changed comes again.
  std::map<std::string, ino_t> inodos;
  for (const auto& e : fs::recursive_directory_iterator(carpeta))
    if (e.is_regular_file()) inodos[e.path().lexically_relative(carpeta).generic_string()] = inodo(e.path());
  const auto marcador_v1 = leer_marcador(carpeta);
  ASSERT_TRUE(publicar::publicar({.version = 2, .bloques = 12}, tmp / "v2"));
  subir(**s3, tmp / "v2");
  plan = instalador.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  ASSERT_EQ(plan->binarios.size(), 1u);
  EXPECT_EQ(plan->binarios[0].nombre, "clientcfg.dat");
  r = instalador.instalar(*plan, nullptr);
  ASSERT_TRUE(r) << r.error().completo();
  comprobar(carpeta, tmp / "v2", *plan, 2, marcador_v1);

  std::set<std::string> cambiados{"clientcfg.dat"};
  for (const auto& b : plan->bloques) cambiados.insert("blocks/" + nombre_bloque(b.seq));
  std::size_t iguales = 0;
  for (const auto& [nombre, ino] : inodos) {
    if (!fs::exists(carpeta / nombre)) continue;  // dropped by version 2
    if (nombre == "blocks/index.mf" || nombre == ".mf_install.json") continue;
    EXPECT_EQ(inodo(carpeta / nombre) != ino, cambiados.contains(nombre)) << nombre;
    iguales += cambiados.contains(nombre) ? 0 : 1;
  }
  EXPECT_GT(iguales, 0u);
  EXPECT_FALSE(plan->bloques.empty());
  EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta) / "00000001.mfb"));  // dropped by version 2

  s3->reset();
  if (tmpdir_antes)
    setenv("TMPDIR", tmpdir_antes->c_str(), 1);
  else
    unsetenv("TMPDIR");
}

}  // namespace
}  // namespace mf
