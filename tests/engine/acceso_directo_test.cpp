#include "mf/engine/acceso_directo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mf/engine/carpeta.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;

std::string leer(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void escribir(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// A fresh folder per test, with the environment variables the shortcut reads under our control.
class Acceso : public ::testing::Test {
 protected:
  void SetUp() override {
    char plantilla[] = "/tmp/mf-acceso-XXXXXX";
    raiz_ = mkdtemp(plantilla);
    // A stand-in for PowerShell: records its arguments, fails like WScript.Shell when there is no desktop.
    escribir(raiz_ / "bin" / "powershell",
             "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$MF_PRUEBA_REGISTRO\"\n"
             "[ -d \"$USERPROFILE/Desktop\" ] || exit 1\n"
             "exit 0\n");
    fs::permissions(raiz_ / "bin" / "powershell", fs::perms::owner_all);
    camino_ = std::getenv("PATH");
    setenv("PATH", (raiz_ / "bin").c_str(), 1);
    setenv("MF_PRUEBA_REGISTRO", (raiz_ / "registro").c_str(), 1);
    unsetenv("XDG_DESKTOP_DIR");
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    setenv("PATH", camino_.c_str(), 1);
    fs::remove_all(raiz_);
  }

  std::vector<std::string> registro() const {
    std::vector<std::string> args;
    std::string todo = leer(raiz_ / "registro");
    for (size_t i = 0; i < todo.size();) {
      size_t fin = todo.find('\0', i);
      args.push_back(todo.substr(i, fin - i));
      i = fin + 1;
    }
    return args;
  }

  fs::path raiz_;
  std::string camino_;
};

TEST_F(Acceso, PowershellConComillasEnLasRutas) {
  const fs::path juego = raiz_ / "O'Brien’s Juegos";
  escribir(juego / "hub.exe", "hub");
  const fs::path perfil = raiz_ / "perfil ‘x’";
  fs::create_directories(perfil / "Desktop");
  setenv("USERPROFILE", perfil.c_str(), 1);

  ASSERT_TRUE(acceso_powershell::crear(juego, ruta_hub(juego)));

  const auto args = registro();
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-NoProfile");
  EXPECT_EQ(args[1], "-NonInteractive");
  EXPECT_EQ(args[2], "-Command");
  const std::string doble = (raiz_ / "O''Brien’’s Juegos").string();
  const std::string perfil_doble = (raiz_ / "perfil ‘‘x’’").string();
  EXPECT_EQ(args[3], "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + perfil_doble +
                         "/Desktop/Marl & Flint.lnk'); $s.TargetPath='" + doble + "/hub.exe'; $s.WorkingDirectory='" +
                         doble + "'; $s.Save()");
}

TEST_F(Acceso, PowershellCadenaDuplicaLasCuatroComillasTipograficas) {
  EXPECT_EQ(acceso_powershell::cadena("a'b‘c’d‚e‛f“g"), "'a''b‘‘c’’d‚‚e‛‛f“g'");
  EXPECT_EQ(acceso_powershell::cadena(""), "''");
}

TEST_F(Acceso, PowershellFallos) {
  const fs::path juego = raiz_ / "juego";
  const fs::path perfil = raiz_ / "perfil";
  fs::create_directories(perfil);  // no Desktop inside
  setenv("USERPROFILE", perfil.c_str(), 1);

  // The launcher is checked first: nothing is started without it.
  auto r = acceso_powershell::crear(juego, ruta_hub(juego));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "el destino del acceso directo no existe: " + ruta_hub(juego).string());
  EXPECT_FALSE(fs::exists(raiz_ / "registro"));

  escribir(juego / "hub.exe", "hub");
  unsetenv("USERPROFILE");
  r = acceso_powershell::crear(juego, ruta_hub(juego));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plano(), "USERPROFILE no está definido");
  EXPECT_EQ(r.error().completo(), "USERPROFILE no está definido: environment variable not found");
  EXPECT_FALSE(fs::exists(raiz_ / "registro"));

  setenv("USERPROFILE", perfil.c_str(), 1);
  r = acceso_powershell::crear(juego, ruta_hub(juego));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            "WScript.Shell devolvió error creando " + (perfil / "Desktop/Marl & Flint.lnk").string());

  setenv("PATH", "/nonexistent", 1);
  r = acceso_powershell::crear(juego, ruta_hub(juego));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "lanzar powershell para el acceso directo: No such file or directory (os error 2)");
}

