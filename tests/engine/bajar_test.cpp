// Whole-object downloads with retries, against the fake depot over real TCP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "lanzamiento.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/flujos/instalador.hpp"
#include "plazos.hpp"
#include "servidor_tls.hpp"
#include "temporal.hpp"

namespace mf {
namespace {

using prueba::Guion;
using namespace std::chrono_literals;

struct Bajar : ::testing::Test {
  prueba::DepotFalso depot;
  prueba::CosturasDePrueba costuras{0.001};
  Origen origen = *Origen::con_base(depot.base() + "/");
};

TEST_F(Bajar, ObjetoEntero) {
  depot.poner("blocks/index.mf", "contenido");
  auto r = origen.bajar("blocks/index.mf");
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(*r, "contenido");
  EXPECT_TRUE(costuras.lineas.empty());
  ASSERT_EQ(depot.peticiones().size(), 1u);
  EXPECT_EQ(depot.peticiones()[0].ruta, "/depot/blocks/index.mf");
  // Only "accept: */*" as a default header: no user-agent.
  std::vector<std::string> nombres;
  auto vistas = depot.peticiones();
  for (const auto& [n, v] : vistas[0].cabeceras) {
    nombres.push_back(n);
    if (n == "accept") {
      EXPECT_EQ(v, "*/*");
    }
  }
  std::sort(nombres.begin(), nombres.end());
  EXPECT_EQ(nombres,
            (std::vector<std::string>{"Host", "LOCAL_ADDR", "LOCAL_PORT", "REMOTE_ADDR", "REMOTE_PORT", "accept"}));
}

TEST_F(Bajar, CuatroLineasYAgotados) {
  auto r = origen.bajar("blocks/index.mf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "blocks/index.mf: agotados 5 intentos: blocks/index.mf: HTTP 404 Not Found");
  EXPECT_EQ(r.error().plano(), "blocks/index.mf: agotados 5 intentos");
  EXPECT_EQ(costuras.lineas, (std::vector<std::string>{
                                 "[install] blocks/index.mf: intento 1/5 falló (blocks/index.mf: HTTP 404 Not Found); "
                                 "reintento en 500ms\n",
                                 "[install] blocks/index.mf: intento 2/5 falló (blocks/index.mf: HTTP 404 Not Found); "
                                 "reintento en 1s\n",
                                 "[install] blocks/index.mf: intento 3/5 falló (blocks/index.mf: HTTP 404 Not Found); "
                                 "reintento en 2s\n",
                                 "[install] blocks/index.mf: intento 4/5 falló (blocks/index.mf: HTTP 404 Not Found); "
                                 "reintento en 4s\n",
                             }));
  EXPECT_EQ(depot.cuantas("blocks/index.mf"), 5u);
}

TEST_F(Bajar, EstadosYTextos) {
  struct Caso {
    std::vector<Guion> guion;
    std::optional<std::string> cuerpo;  // success
    std::string fallo;                  // last attempt's full form otherwise
    std::size_t lineas;
  };
  Guion ok{.cuerpo = "bien"};
  std::vector<Caso> casos{
      {{Guion{.estado = 299, .cuerpo = "x"}}, "x", "", 0},
      {{Guion{.estado = 300}}, std::nullopt, "k: HTTP 300 Multiple Choices", 4},
      {{Guion{.estado = 503}, ok}, "bien", "", 1},
      {{Guion{.estado = 299 + 300}}, std::nullopt, "k: HTTP 599 <unknown status code>", 4},
      {{Guion{.estado = 418}}, std::nullopt, "k: HTTP 418 <unknown status code>", 4},
      {{Guion{.estado = 302, .cabeceras = {{"Location", "/depot/otro"}}}}, "redirigido", "", 0},
  };
  depot.poner("otro", "redirigido");
  for (auto& c : casos) {
    prueba::CosturasDePrueba cap(0.001);
    depot.guion("k", c.guion);
    auto base = Origen::con_base(depot.base());
    auto r = base->bajar("k");
    depot.guion("k", {});
    if (c.cuerpo) {
      ASSERT_TRUE(r) << r.error().completo();
      EXPECT_EQ(*r, *c.cuerpo);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().completo(), "k: agotados 5 intentos: " + c.fallo);
    }
    EXPECT_EQ(cap.lineas.size(), c.lineas);
    depot.poner("k", "");
  }
}

TEST_F(Bajar, PrimerIntentoSinTiempoYSegundoBien) {
  // GET limit 30 s scaled to 1.5 s; the first answer waits far longer.
  prueba::CosturasDePrueba cap(0.001, 0.05);
  depot.guion("m", {Guion{.cuerpo = "tarde", .pausa = 20s}, Guion{.cuerpo = "a tiempo"}});
  auto r = origen.bajar("m");
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(*r, "a tiempo");
  ASSERT_EQ(cap.lineas.size(), 1u);
  EXPECT_TRUE(cap.lineas[0].starts_with("[install] m: intento 1/5 falló (GET m: ")) << cap.lineas[0];
  EXPECT_TRUE(cap.lineas[0].ends_with("); reintento en 500ms\n")) << cap.lineas[0];
}

// A whole object handed over as it comes, as the query's staging copy takes the manifest.
struct Recibido : ReceptorCuerpo {
  std::string cuerpo;
  bool empezar() override {
    cuerpo.clear();
    return true;
  }
  bool trozo(std::string_view d) override {
    cuerpo += d;
    return true;
  }
};

// The manifest's three ways in: kept in memory, handed over as it comes (the query), stored as the
// installed copy (the install flow's second fetch). The body, or the failure.
std::vector<Resultado<std::string>> manifest_de_tres_maneras(const Origen& origen) {
  std::vector<Resultado<std::string>> r;
  r.push_back(origen.bajar("blocks/index.mf"));
  Recibido recibido;
  auto en = origen.bajar_en("blocks/index.mf", recibido);
  r.push_back(en ? Resultado<std::string>(recibido.cuerpo) : std::unexpected(en.error()));
  prueba::CarpetaTemporal carpeta;
  auto guardado = guardar_manifest_instalado(origen, carpeta.ruta());
  r.push_back(guardado ? Resultado<std::string>(prueba::leer(carpeta / "blocks" / "index.mf"))
                       : std::unexpected(guardado.error()));
  return r;
}

// A large manifest on a slow link arrives whole: only its head has a time limit (scaled here to
// 1.5 s), its body the stall and rate bounds of every download (3 s). It takes some 2.5 s here,
// 1 KiB every 100 ms; a limit on the whole request would cut every attempt.
TEST_F(Bajar, ManifestLentoLlegaEntero) {
  prueba::CosturasDePrueba cap(0.001, 0.05);
  std::string manifest;
  for (int i = 0; manifest.size() < 25 * 1024; ++i) manifest += std::to_string(i) + ",";
  depot.guion("blocks/index.mf", {Guion{.cuerpo = manifest, .pausa_por_trozo = 100ms, .trozo = 1024}});
  for (const auto& r : manifest_de_tres_maneras(origen)) {
    ASSERT_TRUE(r) << r.error().completo();
    EXPECT_EQ(*r, manifest);
  }
  EXPECT_TRUE(cap.lineas.empty());
  EXPECT_EQ(depot.cuantas("blocks/index.mf"), 3u);
}

// A body that stops, or only trickles, after its head still fails each attempt within the bounds
// (scaled here to 600 ms), and the download after five.
TEST_F(Bajar, ManifestQueSeDetieneFalla) {
  prueba::CosturasDePrueba cap(0.001, 0.01);
  struct Caso {
    const char* nombre;
    Guion guion;
    std::string fallo;
  };
  const std::vector<Caso> casos{
      {"se calla", Guion{.cuerpo = std::string(4096, 'm'), .colgar = true}, "sin recibir datos durante 600ms"},
      {"gotea", Guion{.cuerpo = std::string(4096, 'm'), .pausa_por_trozo = 20ms, .trozo = 1},
       "menos de 614 bytes recibidos en 600ms"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::DepotFalso d;
    d.guion("blocks/index.mf", {c.guion});
    auto o = Origen::con_base(d.base());
    for (const auto& r : manifest_de_tres_maneras(*o)) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().completo(), "blocks/index.mf: agotados 5 intentos: leer blocks/index.mf: " + c.fallo);
    }
    EXPECT_EQ(d.cuantas("blocks/index.mf"), 15u);
  }
}

TEST_F(Bajar, CuerpoCortadoEsErrorDeLectura) {
  depot.guion("c", {Guion{.cuerpo = std::string(100000, 'x'), .trozo = 1000, .cortar_en = 5000}});
  auto r = origen.bajar("c");
  ASSERT_FALSE(r);
  auto m = r.error().mensajes();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0], "c: agotados 5 intentos");
  EXPECT_EQ(m[1], "leer c");
  EXPECT_EQ(costuras.lineas.size(), 4u);
  EXPECT_TRUE(costuras.lineas[0].starts_with("[install] c: intento 1/5 falló (leer c: ")) << costuras.lineas[0];
}

