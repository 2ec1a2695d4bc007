// Depot listing: XML values, filter, paging and the names to check.
#include "mf/engine/deposito/listado.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "costuras_prueba.hpp"
#include "depot_falso.hpp"
#include "mf/engine/deposito/origen.hpp"
#include "mf/engine/flujos/binarios.hpp"

namespace mf {
namespace {

using prueba::Guion;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// What the query must fall back to when the listing cannot be used: the known binaries in their
// own order, then the two extra names last. The tests compare whole vectors, so a change in this
// order fails them.
V lista_fija_y_dos() {
  V v(binarios_conocidos().begin(), binarios_conocidos().end());
  v.emplace_back("hub.exe");
  v.emplace_back("mf-session.exe");
  return v;
}

// Entities are decoded in one pass: "x&amp;lt;y" gives "x&lt;y", not "x<y", and an entity outside
// the basic set, such as "&copy;", stays as written. The tag must match exactly, so one with an
// attribute, another case or a prefix yields no value, nor does one that is never closed. An empty
// element still counts as an empty value.
TEST(XmlValores, Tabla) {
  struct Caso {
    std::string texto, etiqueta;
    V valores;
  };
  for (const Caso& c : std::vector<Caso>{
           {"<Key>a&amp;b</Key>", "Key", {"a&b"}},
           {"<Key>x&amp;lt;y</Key>", "Key", {"x&lt;y"}},
           {"<Key>a&copy;b</Key>", "Key", {"a&copy;b"}},
           {"<Key>&lt;&gt;&quot;&#39;&amp;</Key>", "Key", {"<>\"'&"}},
           {"<Key>a</Key><Key></Key><Key>c</Key>", "Key", {"a", "", "c"}},
           {"<Key attr=\"1\">a</Key><key>b</key><s3:Key>c</s3:Key>", "Key", {}},
           {"<Key>sin cierre", "Key", {}},
           {"<Key><![CDATA[x]]></Key>", "Key", {"<![CDATA[x]]>"}},
           {"<NextContinuationToken>t1</NextContinuationToken><NextContinuationToken>t2</NextContinuationToken>",
            "NextContinuationToken",
            {"t1", "t2"}},
       })
    EXPECT_EQ(xml_valores(c.texto, c.etiqueta), c.valores) << c.texto;
}

// Letter case matters for some names and not for others: "index.mf" and "MarlAndFlint.exe" go
// while "Index.mf" and "marlandflint.exe" stay, but "temp/" is dropped in either case. Keys that
// end in a slash or hold a ".." component go too. What is left keeps its input order.
TEST(Listado, Filtro) {
  V keys{"Data/Sound.PK2", "MarlAndFlint.exe", "Screenshot/a.jpg", "blocks/00000001.mfb",   "blocks/index.mf",
         "docs/",          "hub.exe",          "index.mf",         "setting/OptionSet.dat", "temp/x",
         "TEMP/y",         "a/../b",           "Index.mf",         "marlandflint.exe"};
  filtrar_listado(keys);
  EXPECT_EQ(keys, (V{"hub.exe", "setting/OptionSet.dat", "Index.mf", "marlandflint.exe"}));

  // The engine's own files: the marker, its temporary name, the language file, part files.
  keys = {".mf_install.json", ".mf_install.json.part", "idioma.json",     "Idioma.JSON", "hub.part", "setting/x.PART",
          "datos.part",       "sub/.mf_install.json",  "sub/idioma.json", "partes.dat",  "x.parte"};
  // The marker and the language file are dropped only at the root, so their namesakes under "sub/"
  // stay. The ".part" ending is dropped in any folder and in either case, but it must be the whole
  // ending: "x.parte" stays.
  filtrar_listado(keys);
  EXPECT_EQ(keys, (V{"sub/.mf_install.json", "sub/idioma.json", "partes.dat", "x.parte"}));
}

struct Nombres : ::testing::Test {
  prueba::DepotFalso depot;
  prueba::CosturasDePrueba costuras{0.001, 0.02};  // listing stall bound 1.2 s
  // Members are built in the order they are declared, so the depot must stay above this one, which
  // reads its base address.
  Origen origen = *Origen::con_base(depot.base());
  V nombres() { return nombres_a_revisar(origen); }
};

TEST_F(Nombres, EjemploDelListado) {
  for (const char* k : {"Data/Sound.PK2", "MarlAndFlint.exe", "Screenshot/a.jpg", "blocks/00000001.mfb",
                        "blocks/index.mf", "docs/", "hub.exe", "index.mf", "setting/OptionSet.dat", "temp/x"})
    depot.poner(k, "x");
  // "hub.exe" was listed, so it is not added a second time; "mf-session.exe" was not, so it is
  // appended after the listed names.
  EXPECT_EQ(nombres(), (V{"hub.exe", "setting/OptionSet.dat", "mf-session.exe"}));
  ASSERT_EQ(depot.peticiones().size(), 1u);
  EXPECT_EQ(depot.peticiones()[0].ruta, "/depot");
  EXPECT_EQ(depot.peticiones()[0].consulta, "list-type=2&max-keys=1000");
}

// A listing with keys that are all filtered out leaves just the two extra names, while one with no
// keys at all gives the fixed list. A failure on a later page discards the earlier ones too:
// "x.dll" from page one must not appear. "Hub.exe" does not stand for "hub.exe", which is still
// appended.
TEST_F(Nombres, CasosDeListado) {
  struct Caso {
    std::string nombre;
    std::vector<Guion> paginas;
    V esperados;
  };
  // In "token repetido" the token comes back two pages later, so comparing with the previous one
  // alone would miss it. In "secuencias rotas" a cut-off sequence becomes one U+FFFD, while the
  // three bytes of an encoded surrogate become three. Its literals are split because "b" and "c"
  // are hex digits and would join the escape before them.
  std::vector<Caso> casos{
      {"403", {Guion{.estado = 403, .cuerpo = "<Error/>"}}, lista_fija_y_dos()},
      {"solo blocks",
       {Guion{.cuerpo = prueba::pagina_listado({"blocks/1.mfb", "blocks/index.mf"}, {})}},
       {"hub.exe", "mf-session.exe"}},
      {"vacío", {Guion{.cuerpo = prueba::pagina_listado({}, {})}}, lista_fija_y_dos()},
      {"Hub.exe",
       {Guion{.cuerpo = prueba::pagina_listado({"Hub.exe", "mf-session.exe"}, {})}},
       {"Hub.exe", "mf-session.exe", "hub.exe"}},
      {"segunda página falla",
       {Guion{.cuerpo = prueba::pagina_listado({"hub.exe", "x.dll"}, "t")}, Guion{.estado = 500}},
       lista_fija_y_dos()},
      {"segunda página se corta",
       {Guion{.cuerpo = prueba::pagina_listado({"hub.exe"}, "t")},
        Guion{.cuerpo = prueba::pagina_listado({"y.dll"}, {}), .cortar_en = 10}},
       lista_fija_y_dos()},
      {"página que se cuelga", {Guion{.colgar = true}}, lista_fija_y_dos()},
      {"token repetido",
       {Guion{.cuerpo = prueba::pagina_listado({"a.dll"}, "mismo")},
        Guion{.cuerpo = prueba::pagina_listado({"b.dll"}, "otro")},
        Guion{.cuerpo = prueba::pagina_listado({"c.dll"}, "mismo")}},
       lista_fija_y_dos()},
      {"texto no UTF-8",
       {Guion{.cuerpo = prueba::pagina_listado({"a\xFF.dll", "hub.exe"}, {})}},
       {"a\xEF\xBF\xBD.dll", "hub.exe", "mf-session.exe"}},
      {"secuencias rotas",
       {Guion{.cuerpo = prueba::pagina_listado({"a\xE2\x82"
                                                "b\xED\xA0\x80"
                                                "c\xF0\x9F\x98"},
                                               {})}},
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
        "c\xEF\xBF\xBD",
        "hub.exe", "mf-session.exe"}},
  };
  for (auto& c : casos) {
    // A fresh depot for each case keeps one script's pages from reaching the next; the fixture's
    // shortened time limits still apply.
    prueba::DepotFalso d;
    d.guion_listado(c.paginas);
    auto o = Origen::con_base(d.base());
    EXPECT_EQ(nombres_a_revisar(*o), c.esperados) << c.nombre;
  }
}

TEST_F(Nombres, FallosDelListado) {
  struct Caso {
    std::vector<Guion> paginas;
    std::string fallo;
  };
  // The long token has 65537 bytes, one over the bound. The last case keeps sending, one byte
  // every 50 ms, so it never looks stalled; it gets about 24 bytes in 1.2 s, far under the 1228
  // required.
  std::vector<Caso> casos{
      {{Guion{.estado = 403}}, "ListObjectsV2 HTTP 403 Forbidden"},
      {{Guion{.colgar = true}}, "sin recibir datos durante 1.2s"},
      {{Guion{.cuerpo = prueba::pagina_listado({"a"}, "t")}, Guion{.cuerpo = prueba::pagina_listado({"b"}, "t")}},
       "ListObjectsV2: token de continuación repetido"},
      {{Guion{.cuerpo = prueba::pagina_listado({"a"}, std::string((64 << 10) + 1, 't'))}},
       "ListObjectsV2: token de continuación de más de 65536 bytes"},
      {{Guion{.cuerpo = prueba::pagina_listado({"a"}, {}), .pausa_por_trozo = 50ms, .trozo = 1}},
       "menos de 1228 bytes recibidos en 1.2s"},
  };
  for (auto& c : casos) {
    prueba::DepotFalso d;
    d.guion_listado(c.paginas);
    auto r = Origen::con_base(d.base())->listar();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().completo(), c.fallo);
  }
}

