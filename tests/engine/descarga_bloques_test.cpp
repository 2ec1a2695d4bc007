// The parallel block download against the fake depot, into real folders.
#include "mf/engine/flujos/descarga_bloques.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "descarga_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/disco/bloques.hpp"
#include "mf/engine/disco/talleres_descarga.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::Guion;
using prueba::leer;
using namespace std::chrono_literals;

struct DescargaBloques : prueba::DescargaDePrueba {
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
  // Every download succeeded, every block file holds its body and the counter holds their sum.
  void todos_en_disco(const ResultadosBloques& r, const std::vector<BlockRef>& bloques) {
    ASSERT_EQ(r.size(), bloques.size());
    for (const auto& x : r) EXPECT_TRUE(x) << x.error().completo();
    std::uint64_t total = 0;
    for (const auto& b : bloques) {
      EXPECT_EQ(leer(carpeta_bloques(carpeta) / nombre_bloque(b.seq)), cuerpos[b.seq]);
      total += b.size;
    }
    EXPECT_EQ(contador, total);
  }
  std::map<std::uint32_t, std::string> cuerpos;
};

TEST_F(DescargaBloques, ListaVacia) {
  EXPECT_TRUE(bajar_bloques(origen, carpeta, {}, contador).empty());
  EXPECT_TRUE(depot.peticiones().empty());
}

TEST_F(DescargaBloques, SeisBloquesCuatroALaVez) {
  const auto bloques = publicar(6, 2s);  // long enough that the first four are all in flight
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
  todos_en_disco(r, bloques);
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

// The file behind a descriptor, as the flush seam sees it.
std::string ruta_de(int fd) {
  char b[4096];
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd).c_str(), b, sizeof b);
  return n > 0 ? std::string(b, static_cast<std::size_t>(n)) : std::string();
}

std::size_t hilos_del_proceso() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), {}));
}

// A flush that fails is a failed attempt like any other, also now that it runs after the block has
// given its request slot back: the block asks for a slot again, its bytes leave the counter and no
// part file stays. Once it recovers; once it never does.
TEST_F(DescargaBloques, CierreQueFallaSeReintenta) {
  for (const bool siempre : {false, true}) {
    SCOPED_TRACE(siempre ? "siempre" : "una vez");
    costuras_.lineas.clear();
    fs::remove_all(carpeta);
    prueba::DepotFalso d;
    Origen o = *Origen::con_base(d.base());
    std::map<std::uint32_t, std::string> c;
    std::vector<BlockRef> bloques;
    for (std::uint32_t seq = 1; seq <= 8; ++seq) {
      std::string cuerpo = fmt::format("cuerpo {} ", seq) + std::string(30000 + seq, char('a' + seq));
      bloques.push_back({seq, static_cast<std::uint32_t>(cuerpo.size()), crypt::hash_hex(cuerpo)});
      d.poner(key(seq), cuerpo);
      c[seq] = std::move(cuerpo);
    }
    std::atomic<int> fallados{0};
    mf::costuras().sincronizar = [&](int fd) {
      if (ruta_de(fd).ends_with("/00000003.part") && (siempre || fallados == 0)) {
        ++fallados;
        return EIO;
      }
      return ::fsync(fd) == 0 ? 0 : errno;
    };
    std::atomic<std::uint64_t> n{0};
    const auto r = bajar_bloques(o, carpeta, bloques, n);
    mf::costuras().sincronizar = nullptr;
    ASSERT_EQ(r.size(), 8u);
    std::vector<std::string> fallos;
    for (const auto& x : r)
      if (!x) fallos.push_back(x.error().completo());
    std::uint64_t esperado = 0;
    for (const auto& b : bloques)
      if (b.seq != 3 || !siempre) {
        EXPECT_EQ(leer(carpeta_bloques(carpeta) / nombre_bloque(b.seq)), c[b.seq]);
        esperado += b.size;
      }
    EXPECT_EQ(n, esperado);
    EXPECT_LE(d.max_en_vuelo(), BLOQUES_EN_VUELO);
    EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta) / "00000003.part"));
    const std::string eio = Fallo::del_sistema(EIO).completo();
    if (siempre) {
      EXPECT_EQ(fallos, (std::vector<std::string>{"bloque 3: blocks/00000003.mfb: agotados 5 intentos: " + eio}));
      EXPECT_EQ(d.cuantas(key(3)), 5u);
      EXPECT_EQ(costuras_.lineas.size(), 4u);
      EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta) / "00000003.mfb"));
    } else {
      EXPECT_TRUE(fallos.empty());
      EXPECT_EQ(d.cuantas(key(3)), 2u);
      EXPECT_EQ(costuras_.lineas, (std::vector<std::string>{"[install] blocks/00000003.mfb: intento 1/5 falló (" + eio +
                                                            "); reintento en 500ms\n"}));
    }
  }
}