TEST_F(Bajar, SinConexionEsErrorDeGet) {
  auto cerrado = Origen::con_base("http://127.0.0.1:1/depot");
  auto r = cerrado->bajar("x");
  ASSERT_FALSE(r);
  auto m = r.error().mensajes();
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[1], "GET x");
}

TEST_F(Bajar, DemasiadasRedirecciones) {
  depot.guion("bucle", {Guion{.estado = 302, .cabeceras = {{"Location", "/depot/bucle"}}}});
  auto r = origen.bajar("bucle");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().mensajes()[1], "GET bucle") << r.error().completo();
  EXPECT_EQ(depot.cuantas("bucle"), 5u * 11u)
      << r.error().completo();  // the first request and 10 redirects per attempt
}

TEST_F(Bajar, KeyInseguraSinPeticionNiLinea) {
  auto r = origen.bajar("../fuera");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "key inseguro (traversal): ../fuera");
  EXPECT_TRUE(costuras.lineas.empty());
  EXPECT_TRUE(depot.peticiones().empty());
}

TEST_F(Bajar, CredencialesComoBasicYNuncaEnMensajes) {
  auto con = Origen::con_base(depot.base("usuario:clave-secreta"));
  depot.guion("x", {Guion{.estado = 500}});
  auto r = con->bajar("x");
  ASSERT_FALSE(r);
  ASSERT_FALSE(depot.peticiones().empty());
  EXPECT_EQ(depot.peticiones()[0].autorizacion, "Basic dXN1YXJpbzpjbGF2ZS1zZWNyZXRh");
  EXPECT_EQ(depot.peticiones()[0].ruta, "/depot/x");

  auto cerrado = Origen::con_base("http://usuario:clave-secreta@127.0.0.1:1/depot");
  auto r2 = cerrado->bajar("x");
  ASSERT_FALSE(r2);
  for (const auto& texto : {r.error().completo(), r2.error().completo()}) {
    EXPECT_EQ(texto.find("clave-secreta"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("usuario"), std::string::npos) << texto;
  }
  for (const auto& l : costuras.lineas) EXPECT_EQ(l.find("clave-secreta"), std::string::npos) << l;
}

TEST_F(Bajar, EsperaDeUnoNoFrenaAOtros) {
  // Two operations on one loop: while the first waits between attempts, the second transfers.
  prueba::CosturasDePrueba cap(0.1);  // waits of 50, 100, 200 and 400 ms
  depot.poner("bien", "datos");
  std::optional<Resultado<std::string>> a, b;
  std::size_t intentos_de_a_al_terminar_b = 0;
  origen.bajar("falta", [&](Resultado<std::string> r) { a = std::move(r); });
  origen.bucle().despues(30ms, [&] {
    origen.bajar("bien", [&](Resultado<std::string> r) {
      b = std::move(r);
      intentos_de_a_al_terminar_b = depot.cuantas("falta");
    });
  });
  ASSERT_TRUE(prueba::correr_hasta(origen.bucle(), [&] { return a && b; }));
  ASSERT_TRUE(*b);
  EXPECT_FALSE(*a);
  EXPECT_LT(intentos_de_a_al_terminar_b, 5u);
  EXPECT_EQ(depot.cuantas("falta"), 5u);
}

}  // namespace
}  // namespace mf

