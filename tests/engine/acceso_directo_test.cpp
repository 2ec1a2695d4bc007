/*
 * Creates shortcuts to the game launcher in both forms, a PowerShell script that makes a .lnk and
 * a freedesktop .desktop entry, and compares the exact text, files and error messages. Everything
 * happens in a temporary folder that plays the parts of home, desktop and install folder, with the
 * code steered through environment variables. A shell script placed alone in PATH stands in for
 * PowerShell and logs its arguments, while desktop entries are read back from disk and also
 * launched through GLib. Since the environment belongs to the whole process, each test sets the
 * variables it depends on. The last tests cover the proposed install folder and the launcher's
 * path.
 */
#include "mf/engine/flujos/acceso_directo.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mf/engine/disco/carpeta.hpp"
#include "plazos.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, which lets a caller poll for one that
// does not exist yet.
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
    // Copied into a string before setenv replaces the variable, because the pointer from getenv
    // may not outlive that change.
    camino_ = std::getenv("PATH");
    setenv("PATH", (raiz_ / "bin").c_str(), 1);
    setenv("MF_PRUEBA_REGISTRO", (raiz_ / "registro").c_str(), 1);
    // The desktop settings of whoever runs the tests would otherwise take the place of the folders
    // made here.
    unsetenv("XDG_DESKTOP_DIR");
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    // Only PATH is put back; HOME and USERPROFILE keep what the test gave them, so a test that
    // needs them sets them itself.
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

// PowerShell also takes typographic single quotes as string delimiters, so a folder name holding
// one could end the literal early. Straight and curly quotes are used in both the install path and
// the profile path.
TEST_F(Acceso, PowershellConComillasEnLasRutas) {
  const fs::path juego = raiz_ / "O'Brien’s Juegos";
  escribir(juego / "hub.exe", "hub");
  const fs::path perfil = raiz_ / "perfil ‘x’";
  fs::create_directories(perfil / "Desktop");
  setenv("USERPROFILE", perfil.c_str(), 1);

  ASSERT_TRUE(acceso_powershell::crear(juego, ruta_hub(juego)));

  const auto args = registro();
  // The whole script must arrive as a single argument after the three switches, whatever blanks
  // the paths contain.
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "-NoProfile");
  EXPECT_EQ(args[1], "-NonInteractive");
  EXPECT_EQ(args[2], "-Command");
  // Each quote is doubled with its own kind, not turned into a straight one, so the path
  // PowerShell reads back is unchanged.
  const std::string doble = (raiz_ / "O''Brien’’s Juegos").string();
  const std::string perfil_doble = (raiz_ / "perfil ‘‘x’’").string();
  EXPECT_EQ(args[3], "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + perfil_doble +
                         "/Desktop/Marl & Flint.lnk'); $s.TargetPath='" + doble + "/hub.exe'; $s.WorkingDirectory='" +
                         doble + "'; $s.Save()");
}

// The straight quote and the four curly single ones are doubled; the double quote “ stays single
// because it cannot close a single-quoted string.
TEST_F(Acceso, PowershellCadenaDuplicaLasCuatroComillasTipograficas) {
  EXPECT_EQ(acceso_powershell::cadena("a'b‘c’d‚e‛f“g"), "'a''b‘‘c’’d‚‚e‛‛f“g'");
  EXPECT_EQ(acceso_powershell::cadena(""), "''");
}

// Goes through the failures in the order the code meets them: no launcher, no USERPROFILE, a
// script that returns an error, and a powershell that cannot be started. Each step repairs the
// previous cause so that the next one shows.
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
  // plano gives the message alone, while completo appends the underlying cause after a colon.
  EXPECT_EQ(r.error().plano(), "USERPROFILE no está definido");
  EXPECT_EQ(r.error().completo(), "USERPROFILE no está definido: environment variable not found");
  EXPECT_FALSE(fs::exists(raiz_ / "registro"));

  setenv("USERPROFILE", perfil.c_str(), 1);
  r = acceso_powershell::crear(juego, ruta_hub(juego));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(),
            "WScript.Shell devolvió error creando " + (perfil / "Desktop/Marl & Flint.lnk").string());

  // With no folder to search, starting the process itself fails with ENOENT, a different error
  // from a script that ran and failed.
  setenv("PATH", "/nonexistent", 1);
  r = acceso_powershell::crear(juego, ruta_hub(juego));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().completo(), "lanzar powershell para el acceso directo: No such file or directory (os error 2)");
}

