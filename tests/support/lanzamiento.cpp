/*
 * Turns files and folder trees into strings in memory, and loads a published release from disk
 * into a fake depot, one object per regular file.
 */
#include "lanzamiento.hpp"

#include <fstream>
#include <sstream>

namespace mf::prueba {

std::string leer(const std::filesystem::path& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> foto(const std::filesystem::path& carpeta) {
  std::map<std::string, std::string> r;
  for (const auto& e : std::filesystem::recursive_directory_iterator(carpeta)) {
    const std::string rel = e.path().lexically_relative(carpeta).string();
    // Whatever is not a regular file is recorded as "<carpeta>", so an empty folder still shows in
    // the map.
    r[rel] = e.is_regular_file() ? leer(e.path()) : std::string("<carpeta>");
  }
  return r;
}

Resultado<void> publicar_en(DepotFalso& depot, const publicar::Opciones& opciones,
                            const std::filesystem::path& carpeta) {
  if (auto r = publicar::publicar(opciones, carpeta); !r) return std::unexpected(r.error());
  for (const auto& e : std::filesystem::recursive_directory_iterator(carpeta)) {
    if (!e.is_regular_file()) continue;
    // The key has "/" between its parts: `carpeta`/a/b.bin goes in as "a/b.bin".
    depot.poner(e.path().lexically_relative(carpeta).generic_string(), leer(e.path()));
  }
  return {};
}

}  // namespace mf::prueba