namespace mf {
namespace {

// Restores the proxy variables after a test.
struct VariablesDeProxy {
  std::vector<std::pair<std::string, std::optional<std::string>>> antes;
  VariablesDeProxy() {
    for (const char* n :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      const char* v = std::getenv(n);
      antes.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(n);
    }
  }
  ~VariablesDeProxy() {
    for (auto& [n, v] : antes)
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
  }
};

TEST(Proxy, DeLasVariablesDelEntorno) {
  prueba::DepotFalso proxy;  // records the request it receives in proxy form
  prueba::CosturasDePrueba costuras;
  VariablesDeProxy vars;
  const std::string destino = "http://127.0.0.1:1/depot";  // nothing listens there
  setenv("HTTP_PROXY", proxy.base().c_str(), 1);           // upper case: curl alone would not use it
  auto r = Origen::con_base(destino)->bajar("x");
  ASSERT_FALSE(r);
  ASSERT_FALSE(proxy.peticiones().empty());
  EXPECT_EQ(proxy.peticiones()[0].ruta, "http://127.0.0.1:1/depot/x");

  setenv("NO_PROXY", "127.0.0.1", 1);
  auto antes = proxy.peticiones().size();
  auto r2 = Origen::con_base(destino)->bajar("x");
  ASSERT_FALSE(r2);
  EXPECT_EQ(proxy.peticiones().size(), antes);  // went straight to the closed port
  EXPECT_EQ(r2.error().mensajes()[1], "GET x");
}

}  // namespace
}  // namespace mf

