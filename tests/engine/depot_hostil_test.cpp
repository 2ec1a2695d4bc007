// Hostile or broken depots: bodies without end, names that try to leave the install folder,
// sizes near 2^64, repeated block numbers. Every case ends in a clear outcome, never a crash or
// unbounded memory.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "instalacion_prueba.hpp"
#include "lanzamiento.hpp"
#include "mf/crypt/blake3.hpp"
#include "mf/engine/deposito/listado.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/disco/marcador.hpp"
#include "mf/engine/disco/ruta_segura.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "plazos.hpp"
#include "servidor_crudo.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;
using prueba::Guion;
using V = std::vector<std::string>;
using namespace std::string_literals;
using namespace std::chrono_literals;

// A whole object handed over as it comes, as the query's staging copy takes the manifest.
struct Recibido : ReceptorCuerpo {
  std::string cuerpo;
  std::size_t empezados = 0;
  bool empezar() override {
    cuerpo.clear();
    ++empezados;
    return true;
  }
  bool trozo(std::string_view d) override {
    cuerpo += d;
    return true;
  }
};

// The manifest, kept in memory or handed over, is bounded alike: an answer that announces more
// than 256 MiB fails at its head, before any of the body is read, with a text that says why.
TEST(DepotHostil, ManifestEnormeFallaSinLeerlo) {
  prueba::CosturasDePrueba costuras;
  for (const char* largo : {"268435457", "+268435457", "1125899906842624000", "99999999999999999999999"}) {
    prueba::ServidorCrudo srv("HTTP/1.1 200 OK\r\nContent-Length: "s + largo + "\r\nConnection: close\r\n\r\n{}");
    const std::string texto =
        "blocks/index.mf: agotados 5 intentos: leer blocks/index.mf: respuesta de más de 268435456 bytes";
    auto r = Origen::con_base(srv.base())->bajar("blocks/index.mf");
    ASSERT_FALSE(r) << largo;
    EXPECT_EQ(r.error().completo(), texto) << largo;
    Recibido recibido;
    auto en = Origen::con_base(srv.base())->bajar_en("blocks/index.mf", recibido);
    ASSERT_FALSE(en) << largo;
    EXPECT_EQ(en.error().completo(), texto) << largo;
    EXPECT_EQ(recibido.empezados, 0u);
  }
}

// An error answer is only its status, whatever length it announces; nothing of it is handed over.
TEST(DepotHostil, ErrorConCuerpoEnormeEsSoloSuEstado) {
  prueba::CosturasDePrueba costuras;
  prueba::ServidorCrudo srv("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 99999999999\r\n\r\nxx");
  const std::string texto = "blocks/index.mf: agotados 5 intentos: blocks/index.mf: HTTP 503 Service Unavailable";
  auto r = Origen::con_base(srv.base())->bajar("blocks/index.mf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), texto);
  Recibido recibido;
  auto en = Origen::con_base(srv.base())->bajar_en("blocks/index.mf", recibido);
  ASSERT_FALSE(en);
  EXPECT_EQ(en.error().completo(), texto);
  EXPECT_EQ(recibido.empezados, 0u);
}

// A receptor that refuses ends the download at once: no further attempt.
TEST(DepotHostil, ReceptorQueRechazaNoSeReintenta) {
  prueba::CosturasDePrueba costuras;
  prueba::ServidorCrudo srv("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
  struct : ReceptorCuerpo {
    bool empezar() override { return true; }
    bool trozo(std::string_view) override { return false; }
  } rechaza;
  auto r = Origen::con_base(srv.base())->bajar_en("blocks/index.mf", rechaza);
  ASSERT_FALSE(r);
  EXPECT_EQ(srv.conexiones(), 1u);
  EXPECT_TRUE(costuras.lineas.empty());
}

TEST(DepotHostil, PaginaDeListadoAnunciadaEnormeFalla) {
  prueba::ServidorCrudo srv("HTTP/1.1 200 OK\r\nContent-Length: 4194305\r\nConnection: close\r\n\r\n<Key>x</Key>");
  auto origen = *Origen::con_base(srv.base());
  auto r = origen.listar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "respuesta de más de 4194304 bytes");
}

// Pages without end, each with a fresh token: the keys kept so far are bounded too.
TEST(DepotHostil, ListadoSinFinFalla) {
  prueba::CosturasDePrueba costuras(0.001, 1.0);
  prueba::DepotFalso depot;
  for (int i = 0; i < 8; ++i) depot.poner(fmt::format("{:02}", i) + std::string(1 << 20, 'k'), "");
  depot.paginar(1);
  auto r = Origen::con_base(depot.base())->listar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "ListObjectsV2: listado de más de 4194304 bytes");
  EXPECT_LT(depot.listados(), 8u);
}