// Blocks being flushed do not hold request slots: while the first flushes wait, later blocks are
// requested, never more than four at once, until the closing stage is full; then the finishing
// transfers keep their slots and nothing more is requested.
TEST_F(DescargaBloques, CierresPendientesNoOcupanCupo) {
  constexpr std::size_t LLENO = TalleresDescarga::CIERRES + BLOQUES_EN_VUELO;
  const auto bloques = publicar(LLENO + 6);
  std::mutex m;
  std::condition_variable cv;
  std::size_t dentro = 0, max_dentro = 0;
  bool soltar = false, lleno_visto = false;
  mf::costuras().sincronizar = [&](int fd) {
    std::unique_lock l(m);
    max_dentro = std::max(max_dentro, ++dentro);
    // Held until every slot and every place of the stage is taken (or a long while, if never).
    const auto hasta = std::chrono::steady_clock::now() + 20s;
    while (!soltar && std::chrono::steady_clock::now() < hasta) {
      if (depot.peticiones().size() >= LLENO) lleno_visto = soltar = true;
      cv.wait_for(l, 5ms);
    }
    soltar = true;
    cv.notify_all();
    --dentro;
    return ::fsync(fd) == 0 ? 0 : errno;
  };
  const auto r = bajar_bloques(origen, carpeta, bloques, contador);
  mf::costuras().sincronizar = nullptr;
  EXPECT_TRUE(lleno_visto);
  EXPECT_LE(max_dentro, TalleresDescarga::HILOS_CIERRE);
  EXPECT_GT(max_dentro, BLOQUES_EN_VUELO);
  EXPECT_LE(depot.max_en_vuelo(), BLOQUES_EN_VUELO);
  todos_en_disco(r, bloques);
}

// A failed flush of the file system fails every block it was to cover: each is fetched again, and
// none takes its name unflushed.
TEST_F(DescargaBloques, UnFlushFallidoReintentaLoQueCubria) {
  const auto bloques = publicar(8);
  std::atomic<int> flushes{0};
  mf::costuras().sincronizar_sistema = [&](int fd) {
    if (flushes++ == 0) return EIO;
    return ::syncfs(fd) == 0 ? 0 : errno;
  };
  const auto r = bajar_bloques(origen, carpeta, bloques, contador);
  mf::costuras().sincronizar_sistema = nullptr;
  todos_en_disco(r, bloques);
  ASSERT_FALSE(costuras_.lineas.empty());
  std::size_t pedidas = 0;
  for (const auto& b : bloques) pedidas += depot.cuantas(key(b.seq));
  EXPECT_EQ(pedidas, bloques.size() + costuras_.lineas.size());
  const std::string eio = Fallo::del_sistema(EIO).completo();
  for (const auto& l : costuras_.lineas) {
    EXPECT_TRUE(l.starts_with("[install] blocks/")) << l;
    EXPECT_TRUE(l.ends_with(".mfb: intento 1/5 falló (" + eio + "); reintento en 500ms\n")) << l;
  }
  for (const auto& e : fs::directory_iterator(carpeta_bloques(carpeta))) EXPECT_NE(e.path().extension(), ".part");
}

// Many blocks go through the same few writer and closing threads: no thread per block.
TEST_F(DescargaBloques, MuchosBloquesPocosHilos) {
  const auto bloques = publicar(200);
  // The fake depot starts its own threads once listening: after one answer they all exist.
  ASSERT_TRUE(origen.bajar(key(1)));
  const std::size_t antes = hilos_del_proceso();
  const auto r = bajar_bloques(origen, carpeta, bloques, contador);
  EXPECT_LE(hilos_del_proceso(), antes + TalleresDescarga::ESCRITORES + TalleresDescarga::HILOS_CIERRE + 1);
  todos_en_disco(r, bloques);
  for (const auto& e : fs::directory_iterator(carpeta_bloques(carpeta))) EXPECT_NE(e.path().extension(), ".part");
}

TEST_F(DescargaBloques, UnHashQueNoEsDeMinusculasNuncaCoincideYSeMuestraTalCual) {
  // The right digest in upper case: compared as text, it never matches, and the failure shows it as written.
  std::string mayus = crypt::hash_hex(std::string_view("bueno"));
  for (auto& c : mayus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const BlockRef b{43, 5, mayus};
  depot.poner(key(43), "bueno");
  fs::create_directories(carpeta_bloques(carpeta));
  auto r = bajar_bloque(origen, carpeta, b, contador);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            fmt::format("bloque 43: blocks/00000043.mfb: agotados 5 intentos: blocks/00000043.mfb: BLAKE3 {} no "
                        "coincide con el pin {}",
                        crypt::hash_hex(std::string_view("bueno")), mayus));
  EXPECT_FALSE(fs::exists(carpeta_bloques(carpeta) / "00000043.mfb"));
}

}  // namespace
}  // namespace mf