namespace mf {
namespace {

TEST(Tls, CertificadoFueraDeLasRaicesDelPrograma) {
  prueba::ServidorTls tls;
  prueba::CosturasDePrueba costuras;
  auto o = Origen::con_base(tls.base() + "/depot");
  auto r = o->bajar("x");
  ASSERT_FALSE(r);
  auto m = r.error().mensajes();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1], "GET x");
  EXPECT_NE(m[2].find("certificate"), std::string::npos) << m[2];
  EXPECT_EQ(o->huella("x"), std::nullopt);
}

// A root list that trusts the server, where OpenSSL's own default looks (SSL_CERT_FILE), changes
// nothing: the certificate is checked against the program's roots only, straight or after a plain
// HTTP depot redirects there, on every request of a loop that served others before.
TEST(Tls, SoloLasRaicesDelProgramaTambienTrasRedirigir) {
  prueba::ServidorTls tls;
  prueba::DepotFalso depot;
  prueba::CosturasDePrueba costuras;
  prueba::CarpetaTemporal carpeta;
  {
    std::FILE* f = std::fopen((carpeta / "raices.pem").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(tls.certificado_pem().c_str(), f);
    std::fclose(f);
  }
  prueba::VariableTemporal archivo("SSL_CERT_FILE", (carpeta / "raices.pem").string());
  prueba::VariableTemporal carpeta_raices("SSL_CERT_DIR", carpeta.ruta().string());
  depot.poner("claro", "sin cifrar");
  depot.guion("a-https", {Guion{.estado = 302, .cabeceras = {{"Location", tls.base() + "/depot/x"}}}});
  auto o = Origen::con_base(depot.base());
  for (const char* key : {"claro", "a-https", "claro", "a-https"}) {
    SCOPED_TRACE(key);
    auto r = o->bajar(key);
    if (std::string_view(key) == "claro") {
      ASSERT_TRUE(r) << r.error().completo();
      EXPECT_EQ(*r, "sin cifrar");
      continue;
    }
    ASSERT_FALSE(r);
    // The roots were read and the check ran: not a root list that failed to load.
    EXPECT_NE(r.error().completo().find("SSL certificate problem"), std::string::npos) << r.error().completo();
  }
  auto directo = Origen::con_base(tls.base() + "/depot")->bajar("x");
  ASSERT_FALSE(directo);
  EXPECT_NE(directo.error().completo().find("SSL certificate problem"), std::string::npos)
      << directo.error().completo();
}

TEST(Tls, RaicesDelProgramaEnUnArchivoSellado) {
  const std::string& ruta = archivo_certificados_raiz();
  ASSERT_FALSE(ruta.empty());
  EXPECT_EQ(&ruta, &archivo_certificados_raiz());  // made once
  std::FILE* f = std::fopen(ruta.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string leido;
  char trozo[4096];
  for (std::size_t n; (n = std::fread(trozo, 1, sizeof trozo, f)) > 0;) leido.append(trozo, n);
  std::fclose(f);
  EXPECT_EQ(leido, certificados_raiz());
  // Nothing, the process itself included, can change them.
  const int fd = ::open(ruta.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    EXPECT_EQ(::write(fd, "x", 1), -1);
    EXPECT_NE(::ftruncate(fd, 0), 0);
    ::close(fd);
  }
  EXPECT_EQ(std::filesystem::file_size(ruta), certificados_raiz().size());
}

}  // namespace
}  // namespace mf
