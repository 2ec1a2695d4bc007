// The gate's pieces on a small grant: label patterns, origins, denial before grant.
#include "mf/framework/permisos.hpp"

#include <gtest/gtest.h>

namespace mf::framework {
namespace {

TEST(PatronEtiqueta, Coincidencias) {
  struct Caso {
    const char* patron;
    const char* etiqueta;
    bool coincide;
  };
  // A pattern must cover the whole label and respects case. The star also takes nothing at all
  // ("m*" matches "m"), the question mark takes exactly one character ("m?in" does not match
  // "mn"), and "[!ab]" takes one character outside the set.
  const Caso casos[] = {
      {"main", "main", true}, {"main", "main2", false},   {"main", "Main", false},    {"main", "", false},
      {"m*", "main", true},   {"m*", "m", true},          {"*n", "main", true},       {"m?in", "main", true},
      {"m?in", "mn", false},  {"[ab]x", "bx", true},      {"[!ab]x", "bx", false},    {"[a-c]x", "cx", true},
      {"*", "", true},        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : casos) {
    auto p = PatronEtiqueta::compilar(c.patron);
    ASSERT_TRUE(p) << c.patron;
    EXPECT_EQ(p->coincide(c.etiqueta), c.coincide) << c.patron << " / " << c.etiqueta;
  }
  // An unclosed bracket is an error when compiling, not a pattern that matches nothing.
  EXPECT_FALSE(PatronEtiqueta::compilar("ma[in"));
}

constexpr std::string_view ventana_main[] = {"main"};
constexpr std::string_view ventana_todas[] = {"*"};
constexpr EntradaConcesion e_cerrar[] = {{{TipoOrigen::local, {}}, ventana_main, {}}};
// Two equal entries under one key, to see that a decision returns both and does not merge them.
constexpr EntradaConcesion e_doble[] = {{{TipoOrigen::local, {}}, ventana_main, {}},
                                        {{TipoOrigen::local, {}}, ventana_main, {}}};
// Valid in any window, but only for remote origins that fit the pattern.
constexpr EntradaConcesion e_remota[] = {{{TipoOrigen::remoto, "https://*.example"}, ventana_todas, {}}};
constexpr ClaveConcesion permitidos[] = {
    {"plugin:window|close", e_cerrar},
    {"plugin:window|is_maximized", e_doble},
    {"plugin:window|title", e_remota},
};
constexpr ClaveConcesion denegados[] = {{"plugin:window|close", e_cerrar}};

TEST(Concesion, Decisiones) {
  // With the last field false, own commands are not looked up in the grant.
  auto c = Concesion::compilar({permitidos, {}, false});
  ASSERT_TRUE(c);
  OrigenLlamada local{};
  OrigenLlamada remoto{TipoOrigen::remoto, "https://a.example"};

  // "consulta" is in no table, yet it passes from a window that no entry names, since own commands
  // are not looked up here.
  EXPECT_EQ(decidir(*c, "consulta", "otra", "otra", local).paso, Paso::propio);
  // The remote origin alone is enough to refuse an own command, even from "main".
  EXPECT_EQ(decidir(*c, "consulta", "main", "main", remoto).paso, Paso::rechazo);
  EXPECT_EQ(decidir(*c, "plugin:window|close", "main", "main", local).paso, Paso::operacion);
  EXPECT_EQ(decidir(*c, "plugin:window|close", "otra", "otra", local).paso, Paso::rechazo);
  // A local entry does not cover a remote caller, though command and window both match.
  EXPECT_EQ(decidir(*c, "plugin:window|close", "main", "main", remoto).paso, Paso::rechazo);
  EXPECT_EQ(decidir(*c, "plugin:window|is_maximized", "main", "main", local).entradas.size(), 2u);
  EXPECT_EQ(decidir(*c, "plugin:window|title", "x", "x", remoto).paso, Paso::operacion);
  EXPECT_EQ(decidir(*c, "plugin:window|title", "x", "x", {TipoOrigen::remoto, "https://b.other"}).paso, Paso::rechazo);
  // The reverse also holds: the window pattern takes "main", but a remote entry does not cover a
  // local caller.
  EXPECT_EQ(decidir(*c, "plugin:window|title", "main", "main", local).paso, Paso::rechazo);

  // A denial wins over any grant.
  auto d = Concesion::compilar({permitidos, denegados, false});
  ASSERT_TRUE(d);
  EXPECT_EQ(decidir(*d, "plugin:window|close", "main", "main", local).paso, Paso::rechazo);

  // Own commands are looked up when the grant says so.
  auto p = Concesion::compilar({permitidos, {}, true});
  ASSERT_TRUE(p);
  // The same kind of call that passed as propio above is refused now, because "consulta" has no
  // entry in permitidos.
  EXPECT_EQ(decidir(*p, "consulta", "main", "main", local).paso, Paso::rechazo);
}

TEST(Concesion, PatronQueNoCompilaParaLaConstruccion) {
  // These two are static because a constexpr object can only refer to objects with static storage.
  static constexpr std::string_view malo[] = {"ma[in"};
  static constexpr EntradaConcesion e[] = {{{TipoOrigen::local, {}}, malo, {}}};
  constexpr ClaveConcesion claves[] = {{"plugin:window|close", e}};
  EXPECT_FALSE(Concesion::compilar({claves, {}, false}));
}

TEST(Textos, DeRechazo) {
  EXPECT_EQ(texto_no_permitido("plugin:window|set_title"), "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(texto_no_encontrado("is_maximized"), "Command is_maximized not found");
  EXPECT_EQ(operacion_de("plugin:window|start_dragging"), "start_dragging");
  // Without a bar there is no operation name, which is told apart from an empty one.
  EXPECT_EQ(operacion_de("plugin:window"), std::nullopt);
}

}  // namespace
}  // namespace mf::framework
