/*
 * Creates the game's desktop shortcut, by a PowerShell script that saves a .lnk on Windows and by
 * writing a .desktop file elsewhere. Both ways check the target first, then locate the desktop,
 * then build text in which paths are quoted for whatever will read them. The .desktop way needs
 * two layers in a fixed order: argumento_exec quotes for the command line, and valor then escapes
 * that result for the file format.
 */
#include "mf/engine/flujos/acceso_directo.hpp"

#include <fmt/format.h>
#include <fmt/std.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "mf/core/escritura.hpp"
#include "mf/core/proceso.hpp"
#include "mf/core/texto.hpp"
#include "mf/engine/disco/carpeta.hpp"

namespace mf {
namespace {

namespace fs = std::filesystem;

// Display text of a path.
std::string texto(const fs::path& p) { return p.string(); }

// stat follows symbolic links, so a dangling one counts as missing, as does any other stat
// failure. The kind of file is not checked.
Resultado<void> comprobar_destino(const fs::path& destino) {
  struct stat st {};
  if (::stat(destino.c_str(), &st) != 0) {
    return fallo(fmt::format("el destino del acceso directo no existe: {}", texto(destino)));
  }
  return {};
}

Resultado<std::string> variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  if (v == nullptr)
    return std::unexpected(
        Fallo("environment variable not found").contexto(fmt::format("{} no está definido", nombre)));
  if (!utf8_valido(v)) {
    return std::unexpected(
        Fallo("environment variable was not valid unicode").contexto(fmt::format("{} no está definido", nombre)));
  }
  return std::string(v);
}

}  // namespace

Resultado<void> crear_acceso_hub(const fs::path& carpeta) { return crear_acceso_directo(carpeta, ruta_hub(carpeta)); }

Resultado<void> crear_acceso_directo(const fs::path& trabajo, const fs::path& destino) {
#ifdef _WIN32
  return acceso_powershell::crear(trabajo, destino);
#else
  return acceso_escritorio::crear(trabajo, destino);
#endif
}

namespace acceso_powershell {

// Inside a single-quoted PowerShell literal only quotes are special, so doubling them is enough:
// it's becomes 'it''s', while $ and backticks stay as they are.
std::string cadena(std::string_view t) {
  std::string s = "'";
  for (size_t i = 0; i < t.size();) {
    // U+2018, U+2019, U+201A and U+201B are single quotes to PowerShell too.
    const bool tipografica = t.substr(i, 2) == "\xE2\x80" && i + 2 < t.size() &&
                             static_cast<unsigned char>(t[i + 2]) >= 0x98 &&
                             static_cast<unsigned char>(t[i + 2]) <= 0x9B;
    // A typographic quote is three UTF-8 bytes and must be doubled as a unit; doubling byte by
    // byte would break the character. Other multibyte characters pass through one byte at a time,
    // unchanged.
    const size_t largo = tipografica ? 3 : 1;
    const std::string_view c = t.substr(i, largo);
    s += c;
    if (tipografica || c == "'") s += c;
    i += largo;
  }
  s += '\'';
  return s;
}

// The placeholders carry no quotes of their own because cadena already adds them.
std::string guion(const fs::path& enlace, const fs::path& destino, const fs::path& trabajo) {
  return fmt::format(
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut({}); $s.TargetPath={}; $s.WorkingDirectory={}; "
      "$s.Save()",
      cadena(texto(enlace)), cadena(texto(destino)), cadena(texto(trabajo)));
}

// -NoProfile keeps the user's profile scripts from running, and -NonInteractive keeps a prompt
// from blocking the install.
std::vector<std::string> argumentos(const std::string& g) { return {"-NoProfile", "-NonInteractive", "-Command", g}; }

Resultado<void> crear(const fs::path& trabajo, const fs::path& destino) {
  if (auto r = comprobar_destino(destino); !r) return r;
  auto perfil = variable("USERPROFILE");
  if (!perfil) return std::unexpected(perfil.error());
  const fs::path enlace = fs::path(*perfil) / "Desktop" / "Marl & Flint.lnk";
  auto codigo = ejecutar({.programa = "powershell",
                          .argumentos = argumentos(guion(enlace, destino, trabajo)),
                          .carpeta = std::nullopt,
                          .descartar_salida = true});
  // Failing to launch PowerShell is reported apart from a script that ran and exited non-zero;
  // with the output discarded, the exit code is all that tells of the latter.
  if (!codigo) return std::unexpected(std::move(codigo.error()).contexto("lanzar powershell para el acceso directo"));
  if (*codigo != 0) return fallo(fmt::format("WScript.Shell devolvió error creando {}", texto(enlace)));
  return {};
}

}  // namespace acceso_powershell

namespace acceso_escritorio {

// Wraps one Exec argument in double quotes, with a backslash before the characters special there:
// a$b% becomes "a\$b%%".
std::string argumento_exec(std::string_view t) {
  std::string s = "\"";
  for (char c : t) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') s += '\\';
    if (c == '%') s += '%';  // a lone % would start a field code
    s += c;
  }
  s += '"';
  return s;
}

// Escapes a value for the file format, on top of any Exec quoting. The \$ made by argumento_exec
// is thus written as \\$, and a reader undoes this layer first.
std::string valor(std::string_view t) {
  std::string s;
  for (size_t i = 0; i < t.size(); ++i) {
    switch (t[i]) {
      case '\\':
        s += "\\\\";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\r':
        s += "\\r";
        break;
      case ' ':
        s += i == 0 ? "\\s" : " ";
        break;  // a leading blank would be trimmed by readers
      default:
        s += t[i];
    }
  }
  return s;
}