// Listing answers of the raw server with these keys, page `n` (from 0) with a fresh token. Made
// once and patched with each page's number: a page of megabytes is copied only once per answer.
class PaginasSinFin {
 public:
  explicit PaginasSinFin(const std::vector<std::string>& keys) {
    const std::string c = prueba::pagina_listado(keys, std::string(DIGITOS, '0'));
    respuesta_ = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", c.size(), c);
    cuerpo_ = c.size();
    token_ = respuesta_.rfind(std::string(DIGITOS, '0'));
  }
  std::size_t cuerpo() const { return cuerpo_; }
  std::string operator()(std::size_t n) const {
    std::string r = respuesta_;
    const std::string numero = fmt::format("{:0{}}", n, DIGITOS);
    r.replace(token_, DIGITOS, numero);
    return r;
  }

 private:
  static constexpr std::size_t DIGITOS = 8;
  std::string respuesta_;
  std::size_t cuerpo_ = 0;
  std::size_t token_ = 0;  // where the token's digits are
};

// The listing as the query runs it (filtered), within the test's own deadline.
std::optional<Resultado<KeysListadas>> listar_filtrado(const Origen& origen) {
  std::optional<Resultado<KeysListadas>> r;
  origen.listar(incluir_en_listado, [&r](Resultado<KeysListadas> x) { r.emplace(std::move(x)); });
  prueba::correr_hasta(origen.bucle(), [&r] { return r.has_value(); });
  return r;
}

// Pages without end, each a little slow: the whole listing has a time bound (3 minutes, scaled
// here to 1.8 s), where a thousand pages used to be allowed whatever they took.
TEST(DepotHostil, ListadoLentoSinFinSeCortaATiempo) {
  prueba::CosturasDePrueba rapido(0.001, 1.0);
  costuras().escala_topes = 0.01;
  // Each answer goes out a line at a time, 30 ms apart: some 150 ms a page.
  prueba::ServidorCrudo depot(PaginasSinFin({"blocks/x.mfb"}), false, 30ms);
  const auto r = listar_filtrado(*Origen::con_base(depot.base() + "/depot"));
  ASSERT_TRUE(r) << "el listado sigue tras " << depot.conexiones() << " páginas";
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().completo(), "ListObjectsV2: listado sin terminar tras 1.8s");
  EXPECT_LT(depot.conexiones(), 100u);
}

// Pages without end of keys the filter drops, each just under the bound on one page: every page
// together is bounded too (512 MiB, far above a million real objects), where a thousand such
// pages used to be fetched.
TEST(DepotHostil, ListadoSinFinAcotadoEnBytes) {
  prueba::CosturasDePrueba costuras(0.001, 1.0);
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) keys.push_back(fmt::format("blocks/{:04}", i) + std::string(3950, 'b'));
  const PaginasSinFin paginas(keys);
  ASSERT_LT(paginas.cuerpo(), std::size_t{4} << 20);
  // The pages the listing takes: until their bytes pass the bound.
  const std::size_t tomadas = (std::size_t{512} << 20) / paginas.cuerpo() + 1;
  prueba::ServidorCrudo depot(paginas);
  const auto r = listar_filtrado(*Origen::con_base(depot.base() + "/depot"));
  ASSERT_TRUE(r) << "el listado sigue tras " << depot.conexiones() << " páginas";
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().completo(), "ListObjectsV2: listado de más de 536870912 bytes recibidos");
  EXPECT_EQ(depot.conexiones(), tomadas);
}

