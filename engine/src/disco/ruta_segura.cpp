#include "mf/engine/disco/ruta_segura.hpp"

#include <string>

namespace mf {

namespace fs = std::filesystem;

bool con_raiz(std::string_view nombre) {
  return (!nombre.empty() && (nombre[0] == '/' || nombre[0] == '\\')) || (nombre.size() > 1 && nombre[1] == ':');
}

bool ruta_dentro(const fs::path& carpeta, std::string_view nombre) {
  if (nombre.empty() || nombre.find('\0') != std::string_view::npos) return false;
  // A rooted name would replace the folder in the join; a drive letter would on Windows.
  if (con_raiz(nombre)) return false;
  std::string unido(nombre);
  for (char& c : unido)
    if (c == '\\') c = '/';
  return dentro_de(carpeta, carpeta / unido);
}

bool dentro_de(const fs::path& carpeta, const fs::path& destino) {
  fs::path base = (carpeta.empty() ? fs::path(".") : carpeta).lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "juego/"
  const fs::path junta = destino.lexically_normal();
  const fs::path rel = junta.lexically_relative(base);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
  // lexically_relative can step around a base that itself starts with ".."; the folder's own
  // components must all stand at the start of the joined path.
  if (base == ".") return true;
  auto j = junta.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++j) {
    if (j == junta.end() || *b != *j) return false;
  }
  return true;
}

}  // namespace mf
