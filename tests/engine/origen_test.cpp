// Depot address, keys and the origin's construction.
#include "mf/engine/deposito/origen.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mf/core/proceso.hpp"
#include "mf/engine/deposito/cliente.hpp"
#include "mf/engine/disco/talleres_descarga.hpp"

namespace mf {
namespace {

// With the programs' start-up settings, a download buffer (and curl's receive buffer of the same
// size) comes from the heap, not from a mapping of its own made and unmade for every request.
TEST(UmbralesDeMemoria, BuferesDeDescargaEnElMonton) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer has an allocator of its own";
#else
  fijar_umbrales_de_memoria();
  const auto antes = ::mallinfo2().hblks;
  for (int i = 0; i < 3; ++i) {
    auto b = std::make_unique_for_overwrite<char[]>(ReservaBufers::TAM + 1);
    b[0] = 1;
    EXPECT_EQ(::mallinfo2().hblks, antes);
  }
#endif
}

TEST(Keys, SeguridadDeKeys) {
  for (const char* k :
       {"", "/hub.exe", "\\hub.exe", "C:hub.exe", "a:b", "a/./b", "a/../b", "..", ".", "a\\..\\b", "a/.."})
    EXPECT_FALSE(key_segura(k)) << k;
  for (const char* k : {"a//b", "...", "a/.hidden", "ab:c", "a\\b", "hub.exe", "a/", "blocks/index.mf", ":"})
    EXPECT_TRUE(key_segura(k)) << k;
}

TEST(Keys, Codificacion) {
  struct Caso {
    std::string entrada, salida;
  };
  for (const Caso& c : std::vector<Caso>{
           {"Marl & Flint.exe", "Marl%20%26%20Flint.exe"},
           {"setting/OptionSet.dat", "setting/OptionSet.dat"},
           {"\xC3\xA9", "%C3%A9"},
           {"a\\b", "a%5Cb"},
           {"-._~/AZaz09", "-._~/AZaz09"},
           {"%+=?#\x01\x7F", "%25%2B%3D%3F%23%01%7F"},
       })
    EXPECT_EQ(codificar_key(c.entrada), c.salida) << c.entrada;
}

TEST(Origen, BaseSinBarrasFinales) {
  struct Caso {
    std::string valor, base;
  };
  for (const Caso& c : std::vector<Caso>{{"http://d/x///", "http://d/x"},
                                         {"http://d/x/ /", "http://d/x/ "},
                                         {"  http://d  ", "  http://d  "},
                                         {"///", ""},
                                         {"", ""}}) {
    auto o = Origen::con_base(c.valor);
    ASSERT_TRUE(o) << c.valor;
    EXPECT_EQ(o->base(), c.base) << c.valor;
  }
  auto o = Origen::con_base("http://127.0.0.1:9/b///");
  EXPECT_EQ(*o->direccion("blocks/index.mf"), "http://127.0.0.1:9/b/blocks/index.mf");
  EXPECT_EQ(*o->direccion("Marl & Flint.exe"), "http://127.0.0.1:9/b/Marl%20%26%20Flint.exe");
  auto mala = o->direccion("a/../b");
  ASSERT_FALSE(mala);
  EXPECT_EQ(mala.error().completo(), "key inseguro (traversal): a/../b");
  EXPECT_EQ(error_key_insegura("..").completo(), "key inseguro (traversal): ..");
}

// Sets or removes environment variables for one test and puts them back.
class Entorno {
 public:
  void poner(const char* n, const char* v) {
    guardar(n);
    if (v)
      setenv(n, v, 1);
    else
      unsetenv(n);
  }
  ~Entorno() {
    for (auto& [n, v] : antes_)
      if (v)
        setenv(n.c_str(), v->c_str(), 1);
      else
        unsetenv(n.c_str());
  }

 private:
  void guardar(const char* n) {
    const char* v = std::getenv(n);
    antes_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> antes_;
};

TEST(Origen, DesdeEntorno) {
  const std::string sin_origen =
      "no hay origen de descarga configurado: define MF_DEPOT_BASE (o MF_TIGRIS_BASE).                  Antes se caia "
      "a un bucket de una cuenta ya cerrada, que es peor que no bajar nada.";
  struct Caso {
    const char *depot, *tigris;
    std::optional<std::string> base;  // none: the failure
  };
  for (const Caso& c : std::vector<Caso>{
           {"http://d/", "http://t", "http://d"},
           {" http://d ", "http://t", " http://d "},
           {" \t\xC2\xA0\xE3\x80\x80", "http://t/", "http://t"},  // only Unicode blanks
           {"http://\xFF", "http://t", "http://t"},               // not UTF-8
           {nullptr, "http://t", "http://t"},
           {"", "", std::nullopt},
           {nullptr, "  ", std::nullopt},
           {nullptr, nullptr, std::nullopt},
           {"/", "http://t", ""},  // usable, even if it trims to nothing
       }) {
    Entorno e;
    e.poner("MF_DEPOT_BASE", c.depot);
    e.poner("MF_TIGRIS_BASE", c.tigris);
    auto o = Origen::desde_entorno();
    if (c.base) {
      ASSERT_TRUE(o) << (c.depot ? c.depot : "-");
      EXPECT_EQ(o->base(), *c.base);
    } else {
      ASSERT_FALSE(o);
      EXPECT_EQ(o.error().completo(), sin_origen);
    }
  }
}

TEST(Cliente, ProxiesSoloDeLasVariablesNombradas) {
  Entorno e;
  for (const char* n :
       {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
    e.poner(n, nullptr);
  e.poner("HTTP_PROXY", "http://127.0.0.1:1");  // upper case counts (curl itself would ignore it)
  e.poner("all_proxy", "http://127.0.0.1:2");
  e.poner("no_proxy", "localhost");
  auto c = Cliente::crear(std::nullopt);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->proxy_para("http://x/"), "http://127.0.0.1:1");
  EXPECT_EQ(c->proxy_para("HTTPS://x/"), "http://127.0.0.1:2");
  EXPECT_EQ(c->sin_proxy(), "localhost");
  e.poner("https_proxy", "http://127.0.0.1:3");
  EXPECT_EQ(Cliente::crear(std::nullopt)->proxy_para("https://x/"), "http://127.0.0.1:3");
}

TEST(Cliente, RaicesDentroDelPrograma) {
  std::ifstream f("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_TRUE(certificados_raiz().starts_with("-----BEGIN CERTIFICATE-----"));
  EXPECT_EQ(certificados_raiz(), s.str());
}

TEST(Cliente, CredencialesFueraDeLosTextos) {
  const std::string url = "http://usuario:secreto%21@127.0.0.1:9/depot";
  EXPECT_EQ(ocultar_credenciales("Failed to connect to http://usuario:secreto%21@127.0.0.1:9/depot/x", url),
            "Failed to connect to http://127.0.0.1:9/depot/x");
  EXPECT_EQ(ocultar_credenciales("auth usuario:secreto! rejected", url), "auth *** rejected");
  EXPECT_EQ(ocultar_credenciales("pw secreto! again", url), "pw *** again");
  EXPECT_EQ(ocultar_credenciales("see https://a:b@h/x and ftp://c@h", ""), "see https://h/x and ftp://h");
  EXPECT_EQ(ocultar_credenciales("sin nada: a@b", url), "sin nada: a@b");
}

}  // namespace
}  // namespace mf
