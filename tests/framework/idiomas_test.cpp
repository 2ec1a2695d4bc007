/*
 * Checks that a null-ended array of GLib locale names becomes a list of language tags, in order,
 * without repeats and without names that carry no language. Each case gives the names in the order
 * GLib would list them.
 */
#include "mf/framework/idiomas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mf::framework::etiquetas_idioma;
using Lista = std::vector<std::string>;

TEST(EtiquetasIdioma, DeLosNombresDeGLib) {
  struct Caso {
    std::vector<const char*> nombres;
    Lista esperado;
  };
  const Caso casos[] = {
      // LANGUAGE=tr_TR:en over LANG=C.UTF-8: the user's choice, though no such locale is generated.
      {{"tr_TR", "tr", "en", "C"}, {"tr-TR", "tr", "en"}},
      {{"tr_TR.UTF-8", "tr_TR", "tr.UTF-8", "tr", "C"}, {"tr-TR", "tr"}},
      {{"de_DE.UTF-8@euro", "de_DE@euro", "de.UTF-8@euro", "de@euro", "de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"},
       {"de-DE", "de"}},
      {{"C", "C"}, {}},
      {{"POSIX", "C"}, {}},
      {{"es_ES", "es", "es_ES", "C"}, {"es-ES", "es"}},
      // Odd values that are no language: left out.
      {{"", ".UTF-8", "@euro", "e s", "../x", "_x", "en"}, {"en"}},
  };
  for (const auto& c : casos) {
    auto nombres = c.nombres;
    // The function receives no length, so a null pointer has to mark the end; the copy leaves the
    // constant case as it is.
    nombres.push_back(nullptr);
    EXPECT_EQ(etiquetas_idioma(nombres.data()), c.esperado) << c.nombres.front();
  }
  EXPECT_EQ(etiquetas_idioma(nullptr), Lista{});
}

}  // namespace