TEST(DepotHostil, ContentLengthDePetabytes) {
  prueba::ServidorCrudo srv("HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\nETag: \"e\"\r\n\r\n");
  auto h = Origen::con_base(srv.base())->huella("hub.exe");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->tam, UINT64_MAX);
  // The plan's total stops at the largest count instead of wrapping below what the run fetches.
  Plan p;
  p.bloques = {{1, 4096, ""}};
  p.binarios = {{.nombre = "hub.exe", .etag = "e", .tam = h->tam, .pin = std::nullopt},
                {.nombre = "x.dll", .etag = "", .tam = std::uint64_t{1} << 50, .pin = std::nullopt}};
  EXPECT_EQ(p.total_a_bajar(), UINT64_MAX);
  p.binarios.erase(p.binarios.begin());
  EXPECT_EQ(p.total_a_bajar(), (std::uint64_t{1} << 50) + 4096);
}

TEST(DepotHostil, ElListadoDescartaNombresConNul) {
  V keys{"hub.exe", "..\0x"s, "a\0b.dll"s, "ok.dll"};
  filtrar_listado(keys);
  EXPECT_EQ(keys, (V{"hub.exe", "ok.dll"}));
}

TEST(RutaDentro, Tabla) {
  const fs::path c = "/juegos/Marl & Flint";
  struct Caso {
    std::string nombre;
    bool dentro;
  };
  for (const Caso& k : std::vector<Caso>{
           {"hub.exe", true},      {"setting/OptionSet.dat", true},
           {"a//b", true},         {"...", true},
           {"a\\b", true},         {"a/./b", true},
           {"a/../b", true},       {"", false},
           {".", false},           {"..", false},
           {"a/..", false},        {"../x", false},
           {"a/../../x", false},   {"a\\..\\..\\x", false},
           {"/etc/passwd", false}, {"\\\\srv\\x", false},
           {"C:x", false},         {"C:\\Windows\\x", false},
           {"..\0x"s, false},      {"hub.exe\0.txt"s, false},
       })
    EXPECT_EQ(ruta_dentro(c, k.nombre), k.dentro) << k.nombre;
  EXPECT_TRUE(ruta_dentro("/juegos/x/", "hub.exe"));
  EXPECT_TRUE(ruta_dentro("juegos/../x", "hub.exe"));
  EXPECT_FALSE(ruta_dentro("juegos/x", "../y/hub.exe"));
  EXPECT_TRUE(ruta_dentro("juegos/x", "../x/hub.exe"));  // up and back in: still inside
}

// What the plan counts to fetch, less the loose files: the blocks' part of its total.
std::uint64_t bytes_de_bloques(const Plan& plan) {
  std::uint64_t t = 0;
  for (const auto& b : plan.binarios) t += b.tam;
  return plan.total_a_bajar() - t;
}

using Hostil = prueba::InstalacionDePrueba;

// Listed names that try to leave the folder are never asked for: only the safe ones reach a HEAD
// and the plan.
TEST_F(Hostil, NombresQueSalenDeLaCarpetaNoLleganAlPlan) {
  depot_.poner("blocks/index.mf", R"({"version":1,"block_size":0,"total_size":0,"files":[],"blocks":[]})");
  const V hostiles{"../fuera.dll",   "/etc/fuera", "C:fuera.dll", "\\fuera.dll", "a\\..\\..\\fuera.dll",
                   "x/../../fuera",  "..\0x"s,     "..\0"s,       "ok/..\0"s,    std::string(300, 'n') + ".dll",
                   "bien/dentro.dll"};
  depot_.guion_listado({Guion{.cuerpo = prueba::pagina_listado(hostiles, {})}});
  for (const auto& k : hostiles) depot_.poner(k, "x");
  depot_.poner("hub.exe", "h");
  depot_.poner("mf-session.exe", "s");
  auto plan = instalador().consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  V nombres;
  for (const auto& b : plan->binarios) nombres.push_back(b.nombre);
  EXPECT_EQ(nombres, (V{std::string(300, 'n') + ".dll", "bien/dentro.dll", "hub.exe", "mf-session.exe"}));
  for (const auto& p : depot_.peticiones()) {
    if (p.metodo == "HEAD") {
      EXPECT_EQ(p.ruta.find("fuera"), std::string::npos) << p.ruta;
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ / "juego"));
}