TEST_F(Acceso, EntradaDeEscritorioEscapada) {
  EXPECT_EQ(acceso_escritorio::argumento_exec(R"(/j/a "b" `c` $d \e 100%)"), R"("/j/a \"b\" \`c\` \$d \\e 100%%")");
  EXPECT_EQ(acceso_escritorio::valor(" a\\b\tc"), R"(\sa\\b\tc)");
  EXPECT_EQ(acceso_escritorio::entrada("/j/Marl & Flint/hub.exe", "/j/Marl & Flint"),
            "[Desktop Entry]\nType=Application\nName=Marl & Flint\nExec=\"/j/Marl & Flint/hub.exe\"\n"
            "Path=/j/Marl & Flint\nTerminal=false\n");
  // A backslash in the path ends up as four in the file.
  EXPECT_EQ(acceso_escritorio::entrada("/j/a\\b", "/j"),
            "[Desktop Entry]\nType=Application\nName=Marl & Flint\nExec=\"/j/a\\\\\\\\b\"\nPath=/j\nTerminal=false\n");
}

TEST_F(Acceso, EscritorioCreaYSobrescribe) {
  const fs::path juego = raiz_ / "Marl & Flint";
  escribir(juego / "hub.exe", "hub");
  setenv("HOME", raiz_.c_str(), 1);
  escribir(raiz_ / ".config" / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
  fs::create_directories(raiz_ / "Escritorio");

  ASSERT_TRUE(crear_acceso_hub(juego));
  ASSERT_TRUE(crear_acceso_hub(juego));
  const fs::path enlace = raiz_ / "Escritorio" / "Marl & Flint.desktop";
  EXPECT_EQ(leer(enlace), acceso_escritorio::entrada(juego / "hub.exe", juego));
  EXPECT_EQ(std::distance(fs::directory_iterator(raiz_ / "Escritorio"), fs::directory_iterator()), 1);
  EXPECT_NE(fs::status(enlace).permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(Acceso, EscritorioFallos) {
  const fs::path juego = raiz_ / "juego";
  setenv("HOME", raiz_.c_str(), 1);
  auto r = crear_acceso_hub(juego);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "el destino del acceso directo no existe: " + (juego / "hub.exe").string());

  escribir(juego / "hub.exe", "hub");
  r = crear_acceso_hub(juego);  // $HOME/Desktop does not exist and is not created
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plano(),
            "no se pudo escribir el acceso directo " + (raiz_ / "Desktop/Marl & Flint.desktop").string());
  EXPECT_FALSE(fs::exists(raiz_ / "Desktop"));

  unsetenv("HOME");
  r = crear_acceso_hub(juego);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plano(), "HOME no está definido");
}

TEST(Carpeta, Propuesta) {
  setenv("HOME", "/home/ana", 1);
  struct Caso {
    const char* valor;
    std::string esperado;
  } casos[] = {
      {nullptr, "/home/ana/Marl & Flint"},  {"", "/home/ana/Marl & Flint"},     {"  \t ", "/home/ana/Marl & Flint"},
      {"  /juegos/mf  ", "  /juegos/mf  "}, {"\xFF", "/home/ana/Marl & Flint"},
  };
  for (const auto& c : casos) {
    if (c.valor) {
      setenv("MF_INSTALL_DIR", c.valor, 1);
    } else {
      unsetenv("MF_INSTALL_DIR");
    }
    EXPECT_EQ(carpeta_instalacion().string(), c.esperado) << (c.valor ? c.valor : "(absent)");
  }
  unsetenv("MF_INSTALL_DIR");
}

TEST(Carpeta, RutaHubNoDuplicaElSeparador) {
  EXPECT_EQ(ruta_hub("/j/Marl & Flint"), ruta_hub("/j/Marl & Flint/"));
  EXPECT_EQ(ruta_hub("/j/Marl & Flint").string(), "/j/Marl & Flint/hub.exe");
}

}  // namespace
}  // namespace mf