// Two layers of escaping apply to Exec: first the quoting of a command argument, where a backslash
// goes before quotes, backticks, dollars and backslashes and % is doubled, then the escaping of a
// key file value, which doubles backslashes again. Path goes through the second layer only.
TEST_F(Acceso, EntradaDeEscritorioEscapada) {
  EXPECT_EQ(acceso_escritorio::argumento_exec(R"(/j/a "b" `c` $d \e 100%)"), R"("/j/a \"b\" \`c\` \$d \\e 100%%")");
  // A leading blank is written as \s, since key file readers skip blanks after the equals sign;
  // the tab becomes \t.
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
  // With XDG_CONFIG_HOME unset, the user's folders are looked up in .config under HOME.
  escribir(raiz_ / ".config" / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
  fs::create_directories(raiz_ / "Escritorio");

  ASSERT_TRUE(crear_acceso_hub(juego));
  // The second call finds the shortcut already there and has to replace it without an error.
  ASSERT_TRUE(crear_acceso_hub(juego));
  const fs::path enlace = raiz_ / "Escritorio" / "Marl & Flint.desktop";
  EXPECT_EQ(leer(enlace), acceso_escritorio::entrada(juego / "hub.exe", juego));
  // A single entry in the folder means that no temporary part file was left beside the shortcut.
  EXPECT_EQ(std::distance(fs::directory_iterator(raiz_ / "Escritorio"), fs::directory_iterator()), 1);
  EXPECT_NE(fs::status(enlace).permissions() & fs::perms::owner_exec, fs::perms::none);
}

// A link planted in the desktop folder under the part file's name, or the shortcut's own, is
// never written through nor chmod-ed: the file it points to stays as it was, and the shortcut is
// a regular file of its own.
TEST_F(Acceso, EscritorioNoEscribeAtravesDeEnlaces) {
  const fs::path juego = raiz_ / "juego";
  escribir(juego / "hub.exe", "hub");
  setenv("HOME", raiz_.c_str(), 1);
  setenv("XDG_DESKTOP_DIR", (raiz_ / "Escritorio").c_str(), 1);
  const fs::path enlace = raiz_ / "Escritorio" / "Marl & Flint.desktop";
  for (const char* plantado : {".Marl & Flint.desktop.part", "Marl & Flint.desktop"}) {
    SCOPED_TRACE(plantado);
    // Each round starts from an empty desktop, otherwise the shortcut of the first round would
    // still be there in the second.
    fs::remove_all(raiz_ / "Escritorio");
    fs::create_directories(raiz_ / "Escritorio");
    const fs::path victima = raiz_ / "privado.txt";
    escribir(victima, "del usuario");
    // Mode 0600 differs from the shortcut's 0755, so a chmod that followed the link would show up
    // in the check below.
    fs::permissions(victima, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(victima, raiz_ / "Escritorio" / plantado);

    ASSERT_TRUE(crear_acceso_hub(juego));
    EXPECT_EQ(leer(victima), "del usuario");
    EXPECT_EQ(fs::status(victima).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // symlink_status looks at the entry itself; status would follow a surviving link and report
    // the regular file behind it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(enlace)));
    EXPECT_EQ(leer(enlace), acceso_escritorio::entrada(juego / "hub.exe", juego));
    EXPECT_EQ(fs::status(enlace).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(raiz_ / "Escritorio"), fs::directory_iterator()), 1);
  }
  unsetenv("XDG_DESKTOP_DIR");
}

// The written entry, launched the way a desktop launches it (GLib), starts the launcher in the
// install folder whatever the folder's name holds; the game's icon is the entry's when present.
TEST_F(Acceso, EntradaSeLanzaConGlib) {
  setenv("PATH", "/usr/bin:/bin", 1);
  setenv("HOME", raiz_.c_str(), 1);
  setenv("XDG_DESKTOP_DIR", (raiz_ / "Escritorio").c_str(), 1);
  setenv("MF_PRUEBA_LANZADO", (raiz_ / "lanzado").c_str(), 1);
  fs::create_directories(raiz_ / "Escritorio");
  const fs::path enlace = raiz_ / "Escritorio" / "Marl & Flint.desktop";
  // Names that break when a layer of escaping is missing: field codes such as %f and %U, a shell
  // variable and a command substitution, quotes, a backslash or a blank at the end, and letters
  // outside ASCII.
  const std::vector<std::string> nombres{
      "Marl & Flint",    "con  blancos ",      "comillas \"dobles\" y 'simples'", "100% juego",     "50%% y %f %U %i",
      "$HOME y ${PATH}", "barra\\invertida\\", "acento `grave` y $(orden)",       "ñandú € 日本語", "mezcla %\"$\\` ñ",
  };
  for (std::size_t i = 0; i < nombres.size(); ++i) {
    const fs::path juego = raiz_ / "juegos" / nombres[i];
    SCOPED_TRACE(juego.string());
    // A stand-in launcher: records where it runs from and in which folder.
    escribir(juego / "hub.exe",
             "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$(pwd)\" > \"$MF_PRUEBA_LANZADO.tmp\"\n"
             "mv \"$MF_PRUEBA_LANZADO.tmp\" \"$MF_PRUEBA_LANZADO\"\n");
    fs::permissions(juego / "hub.exe", fs::perms::owner_all);
    // Alternate names get an icon file, so both an entry with the Icon key and one without it are
    // checked.
    const bool con_icono = i % 2 == 0;
    if (con_icono) escribir(juego / "MarlAndFlint.ico", "icono");
    // The record of the previous name would satisfy the wait below at once, before this launcher
    // had run.
    fs::remove(raiz_ / "lanzado");
    ASSERT_TRUE(crear_acceso_hub(juego));

    GDesktopAppInfo* app = g_desktop_app_info_new_from_filename(enlace.c_str());
    ASSERT_NE(app, nullptr) << leer(enlace);
    // Returns a new string with the key file escapes undone, or null when the key is absent; the
    // caller frees it.
    char* icono = g_desktop_app_info_get_string(app, "Icon");
    EXPECT_EQ(icono ? std::optional<std::string>(icono) : std::nullopt,
              con_icono ? std::optional<std::string>((juego / "MarlAndFlint.ico").string()) : std::nullopt);
    g_free(icono);
    GError* error = nullptr;
    // Returns once the process has been started, not when it ends, which is why the record is
    // waited for afterwards.
    const bool lanzado = g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error);
    g_object_unref(app);
    ASSERT_TRUE(lanzado) << (error ? error->message : "") << "\n" << leer(enlace);
    // The launched script writes two lines.
    EXPECT_TRUE(prueba::esperar_hasta([&] { return std::ranges::count(leer(raiz_ / "lanzado"), '\n') >= 2; }))
        << "the launcher did not run";
    // The first line, the script's own path, proves that Exec was unescaped correctly; the second,
    // its working folder, does the same for Path.
    EXPECT_EQ(leer(raiz_ / "lanzado"), (juego / "hub.exe").string() + "\n" + juego.string() + "\n") << leer(enlace);
  }
}

// The desktop folder from user-dirs.dirs in its own forms: "$HOME/…", "$HOME" alone, an absolute
// path, shell escapes inside the quotes; and from XDG_DESKTOP_DIR, "$HOME/…" too.
TEST_F(Acceso, CarpetaDeEscritorio) {
  setenv("HOME", raiz_.c_str(), 1);
  const std::string h = raiz_.string();
  // Pairs of file content and expected folder. An escaped \$HOME is literal text, neither an
  // absolute path nor one under the home folder, so it falls back to Desktop, just as a
  // commented-out line or a file without the key does.
  const std::vector<std::pair<std::string, std::string>> casos{
      {"XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n", h + "/Escritorio"},
      {"  XDG_DESKTOP_DIR=\"$HOME/Mi Escritorio\"  \r\n", h + "/Mi Escritorio"},
      {"XDG_DESKTOP_DIR=\"${HOME}/Bureau\"\n", h + "/Bureau"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", h},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", h + "/"},
      {"XDG_DESKTOP_DIR=\"/srv/escritorio\"\n", "/srv/escritorio"},
      {"XDG_DESKTOP_DIR=\"$HOME/con \\\"comillas\\\" y \\$dólar\"\n", h + "/con \"comillas\" y $dólar"},
      {"XDG_DESKTOP_DIR=\"\\$HOME/x\"\n", h + "/Desktop"},
      {"# XDG_DESKTOP_DIR=\"/no\"\nXDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n", h + "/Desktop"},
  };
  for (const auto& [archivo, esperada] : casos) {
    escribir(raiz_ / ".config" / "user-dirs.dirs", archivo);
    auto c = acceso_escritorio::carpeta_escritorio();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->string(), esperada) << archivo;
  }
  // The file left by the last case names no desktop folder, so Escritorio can only come from the
  // variable.
  setenv("XDG_DESKTOP_DIR", "$HOME/Escritorio", 1);
  EXPECT_EQ(acceso_escritorio::carpeta_escritorio()->string(), h + "/Escritorio");
  unsetenv("XDG_DESKTOP_DIR");
}

// The launcher is checked before the desktop folder, so the first call fails on hub.exe although
// Desktop is missing too.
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

  // XDG_DESKTOP_DIR is unset as well, so without HOME there is nothing to build the desktop folder
  // from.
  unsetenv("HOME");
  r = crear_acceso_hub(juego);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plano(), "HOME no está definido");
}

// An unset, empty, blank or non-UTF-8 MF_INSTALL_DIR gives the default folder under HOME. Any
// other value is taken exactly as written, outer blanks included.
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
      // A null value in the table means absent, a separate case from the empty string.
      unsetenv("MF_INSTALL_DIR");
    }
    EXPECT_EQ(carpeta_instalacion().string(), c.esperado) << (c.valor ? c.valor : "(absent)");
  }
  unsetenv("MF_INSTALL_DIR");
}

// The install folder may be given with or without its final slash and leads to the same launcher
// path.
TEST(Carpeta, RutaHubNoDuplicaElSeparador) {
  EXPECT_EQ(ruta_hub("/j/Marl & Flint"), ruta_hub("/j/Marl & Flint/"));
  EXPECT_EQ(ruta_hub("/j/Marl & Flint").string(), "/j/Marl & Flint/hub.exe");
}

}  // namespace
}  // namespace mf