// A depot that lists the engine's own files: they are never fetched over the folder's own, and an
// entry injected through a listed marker never reaches the written marker.
TEST_F(Hostil, LosArchivosDelMotorNoSonDelDepot) {
  ASSERT_TRUE(prueba::publicar_en(depot_, {}, tmp_ / "v1"));
  const std::string marcador_falso =
      R"({"version": 9, "binarios": {"inyectado.dll": {"tam": 1, "etag": "x"}, "hub.exe": {"tam": 1, "etag": "e-1"}}})";
  const V propios{".mf_install.json", ".mf_install.json.part", "idioma.json", "hub.part"};
  V listados = propios;
  for (const auto& a : publicar::archivos_sueltos(1)) listados.push_back(a.nombre);
  depot_.guion_listado({Guion{.cuerpo = prueba::pagina_listado(listados, {})}});
  for (const auto& k : propios) depot_.poner(k, marcador_falso);
  const fs::path carpeta = tmp_ / "juego";
  fs::create_directories(carpeta);
  std::ofstream(carpeta / "idioma.json") << R"({"idioma":"en"})";
  auto i = instalador();
  auto plan = i.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  for (const auto& b : plan->binarios) EXPECT_EQ(std::count(propios.begin(), propios.end(), b.nombre), 0) << b.nombre;
  auto r = i.instalar(*plan, nullptr);
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(prueba::leer(carpeta / "idioma.json"), R"({"idioma":"en"})");
  Marcador esperado{1, {}};
  for (const auto& a : publicar::archivos_sueltos(1))
    esperado.anotar(a.nombre, {a.contenido.size(), "e-" + std::to_string(a.contenido.size())});
  EXPECT_EQ(prueba::leer(carpeta / ".mf_install.json"), serializar_marcador(esperado));
  for (const auto& p : depot_.peticiones()) {
    for (const auto& k : propios) EXPECT_NE(p.ruta, "/depot/" + codificar_key(k)) << p.metodo;
  }
  EXPECT_FALSE(fs::exists(carpeta / "hub.part"));
}

// A whole install from a depot whose manifest paths and listed names try to leave the folder: the
// manifest's own checks refuse what they cover, the rest (NUL, backslashes, overlong names) is
// never written, and nothing appears outside the install folder.
TEST_F(Hostil, InstalacionHostilNoEscribeFuera) {
  const std::string bloque = "abc";
  const std::string largo(300, 'n');
  depot_.poner("blocks/index.mf", R"({"version":1,"block_size":3,"total_size":3,"files":[)"
                                  R"(["..\u0000x",0,1,"h"],["a\\b",0,1,"h"],[")" +
                                      largo +
                                      R"(",0,1,"h"],["ok/..\u0000",0,1,"h"]],)"
                                      R"("blocks":[[1,3,")" +
                                      crypt::hash_hex(bloque) + R"("]]})");
  depot_.poner("blocks/00000001.mfb", bloque);
  const V hostiles{"../fuera.dll", "..\\fuera.dll", "x/../../fuera", "..\0fuera"s,
                   "ok/..\0"s,     largo + ".dll",  "a\\b.dll",      "bien/dentro.dll"};
  depot_.guion_listado({Guion{.cuerpo = prueba::pagina_listado(hostiles, {})}});
  for (const auto& k : hostiles) depot_.poner(k, "x");
  // Two folders above the install folder, so that a name that climbs lands somewhere visible.
  const fs::path carpeta = tmp_ / "a" / "b" / "juego";
  Instalador i(carpeta, *Origen::con_base(depot_.base()));
  auto plan = i.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  auto r = i.instalar(*plan, nullptr);
  // hub.exe and mf-session.exe are not published: a clear failure after a finished run.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().completo().find("hub.exe"), std::string::npos) << r.error().completo();
  EXPECT_EQ(prueba::leer(carpeta / "blocks" / "00000001.mfb"), bloque);
  EXPECT_EQ(prueba::leer(carpeta / "bien" / "dentro.dll"), "x");
  std::set<std::string> todo;
  for (const auto& e : fs::recursive_directory_iterator(tmp_.ruta())) {
    const std::string rel = e.path().lexically_relative(tmp_.ruta()).string();
    if (!rel.starts_with("tmp")) todo.insert(rel);
  }
  // The overlong name failed on its own (too long for a file name); nothing else is there.
  const std::string j = "a/b/juego/";
  EXPECT_EQ(todo, (std::set<std::string>{"a", "a/b", "a/b/juego", j + ".mf_install.json", j + "a\\b.dll", j + "bien",
                                         j + "bien/dentro.dll", j + "blocks", j + "blocks/00000001.mfb",
                                         j + "blocks/index.mf"}));
}

