// The listing against a real S3 implementation (s3rver on loopback).
#include "s3rver.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mf/engine/origen.hpp"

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

}  // namespace
}  // namespace mf
