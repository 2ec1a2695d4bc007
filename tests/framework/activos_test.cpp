// The asset set: lookup, decompression, policy with hashes.
#include "mf/framework/activos.hpp"

#include <gtest/gtest.h>

#include "mf/framework/csp.hpp"
#include "mf/tools/empaquetado.hpp"

namespace mf::framework {
namespace {

TEST(Activos, BuscaYDescomprime) {
  auto a = tools::comprimir("<p>hola</p>\n");
  auto b = tools::comprimir("x\r\ny\r\n");
  const Activo activos[] = {{"/a.js", b}, {"/index.html", a}};  // sorted by key
  constexpr std::string_view h[] = {"'sha256-uno'"};
  constexpr std::string_view propio[] = {"'sha256-dos'"};
  const HashesPagina paginas[] = {{"/index.html", propio}};
  ConjuntoActivos c{activos, h, paginas};
  EXPECT_EQ(c.leer("/index.html"), "<p>hola</p>\n");
  EXPECT_EQ(c.leer("/a.js"), "x\r\ny\r\n");
  EXPECT_EQ(c.leer("/A.js"), std::nullopt);
  EXPECT_EQ(c.leer("a.js"), std::nullopt);
  EXPECT_EQ(c.hashes_de_pagina("/index.html"), (std::vector<std::string_view>{"'sha256-uno'", "'sha256-dos'"}));
  EXPECT_EQ(c.hashes_de_pagina("/otra.html"), (std::vector<std::string_view>{"'sha256-uno'"}));
}

TEST(Activos, FlujoDanadoNoDaNada) {
  auto a = tools::comprimir(std::string(5000, 'z'));
  EXPECT_EQ(descomprimir_brotli(std::span(a).first(a.size() - 2)), std::nullopt);
  std::vector<std::uint8_t> basura{1, 2, 3, 4};
  EXPECT_EQ(descomprimir_brotli(basura), std::nullopt);
}

TEST(Activos, TiposDeContenido) {
  EXPECT_EQ(tipo_contenido("/index.html"), "text/html");
  EXPECT_EQ(tipo_contenido("/app.js"), "text/javascript");
  EXPECT_EQ(tipo_contenido("/style.css"), "text/css");
  EXPECT_EQ(tipo_contenido("/x.bin"), "application/octet-stream");
}

TEST(Politica, HashesEnScriptSrc) {
  constexpr std::string_view p =
      "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self' ipc: "
      "http://ipc.localhost";
  constexpr std::string_view h[] = {"'sha256-A='", "'sha256-B='"};
  EXPECT_EQ(politica_con_hashes(p, h),
            "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' 'sha256-A=' "
            "'sha256-B='; connect-src 'self' ipc: http://ipc.localhost");
  EXPECT_EQ(politica_con_hashes(p, {}), p);
  EXPECT_EQ(politica_con_hashes("default-src 'self'", h),
            "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='");
}

}  // namespace
}  // namespace mf::framework