// Listed names whose HEAD requests all hang (a HEAD's limit scaled here to 1 s): the checks
// together have a time bound (2 minutes, scaled to 1.2 s), past which the names left count as not
// published, in the listing's order. Each used to cost its own limit, one after another.
TEST_F(Hostil, ComprobacionesQueSeCuelganSeCortanATiempo) {
  prueba::CosturasDePrueba rapido(0.001, 0.05);
  costuras().escala_topes = 0.01;
  depot_.poner("blocks/index.mf", R"({"version":1,"block_size":0,"total_size":0,"files":[],"blocks":[]})");
  V nombres;
  for (int i = 0; i < 60; ++i) nombres.push_back(fmt::format("datos/{:02}.dll", i));
  depot_.guion_listado({Guion{.cuerpo = prueba::pagina_listado(nombres, {})}});
  for (const auto& n : nombres) depot_.guion(n, {Guion{.cuerpo = "x", .pausa = 3s}});
  std::atomic<bool> hecho{false};
  Resultado<Plan> plan = fallo("sin plan");
  std::thread consulta([&] {
    plan = instalador().consultar(false);
    hecho = true;
  });
  const bool a_tiempo = prueba::esperar_hasta([&] { return hecho.load(); }, 30s);
  consulta.join();
  ASSERT_TRUE(a_tiempo) << "la consulta siguió más de 30 s";
  ASSERT_TRUE(plan) << plan.error().completo();
  V esperados = nombres;
  esperados.emplace_back("hub.exe");
  esperados.emplace_back("mf-session.exe");
  EXPECT_EQ(plan->no_publicados, esperados);
  EXPECT_TRUE(plan->binarios.empty());
  EXPECT_LT(depot_.cuantas(nombres.back()), 1u);
}

// The checks run a few at a time, yet the plan keeps the listing's order: names that answer and
// names whose HEAD hangs (each then fails on its own limit) alternate.
TEST_F(Hostil, ComprobacionesEnParaleloGuardanElOrden) {
  prueba::CosturasDePrueba costuras(0.001, 0.05);
  depot_.poner("blocks/index.mf", R"({"version":1,"block_size":0,"total_size":0,"files":[],"blocks":[]})");
  V nombres, publicados, callados;
  for (int i = 0; i < 12; ++i) {
    nombres.push_back(fmt::format("datos/{:02}.dll", i));
    if (i % 2 == 0) {
      depot_.poner(nombres.back(), std::string(std::size_t(i) + 1, 'x'));
      publicados.push_back(nombres.back());
    } else {
      depot_.guion(nombres.back(), {Guion{.cuerpo = "x", .pausa = 3s}});
      callados.push_back(nombres.back());
    }
  }
  nombres.emplace_back("hub.exe");
  depot_.poner("hub.exe", "h");
  publicados.emplace_back("hub.exe");
  depot_.guion_listado({Guion{.cuerpo = prueba::pagina_listado(nombres, {})}});
  auto plan = instalador().consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  V bajar;
  for (const auto& b : plan->binarios) bajar.push_back(b.nombre);
  EXPECT_EQ(bajar, publicados);
  for (std::size_t i = 0; i + 1 < plan->binarios.size(); ++i)
    EXPECT_EQ(plan->binarios[i].tam, 2 * i + 1) << plan->binarios[i].nombre;
  callados.emplace_back("mf-session.exe");
  EXPECT_EQ(plan->no_publicados, callados);
}

// Every report of a run, to check its totals.
class Totales : public Notificador {
 public:
  void avance(const Progreso& p) override {
    std::lock_guard l(m_);
    avances.push_back(p);
  }
  void aviso(const std::string&) override {}
  std::mutex m_;
  std::vector<Progreso> avances;
};

