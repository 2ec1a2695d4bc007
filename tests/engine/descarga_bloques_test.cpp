// The parallel block download against the fake depot, into real folders.
#include "mf/engine/descarga_bloques.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/bloques.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::Guion;
using prueba::leer;
using namespace std::chrono_literals;

struct DescargaBloques : ::testing::Test {
  prueba::CarpetaTemporal tmp;
  prueba::DepotFalso depot;
  prueba::CosturasDePrueba costuras_{0.001};
  Origen origen = *Origen::con_base(depot.base());
  fs::path carpeta = tmp / "juego";
  std::atomic<std::uint64_t> contador{0};

  // Blocks 1..n, published; each body differs.
  std::vector<BlockRef> publicar(std::uint32_t n, std::chrono::milliseconds pausa = 0ms) {
    std::vector<BlockRef> r;
    for (std::uint32_t seq = 1; seq <= n; ++seq) {
      std::string cuerpo = fmt::format("bloque {} ", seq) + std::string(1000 + seq, static_cast<char>('a' + seq % 26));
      r.push_back({seq, static_cast<std::uint32_t>(cuerpo.size()), crypt::hash_hex(cuerpo)});
      depot.guion(key(seq), {{.cuerpo = cuerpo, .pausa = pausa}});
      cuerpos[seq] = std::move(cuerpo);
    }
    return r;
  }
  static std::string key(std::uint32_t seq) { return "blocks/" + nombre_bloque(seq); }
  std::map<std::uint32_t, std::string> cuerpos;
};

TEST_F(DescargaBloques, ListaVacia) {
  EXPECT_TRUE(bajar_bloques(origen, carpeta, {}, contador).empty());
  EXPECT_TRUE(depot.peticiones().empty());
}

TEST_F(DescargaBloques, SeisBloquesCuatroALaVez) {
  const auto bloques = publicar(6, 150ms);
  const auto r = bajar_bloques(origen, carpeta, bloques, contador);
  ASSERT_EQ(r.size(), 6u);
  for (const auto& x : r) EXPECT_TRUE(x) << x.error().completo();
  EXPECT_EQ(depot.max_en_vuelo(), 4u);
  // The first four start together; the fifth and sixth when slots free up.
  const auto p = depot.peticiones();
  ASSERT_EQ(p.size(), 6u);
  std::set<std::string> primeras, ultimas;
  for (std::size_t i = 0; i < 6; ++i) (i < 4 ? primeras : ultimas).insert(p[i].ruta);
  EXPECT_EQ(primeras, (std::set<std::string>{"/depot/blocks/00000001.mfb", "/depot/blocks/00000002.mfb",
                                             "/depot/blocks/00000003.mfb", "/depot/blocks/00000004.mfb"}));
  EXPECT_EQ(ultimas, (std::set<std::string>{"/depot/blocks/00000005.mfb", "/depot/blocks/00000006.mfb"}));
  std::uint64_t total = 0;
  for (const auto& b : bloques) {
    EXPECT_EQ(leer(carpeta_bloques(carpeta) / nombre_bloque(b.seq)), cuerpos[b.seq]);
    total += b.size;
  }
  EXPECT_EQ(contador, total);
}

TEST_F(DescargaBloques, UnoFallaEntreDiez) {
  const auto bloques = publicar(10);
  depot.guion(key(7), {{.estado = 404}});
  const auto r = bajar_bloques(origen, carpeta, bloques, contador);
  ASSERT_EQ(r.size(), 10u);
  std::vector<std::string> fallos;
  for (const auto& x : r)
    if (!x) fallos.push_back(x.error().completo());
  EXPECT_EQ(fallos,
            (std::vector<std::string>{
                "bloque 7: blocks/00000007.mfb: agotados 5 intentos: blocks/00000007.mfb: HTTP 404 Not Found"}));
  EXPECT_EQ(depot.cuantas(key(7)), 5u);
  std::uint64_t total = 0;
  for (const auto& b : bloques) {
    if (b.seq == 7) continue;
    EXPECT_EQ(leer(carpeta_bloques(carpeta) / nombre_bloque(b.seq)), cuerpos[b.seq]);
    total += b.size;
  }
  EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta) / "00000007.mfb"));
  EXPECT_EQ(contador, total);
  EXPECT_EQ(costuras_.lineas.size(), 4u);
}

TEST_F(DescargaBloques, ResultadosEnOrdenDeFin) {
  // Block 1 fails slowly, block 3 at once: block 3's failure comes first.
  auto bloques = publicar(3);
  depot.guion(key(1), {{.estado = 503, .pausa = 60ms}});
  depot.guion(key(3), {{.estado = 404}});
  const auto r = bajar_bloques(origen, carpeta, bloques, contador);
  ASSERT_EQ(r.size(), 3u);
  std::vector<std::string> fallos;
  for (const auto& x : r)
    if (!x) fallos.push_back(x.error().completo());
  EXPECT_EQ(fallos,
            (std::vector<std::string>{
                "bloque 3: blocks/00000003.mfb: agotados 5 intentos: blocks/00000003.mfb: HTTP 404 Not Found",
                "bloque 1: blocks/00000001.mfb: agotados 5 intentos: blocks/00000001.mfb: HTTP 503 Service Unavailable",
            }));
  EXPECT_TRUE(fs::exists(carpeta_bloques(carpeta) / "00000002.mfb"));
}

TEST_F(DescargaBloques, DigestDistintoDejaElArchivoViejo) {
  // Seq 42's file exists with other content; the depot serves bytes that do not match the manifest.
  const BlockRef b{42, 5, crypt::hash_hex(std::string_view("bueno"))};
  depot.poner(key(42), "malo!");
  fs::create_directories(carpeta_bloques(carpeta));
  {
    std::FILE* f = std::fopen((carpeta_bloques(carpeta) / "00000042.mfb").c_str(), "wb");
    std::fputs("viejo contenido", f);
    std::fclose(f);
  }
  auto r = bajar_bloque(origen, carpeta, b, contador);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            fmt::format("bloque 42: blocks/00000042.mfb: agotados 5 intentos: blocks/00000042.mfb: BLAKE3 {} no "
                        "coincide con el pin {}",
                        crypt::hash_hex(std::string_view("malo!")), b.hash));
  EXPECT_EQ(depot.cuantas("blocks/00000042.mfb"), 5u);
  EXPECT_EQ(leer(carpeta_bloques(carpeta) / "00000042.mfb"), "viejo contenido");
  EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta) / "00000042.part"));
  EXPECT_EQ(contador, 0u);
  EXPECT_TRUE(costuras_.lineas[0].starts_with("[install] blocks/00000042.mfb: intento 1/5 falló ("))
      << costuras_.lineas[0];
}

}  // namespace
}  // namespace mf