std::string entrada(const fs::path& destino, const fs::path& trabajo, const std::optional<fs::path>& icono) {
  // A program path with "%" cannot be Exec's first word: readers look it up as written, before
  // "%%" becomes "%". The shell then starts it, with the path as its first argument.
  std::string exec = argumento_exec(texto(destino));
  // sh takes the argument after the script as $0, so the path reaches exec as data and is never
  // parsed as shell code. exec replaces the shell instead of leaving it waiting on the game.
  if (texto(destino).find('%') != std::string::npos) exec = "/bin/sh -c " + argumento_exec("exec \"$0\"") + " " + exec;
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Marl & Flint\n"
      "Exec={}\n"
      "Path={}\n"
      "{}"
      "Terminal=false\n",
      valor(exec), valor(texto(trabajo)), icono ? fmt::format("Icon={}\n", valor(texto(*icono))) : "");
}

// With the error_code overload, a failed check counts as no icon, and the entry is written without
// its Icon line.
std::optional<fs::path> icono_del_juego(const fs::path& carpeta) {
  std::error_code ec;
  const fs::path icono = carpeta / "MarlAndFlint.ico";
  if (fs::is_regular_file(icono, ec)) return icono;
  return std::nullopt;
}

// Expands the variable only as the whole value or before a slash: with home /home/u,
// $HOME/Escritorio gives /home/u/Escritorio, and $HOMEX stays as it is. The prefix includes the
// slash because a remainder starting with one would replace home in the join.
std::string expandir_home(std::string v, const std::string& home) {
  if (v == "$HOME" || v == "${HOME}") return home;
  for (std::string_view p : {"$HOME/", "${HOME}/"})
    if (v.starts_with(p)) return (fs::path(home) / v.substr(p.size())).string();
  return v;
}

// Tries the environment variable, then user-dirs.dirs, then Desktop under the home folder. A
// missing HOME is an error only when the environment variable gives nothing.
Resultado<fs::path> carpeta_escritorio() {
  auto home = variable("HOME");
  if (auto v = variable_con_texto("XDG_DESKTOP_DIR")) {
    if (home) return fs::path(expandir_home(*v, *home));
    return fs::path(*v);
  }
  if (!home) return std::unexpected(home.error());
  // A relative XDG_CONFIG_HOME is ignored in favour of .config under the home folder.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path dirs =
      (config != nullptr && *config == '/' ? fs::path(config) : fs::path(*home) / ".config") / "user-dirs.dirs";
  // If the file cannot be opened, getline fails at once and the Desktop fallback applies.
  std::ifstream in(dirs);
  for (std::string linea; std::getline(in, linea);) {
    // The file's own form, a shell assignment: XDG_DESKTOP_DIR="$HOME/Escritorio" or an absolute
    // path, with \ before ", \, $ and ` inside the quotes.
    const auto ini = linea.find_first_not_of(" \t");
    if (ini == std::string::npos) continue;
    std::string_view l = std::string_view(linea).substr(ini);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t' || l.back() == '\r')) l.remove_suffix(1);
    constexpr std::string_view clave = "XDG_DESKTOP_DIR=\"";
    // The key ends in a quote itself, so a line holding just the 17 characters of the key would
    // also pass ends_with. The size test rejects it, and keeps the subtraction below from
    // wrapping.
    if (!l.starts_with(clave) || l.size() <= clave.size() || !l.ends_with('"')) continue;
    const std::string_view crudo = l.substr(clave.size(), l.size() - clave.size() - 1);
    std::string v;
    for (std::size_t i = 0; i < crudo.size(); ++i) {
      // Drops the backslash and keeps what follows it; a lone backslash at the end is kept.
      if (crudo[i] == '\\' && i + 1 < crudo.size()) ++i;
      v += crudo[i];
    }
    // "$HOME" is the one variable the file may use; an escaped "\$HOME" is a name, not the variable.
    const bool con_variable = crudo.starts_with("$HOME") || crudo.starts_with("${HOME}");
    if (con_variable) v = expandir_home(std::move(v), *home);
    // The first line that yields an absolute path wins; other values are passed over and the
    // search goes on.
    if (v.starts_with('/')) return fs::path(v);
  }
  return fs::path(*home) / "Desktop";
}

Resultado<void> crear(const fs::path& trabajo, const fs::path& destino) {
  if (auto r = comprobar_destino(destino); !r) return r;
  auto escritorio = carpeta_escritorio();
  if (!escritorio) return std::unexpected(escritorio.error());
  const fs::path enlace = *escritorio / "Marl & Flint.desktop";
  const fs::path temporal = *escritorio / ".Marl & Flint.desktop.part";
  const std::string contenido = entrada(destino, trabajo, icono_del_juego(trabajo));
  // Created afresh beside the shortcut and renamed over it, as every file the installer writes: a
  // link planted in the desktop folder under either name is never written through.
  auto r = reemplazar_archivo(enlace, temporal, [&contenido](int fd) -> Resultado<void> {
    // Desktops only start entries that are executable.
    if (::fchmod(fd, 0755) != 0) return std::unexpected(Fallo::del_sistema(errno));
    // The mode is set and the content written before the rename, so the entry never shows up half
    // written or not yet executable under its final name.
    return escribir_todo(fd, contenido);
  });
  if (!r)
    return std::unexpected(
        std::move(r.error()).contexto(fmt::format("no se pudo escribir el acceso directo {}", texto(enlace))));
  return {};
}

}  // namespace acceso_escritorio

}  // namespace mf