// A block whose manifest size disagrees with its body, even one whose digest matches: the block
// fails with a text that says so (before a byte of it is written), the others arrive, and no
// report of the run counts more than its total.
TEST_F(Hostil, TamanoDeBloqueQueNoCoincide) {
  const std::string grande(60 * 1024, 'g'), bien = "abc";
  depot_.poner("blocks/index.mf", R"({"version":1,"block_size":3,"total_size":13,"files":[],"blocks":[)"
                                  R"([1,10,")" +
                                      crypt::hash_hex(grande) + R"("],[2,3,")" + crypt::hash_hex(bien) + R"("]]})");
  depot_.poner("blocks/00000001.mfb", grande);
  depot_.poner("blocks/00000002.mfb", bien);
  depot_.poner("hub.exe", "h");
  auto i = instalador();
  auto plan = i.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(bytes_de_bloques(*plan), 13u);
  auto totales = std::make_shared<Totales>();
  auto r = i.instalar(*plan, totales);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            "bloque 1: blocks/00000001.mfb: agotados 5 intentos: blocks/00000001.mfb: el repo envía 61440 bytes en "
            "lugar de los 10 esperados");
  EXPECT_EQ(prueba::leer(tmp_ / "juego" / "blocks" / "00000002.mfb"), bien);
  EXPECT_FALSE(fs::exists(tmp_ / "juego" / "blocks" / "00000001.mfb"));
  EXPECT_FALSE(fs::exists(tmp_ / "juego" / "blocks" / "00000001.part"));
  EXPECT_FALSE(fs::exists(ruta_marcador(tmp_ / "juego")));
  for (const auto& p : totales->avances) {
    EXPECT_EQ(p.total, plan->total_a_bajar());
    EXPECT_LE(p.bajado, p.total);
  }
}

// A block body that never says where it ends (chunked, far longer than the block): the attempt
// fails as soon as the body passes the manifest's size, on each of the five attempts.
TEST_F(Hostil, BloqueSinFinSeCortaEnSuTamano) {
  const std::string bloque(1000, 'b');
  depot_.poner("blocks/index.mf", R"({"version":1,"block_size":1000,"total_size":1000,"files":[],"blocks":[)"
                                  R"([1,1000,")" +
                                      crypt::hash_hex(bloque) + R"("]]})");
  depot_.guion("blocks/00000001.mfb", {Guion{.cuerpo = std::string(std::size_t{32} << 20, 'z'), .troceado = true}});
  depot_.poner("hub.exe", "h");
  auto i = instalador();
  auto plan = i.consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  auto r = i.instalar(*plan, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            "bloque 1: blocks/00000001.mfb: agotados 5 intentos: blocks/00000001.mfb: el repo envía más de los 1000 "
            "bytes esperados");
  EXPECT_EQ(depot_.cuantas("blocks/00000001.mfb"), 5u);
  EXPECT_FALSE(fs::exists(tmp_ / "juego" / "blocks" / "00000001.part"));
}

// Blocks that repeat a number: the plan fetches each number once (two downloads would share one
// file), with the first entry's size and digest.
TEST_F(Hostil, SeqsRepetidosSeBajanUnaVez) {
  depot_.poner("blocks/index.mf", R"({"version":1,"block_size":4,"total_size":8,"files":[],"blocks":[)"
                                  R"({"seq":1,"size":4,"hash":"a"},{"seq":2,"size":4,"hash":"b"},)"
                                  R"({"seq":1,"size":9,"hash":"c"}]})");
  auto plan = instalador().consultar(false);
  ASSERT_TRUE(plan) << plan.error().completo();
  EXPECT_EQ(plan->manifest.blocks.size(), 3u);
  ASSERT_EQ(plan->bloques.size(), 2u);
  EXPECT_EQ(plan->bloques[0], (BlockRef{1, 4, "a"}));
  EXPECT_EQ(plan->bloques[1], (BlockRef{2, 4, "b"}));
  EXPECT_EQ(bytes_de_bloques(*plan), 8u);
}

}  // namespace
}  // namespace mf
