#include "mf/engine/ruta_segura.hpp"

#include <string>

namespace mf {

namespace fs = std::filesystem;

bool ruta_dentro(const fs::path& carpeta, std::string_view nombre) {
  if (nombre.empty() || nombre.find('\0') != std::string_view::npos) return false;
  std::string unido(nombre);
  for (char& c : unido)
    if (c == '\\') c = '/';
  // A rooted name would replace the folder in the join; a drive letter would on Windows.
  if (unido.front() == '/' || (unido.size() > 1 && unido[1] == ':')) return false;
  const fs::path base = carpeta.lexically_normal();
  const fs::path junta = (carpeta / unido).lexically_normal();
  const fs::path rel = junta.lexically_relative(base);
  if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".") return false;
  // lexically_relative can step around a base that itself holds ".." components; both must agree.
  auto b = base.begin();
  auto j = junta.begin();
  for (; b != base.end(); ++b, ++j) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator of the folder
    if (j == junta.end() || *b != *j) return false;
  }
  return true;
}

}  // namespace mf
