// Font aliases for the web view: the lists read from style sheets, the aliases that keep each list's
// face, and the configuration file fontconfig reads.
#include "mf/framework/fuentes.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <fstream>
#include <map>
#include <memory>

#include "mf/core/archivo.hpp"
#include "temporal.hpp"

namespace mf::framework {
namespace {

namespace fs = std::filesystem;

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

TEST(Fuentes, CadaNombreRechazadoVaAlDestinoDeSuLista) {
  const std::map<std::string, Resolucion> base = {
      {"sans-serif", {true, "Default Sans"}},
      {"monospace", {true, "Default Mono"}},
  };
  struct Caso {
    const char* que;
    std::vector<ListaFamilias> listas;
    std::map<std::string, Resolucion> extra;
    std::vector<Alias> alias;
  };
  const Caso casos[] = {
      {"nothing installed: every name goes where the generic goes",
       {{"A", "B", "sans-serif"}, {"M", "monospace"}},
       {},
       {{"B", "Default Sans"}, {"A", "Default Sans"}, {"M", "Default Mono"}}},
      {"an installed font in the middle takes what comes before it",
       {{"A", "Roboto", "B", "sans-serif"}},
       {{"Roboto", {true, "Roboto"}}},
       {{"B", "Default Sans"}, {"A", "Roboto"}}},
      {"a name bound strongly to another font is taken, and so is that font for those before it",
       {{"A", "Helvetica", "sans-serif"}},
       {{"Helvetica", {true, "Nimbus Sans"}}},
       {{"A", "Nimbus Sans"}}},
      {"the generic's font is the web view's choice even when fontconfig would not bind it",
       {{"A", "sans-serif"}},
       {{"sans-serif", {false, "Other Sans"}}},
       {{"A", "Other Sans"}}},
      {"everything installed: no alias", {{"Roboto", "sans-serif"}}, {{"Roboto", {true, "Roboto"}}}, {}},
      {"a name two lists would bind apart is left as it is",
       {{"A", "Roboto", "sans-serif"}, {"A", "sans-serif"}, {"A", "B", "sans-serif"}},
       {{"Roboto", {true, "Roboto"}}},
       {{"B", "Default Sans"}}},
      {"the same name in two lists with the same end: once",
       {{"A", "sans-serif"}, {"A", "C", "sans-serif"}},
       {},
       {{"A", "Default Sans"}, {"C", "Default Sans"}}},
      {"a generic fontconfig cannot resolve leaves the names before it alone",
       {{"A", "fantasy"}},
       {{"fantasy", {false, ""}}},
       {}},
  };
  for (const auto& c : casos) {
    auto tabla = base;
    for (const auto& [k, v] : c.extra) tabla[k] = v;
    EXPECT_EQ(alias_de_familias(c.listas, maquina(tabla)), c.alias) << c.que;
  }
}

TEST(Fuentes, ElArchivoIncluyeLaBaseYEscapa) {
  const std::vector<Alias> alias = {{"Segoe UI", "DejaVu Sans"}, {"A&B <\"x'>", "C"}};
  EXPECT_EQ(configuracion_fontconfig("/etc/fonts/fonts.conf", alias),
            "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
            "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
            "  <alias binding=\"same\"><family>Segoe UI</family><accept><family>DejaVu Sans</family></accept></alias>\n"
            "  <alias binding=\"same\"><family>A&amp;B &lt;&quot;x&#39;&gt;</family><accept><family>C</family>"
            "</accept></alias>\n"
            "</fontconfig>\n");
}

// Fontconfig keeps the paths of its configuration until it is shut down: shut it down at the end,
// so that the leak check sees only what the code under test lost.
class CierreFontconfig : public ::testing::Environment {
 public:
  void TearDown() override { FcFini(); }
};
const auto* const cierre = ::testing::AddGlobalTestEnvironment(new CierreFontconfig);

const std::string kHoja = ":root { --sans: \"Mf Missing Face\", 'Another Missing One', sans-serif; }";

// With this machine's fontconfig: the names it lacks are refused before and taken after, with the
// face the list showed without them.
TEST(Fuentes, FontconfigTomaLosNombresConLaCaraDeSiempre) {
  const auto antes = resolver_con_fontconfig("Mf Missing Face");
  const auto generica = resolver_con_fontconfig("sans-serif");
  ASSERT_FALSE(generica.familia.empty()) << "no sans-serif face on this machine";
  EXPECT_FALSE(antes.aceptada);

  prueba::CarpetaTemporal tmp;
  prueba::VariableTemporal tmpdir("TMPDIR", tmp.ruta().string());
  auto config = ConfigFuentes::crear(std::vector{kHoja});
  ASSERT_TRUE(config && *config);
  prueba::VariableTemporal archivo("FONTCONFIG_FILE", (*config)->archivo().string());
  FcConfig* nueva = FcInitLoadConfigAndFonts();
  ASSERT_NE(nueva, nullptr);
  // The process's configuration is put back at the end.
  std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> previa(FcConfigReference(nullptr), FcConfigDestroy);
  ASSERT_TRUE(FcConfigSetCurrent(nueva));
  FcConfigDestroy(nueva);  // the current configuration holds its own reference
  struct Devolver {
    FcConfig* c;
    ~Devolver() { FcConfigSetCurrent(c); }
  } devolver{previa.get()};
  for (const char* nombre : {"Mf Missing Face", "Another Missing One"}) {
    const auto despues = resolver_con_fontconfig(nombre);
    EXPECT_TRUE(despues.aceptada) << nombre;
    EXPECT_EQ(despues.familia, generica.familia) << nombre;
  }
  // The generic itself is unchanged.
  EXPECT_EQ(resolver_con_fontconfig("sans-serif").familia, generica.familia);
}

TEST(Fuentes, LaCarpetaEsPrivadaYSeVaConElObjeto) {
  prueba::CarpetaTemporal tmp;
  prueba::VariableTemporal tmpdir("TMPDIR", tmp.ruta().string());
  fs::path carpeta;
  {
    auto config = ConfigFuentes::crear(std::vector{kHoja});
    ASSERT_TRUE(config && *config);
    carpeta = (*config)->carpeta();
    EXPECT_EQ(carpeta.parent_path(), tmp.ruta());
    EXPECT_TRUE(carpeta.filename().string().starts_with("mf_install_fonts-"));
    struct stat st {};
    ASSERT_EQ(::stat(carpeta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    auto texto = leer_archivo((*config)->archivo());
    ASSERT_TRUE(texto);
    EXPECT_NE(texto->find("<family>Mf Missing Face</family>"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(carpeta));

  // No name to alias: no folder at all.
  auto nada = ConfigFuentes::crear(std::vector<std::string>{"a { font-family: sans-serif; }"});
  ASSERT_TRUE(nada);
  EXPECT_FALSE(*nada);
  EXPECT_TRUE(fs::is_empty(tmp.ruta()));
}

// Folders of killed programs go at the next start; a live program's folder, a fresh one, another
// user's and anything else stay.
TEST(Fuentes, LosRestosDeProgramasMuertosSeQuitan) {
  prueba::CarpetaTemporal tmp;
  prueba::VariableTemporal tmpdir("TMPDIR", tmp.ruta().string());
  const auto hace = [](const fs::path& p, int segundos) {
    const std::time_t t = std::time(nullptr) - segundos;
    const utimbuf u{t, t};
    ASSERT_EQ(::utime(p.c_str(), &u), 0);
  };
  const auto carpeta = [&](const char* nombre, int edad) {
    fs::create_directory(tmp / nombre);
    std::ofstream(tmp / nombre / "fonts.conf") << "<fontconfig/>";
    hace(tmp / nombre, edad);
    return tmp / nombre;
  };
  const auto muerta = carpeta("mf_install_fonts-aaaaaa", 120);
  const auto viva = carpeta("mf_install_fonts-bbbbbb", 120);
  const int cerrojo = ::open(viva.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(cerrojo, 0);
  ASSERT_EQ(::flock(cerrojo, LOCK_SH), 0);
  const auto fresca = carpeta("mf_install_fonts-cccccc", 5);
  const auto ajena = carpeta("mf_install_fonts-dddddd", 120);
  ASSERT_EQ(::chown(ajena.c_str(), 65534, 65534), 0);
  hace(ajena, 120);
  const auto otra = carpeta("mf_install_fonts-toolong", 120);
  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "mf_install_fonts-eeeeee");

  auto config = ConfigFuentes::crear(std::vector{kHoja});
  ASSERT_TRUE(config && *config);
  EXPECT_FALSE(fs::exists(muerta));
  for (const auto& p : {viva, fresca, ajena, otra, tmp / "elsewhere"}) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(tmp / "mf_install_fonts-eeeeee"));
  ::close(cerrojo);
}

}  // namespace
}  // namespace mf::framework
