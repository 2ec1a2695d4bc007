// The page's font lists trimmed for this machine: the lists read from style sheets, the names the
// web view would refuse, and the style sheet without them.
#include "mf/framework/fuentes.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <map>

namespace mf::framework {
namespace {

TEST(Fuentes, ListasDeUnaHoja) {
  struct Caso {
    std::string css;
    std::vector<ListaFamilias> listas;
  };
  const Caso casos[] = {
      {":root {\n  --sans: ui-sans-serif, system-ui, -apple-system, \"Segoe UI\", Roboto, sans-serif;\n"
       "  --mono: ui-monospace, \"Cascadia Code\", 'SF Mono', Menlo, Consolas, monospace;\n}\n"
       "body { font-family: var(--sans); }",
       {{"ui-sans-serif", "system-ui", "-apple-system", "Segoe UI", "Roboto", "sans-serif"},
        {"ui-monospace", "Cascadia Code", "SF Mono", "Menlo", "Consolas", "monospace"}}},
      // Each list once; the last declaration of a rule needs no semicolon; !important is no name.
      {"a{font-family:Foo,serif}b{font-family: Foo , serif !important}", {{"Foo", "serif"}}},
      // Not family lists: no generic at the end, a lone generic, shorthands, functions, other values.
      {"a { font-family: Foo, Bar; } b { font-family: serif; } c { font: 14px Foo, sans-serif; }"
       "d { font-family: var(--x), serif; } e { color: red; margin: 0 auto; }",
       {}},
      // Comments are no part of a list, and a list inside one is none.
      {"/* --x: A, serif; */ a { font-family: /* first */ Foo, /* then */ cursive; }", {{"Foo", "cursive"}}},
      // Quotes must pair; a name with a quote or an escape inside is not understood.
      {"a { font-family: \"Foo, serif; } b { font-family: 'A\\'B', serif; } c { font-family: 'C\", serif; }", {}},
  };
  for (const auto& c : casos) EXPECT_EQ(listas_de_familias(c.css), c.listas) << c.css;
}

// A machine as a table: what each name resolves to, and whether the web view takes it.
Resolutor maquina(std::map<std::string, Resolucion> tabla) {
  return [tabla = std::move(tabla)](const std::string& f) {
    auto it = tabla.find(f);
    return it == tabla.end() ? Resolucion{false, "Default Sans"} : it->second;
  };
}

TEST(Fuentes, SeQuitanLosNombresQueLaVistaRechaza) {
  const std::map<std::string, Resolucion> base = {
      {"sans-serif", {true, "Default Sans"}},
      {"monospace", {true, "Default Mono"}},
  };
  struct Caso {
    const char* que;
    std::vector<ListaFamilias> listas;
    std::map<std::string, Resolucion> extra;
    std::vector<std::string> rechazadas;
  };
  const Caso casos[] = {
      {"nothing installed: every name but the generic",
       {{"A", "B", "sans-serif"}, {"M", "monospace"}},
       {},
       {"A", "B", "M"}},
      {"an installed font stays", {{"A", "Roboto", "B", "sans-serif"}}, {{"Roboto", {true, "Roboto"}}}, {"A", "B"}},
      {"a name bound strongly to another font stays",
       {{"A", "Helvetica", "sans-serif"}},
       {{"Helvetica", {true, "Nimbus Sans"}}},
       {"A"}},
      {"a generic stays even when fontconfig would not bind it",
       {{"A", "sans-serif"}},
       {{"sans-serif", {false, "Other Sans"}}},
       {"A"}},
      {"the same name in two lists: once", {{"A", "sans-serif"}, {"A", "C", "sans-serif"}}, {}, {"A", "C"}},
      {"a name fontconfig finds nothing for stays", {{"A", "fantasy"}}, {{"A", {false, ""}}}, {}},
  };
  for (const auto& c : casos) {
    auto tabla = base;
    for (const auto& [k, v] : c.extra) tabla[k] = v;
    EXPECT_EQ(familias_rechazadas(c.listas, maquina(tabla)), c.rechazadas) << c.que;
  }
}

TEST(Fuentes, LaHojaPierdeEsosNombresYNadaMas) {
  const std::vector<std::string> rechazadas = {"ui-sans-serif", "Segoe UI", "Menlo", "A"};
  struct Caso {
    std::string css, esperada;
  };
  const Caso casos[] = {
      {":root {\n  --sans: ui-sans-serif, system-ui, \"Segoe UI\", Roboto, sans-serif;\n  --mono: Menlo, monospace;\n}",
       ":root {\n  --sans: system-ui, Roboto, sans-serif;\n  --mono: monospace;\n}"},
      // The kept names as written (quotes, keywords); !important stays; the last declaration of a rule.
      {"a{font-family:'Segoe UI','Noto Sans',serif !important}b{font-family:A,cursive}",
       "a{font-family: 'Noto Sans', serif !important}b{font-family: cursive}"},
      // A list with nothing refused, comments, other declarations and the rest: byte for byte.
      {"/* --x: A, serif; */ a { font-family: /* c */ Roboto, serif; color: red } b { font: 14px A, serif; }",
       "/* --x: A, serif; */ a { font-family: /* c */ Roboto, serif; color: red } b { font: 14px A, serif; }"},
      // A comment inside a list that loses a name goes with it.
      {"a { font-family: A /* gone */, serif; }", "a { font-family: serif; }"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(sin_familias(c.css, rechazadas), c.esperada) << c.css;
}

// Fontconfig keeps the paths of its configuration until it is shut down: shut it down at the end,
// so that the leak check sees only what the code under test lost.
class CierreFontconfig : public ::testing::Environment {
 public:
  void TearDown() override { FcFini(); }
};
const auto* const cierre = ::testing::AddGlobalTestEnvironment(new CierreFontconfig);

// With this machine's fontconfig: the names it lacks go from every sheet, the generic stays.
TEST(Fuentes, ConFontconfigLasHojasQuedanConLoQueHay) {
  ASSERT_FALSE(resolver_con_fontconfig("sans-serif").familia.empty()) << "no sans-serif face on this machine";
  EXPECT_FALSE(resolver_con_fontconfig("Mf Missing Face").aceptada);
  const std::vector<std::string> hojas = {
      ":root { --sans: \"Mf Missing Face\", 'Another Missing One', sans-serif; }",
      "p { font-family: 'Another Missing One', serif; }",
  };
  EXPECT_EQ(hojas_para_esta_maquina(hojas),
            (std::vector<std::string>{":root { --sans: sans-serif; }", "p { font-family: serif; }"}));
  const std::vector<std::string> nada = {"a { font-family: sans-serif; }"};
  EXPECT_EQ(hojas_para_esta_maquina(nada), nada);
}

}  // namespace
}  // namespace mf::framework