TEST_F(Nombres, PaginaDemasiadoGrande) {
  prueba::CosturasDePrueba sin_limite_corto(0.001, 1.0);  // the depot takes a while to start 4 MiB
  // 4194305 bytes, one more than a page may have.
  depot.guion_listado({Guion{.cuerpo = std::string((std::size_t{4} << 20) + 1, ' ')}});
  auto r = origen.listar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "respuesta de más de 4194304 bytes");
}

// Far more loose files than any real game has: the listing fails (each would cost a HEAD) and the
// query checks the fixed list instead.
TEST_F(Nombres, DemasiadasKeysDanLaListaFija) {
  // The loop includes 2000, so it stores 2001 keys, one over the bound.
  for (std::size_t i = 0; i <= 2'000; ++i) depot.poner(fmt::format("k{:06}.dll", i), "");
  auto r = origen.listar();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "ListObjectsV2: listado de más de 2000 keys");
  // At a thousand keys a page, the 2001st arrives on the third. This count must be read before
  // nombres() below, which lists again.
  EXPECT_EQ(depot.listados(), 3u);
  EXPECT_EQ(nombres(), lista_fija_y_dos());
}

// A depot of very many blocks is listed whole: only the keys the filter keeps count against the
// bound on keys, and the bound on all pages together is far above a million objects' (a page of a
// thousand is some 200 KB). The loose files listed are the names checked, not the fixed list.
TEST_F(Nombres, DepotDeMuchosBloquesSeListaEntero) {
  const V sueltos{"clientcfg.dat", "hub.exe", "setting/OptionSet.dat"};
  for (const std::size_t bloques : {std::size_t{150'000}, std::size_t{999'996}}) {
    SCOPED_TRACE(bloques);
    prueba::DepotFalso d;
    d.listar_tambien(bloques, [](std::size_t i) { return fmt::format("blocks/{:08}.mfb", i + 1); });
    d.poner("blocks/index.mf", "x");
    for (const auto& k : sueltos) d.poner(k, "x");
    V esperados = sueltos;
    esperados.emplace_back("mf-session.exe");
    EXPECT_EQ(nombres_a_revisar(*Origen::con_base(d.base())), esperados);
    // The 4 are the index and the three loose files, and adding 999 rounds up: 150004 keys take
    // 151 pages. 999996 blocks make exactly 1000000 keys and 1000 pages, so a full last page must
    // not cause one more request.
    EXPECT_EQ(d.listados(), (bloques + 4 + 999) / 1000);
  }
}

TEST_F(Nombres, PaginasYTokenCodificado) {
  // The depot serves two keys a page although 1000 are asked for, so the reader has to follow the
  // token and not the number of keys. In the query "+" and "=" must be escaped, while "/" stays as
  // it is.
  depot.paginar(2, [](std::size_t i) { return "a+b/c=" + std::to_string(i); });
  for (const char* k : {"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"}) depot.poner(k, "x");
  auto r = origen.listar();
  ASSERT_TRUE(r) << r.error().completo();
  EXPECT_EQ(*r, (V{"a.dll", "b.dll", "c.dll", "d.dll", "e.dll"}));
  auto p = depot.peticiones();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].consulta, "list-type=2&max-keys=1000");
  EXPECT_EQ(p[1].consulta, "list-type=2&max-keys=1000&continuation-token=a%2Bb/c%3D1");
  EXPECT_EQ(p[2].consulta, "list-type=2&max-keys=1000&continuation-token=a%2Bb/c%3D2");
}

}  // namespace
}  // namespace mf
