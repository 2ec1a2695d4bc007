#include "mf/engine/disco/carpeta.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "mf/core/formato.hpp"
#include "mf/core/texto.hpp"
#include "mf/core/unicode.hpp"
#include "mf/engine/juego.hpp"

namespace mf {

std::filesystem::path carpeta_instalacion() {
  if (auto v = variable_con_texto("MF_INSTALL_DIR")) return *v;  // kept exactly, blanks included
#ifdef _WIN32
  return "C:\\Marl & Flint";
#else
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr && *home != '\0' ? home : "/") / "Marl & Flint";
#endif
}

namespace {

// A control character: C0, DEL or C1 (category Cc). Bytes that are not UTF-8 are none.
bool con_controles(std::string_view ruta) {
  for (std::size_t i = 0; i < ruta.size();) {
    char32_t cp = 0;
    const std::size_t largo = unicode::decodificar(ruta, i, cp);
    if (largo != 0 && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) return true;
    i += largo != 0 ? largo : 1;
  }
  return false;
}

}  // namespace

Resultado<void> revisar_carpeta(const std::filesystem::path& carpeta, bool escritura) {
  const std::string& ruta = carpeta.native();
  if (!carpeta.is_absolute())
    return fallo(fmt::format("ruta relativa no permitida como carpeta de instalación: {}", citar(ruta)));
  auto del_sistema = [](int e) {
    return std::unexpected(Fallo::del_sistema(e).contexto("crear la carpeta de instalación"));
  };
  // The system would read the path only up to a NUL: the install would go to another folder.
  if (ruta.find('\0') != std::string::npos) return del_sistema(EINVAL);
  // A text field drops line breaks and no one sees a control character: the folder shown would not
  // be the one installed into.
  if (con_controles(ruta))
    return fallo(fmt::format("caracteres de control no permitidos en la carpeta de instalación: {}", citar(ruta)));

  // Up to the deepest part that exists; the names below it are the folders the install would create.
  std::filesystem::path existente = carpeta;
  std::vector<std::string> por_crear;
  struct stat st {};
  while (::stat(existente.c_str(), &st) != 0) {
    if (errno != ENOENT) return del_sistema(errno);  // a file on the way, a name too long, no access
    por_crear.push_back(existente.filename().native());
    existente = existente.parent_path();  // "/" always exists
  }
  if (!S_ISDIR(st.st_mode)) return del_sistema(ENOTDIR);
  if (escritura && ::faccessat(AT_FDCWD, existente.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return del_sistema(errno);
  // A missing name is looked up only as far as its missing parent: its length is checked here.
  const long maximo = ::pathconf(existente.c_str(), _PC_NAME_MAX);
  for (const auto& nombre : por_crear)
    if (maximo > 0 && nombre.size() > static_cast<std::size_t>(maximo)) return del_sistema(ENAMETOOLONG);
  return {};
}

std::filesystem::path ruta_hub(const std::filesystem::path& carpeta) { return carpeta / LANZADOR; }

std::filesystem::path ruta_part(const std::filesystem::path& destino) {
  std::string nombre = destino.filename().string();
  const auto punto = nombre.rfind('.');
  // A name that is already a part name gets one of its own: a failed attempt deletes its part file.
  if (punto == std::string::npos || punto == 0 || nombre.substr(punto) == ".part")
    nombre += ".part";
  else
    nombre = nombre.substr(0, punto + 1) + "part";
  return std::filesystem::path(destino).replace_filename(nombre);
}

}  // namespace mf
