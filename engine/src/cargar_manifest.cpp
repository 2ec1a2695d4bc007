// Loading a manifest file (mf/engine/manifest.hpp): deciphered when needed, read, and every path
// checked before anything uses it.
#include <fmt/format.h>

#include "mf/core/archivo.hpp"
#include "mf/core/formato.hpp"
#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"
#include "mf/engine/manifest.hpp"

namespace mf {

namespace {

bool tiene_componente_subir(std::string_view ruta) {
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = ruta.find_first_of("/\\", inicio);
    if (ruta.substr(inicio, fin == std::string_view::npos ? std::string_view::npos : fin - inicio) == "..") return true;
    if (fin == std::string_view::npos) return false;
    inicio = fin + 1;
  }
}

bool letra_ascii(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The path check as the files are read: the first failure is kept, the paths are not.
class RevisarRutas : public ReceptorRutas {
 public:
  void empezar() override { motivo.reset(); }
  void ruta(std::string_view path) override {
    if (!motivo) motivo = motivo_ruta_insegura(path);
  }
  std::optional<std::string> motivo;
};

}  // namespace

std::optional<std::string> motivo_ruta_insegura(std::string_view ruta) {
  if (ruta.empty()) return "ruta vacía en el manifest";
  if (ruta[0] == '/' || ruta[0] == '\\')
    return fmt::format("ruta absoluta/UNC no permitida en el manifest: {}", citar(ruta));
  if (ruta.size() >= 2 && ruta[1] == ':' && letra_ascii(ruta[0]))
    return fmt::format("ruta con letra de unidad no permitida en el manifest: {}", citar(ruta));
  if (tiene_componente_subir(ruta)) return fmt::format("componente '..' no permitido en el manifest: {}", citar(ruta));
  return std::nullopt;
}

Resultado<Manifest> load_manifest(const std::filesystem::path& carpeta, OpcionesCarga opciones) {
  auto bytes = leer_archivo(carpeta / "index.mf");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return load_manifest_de(std::move(*bytes), carpeta, opciones);
}

Resultado<Manifest> load_manifest_de(std::string bytes, const std::filesystem::path& carpeta, OpcionesCarga opciones) {
  RevisarRutas revisar;
  ReceptorRutas* rutas = opciones.archivos ? nullptr : &revisar;
  // The file carries nothing that tells plain from enciphered: plain first, and only the
  // deciphered reading's error is reported.
  auto manifest = Manifest::parse(bytes, opciones.bloques, rutas);
  if (!manifest) {
    crypt::apply_keystream(crypt::kClaveManifest, 0, std::span<char>(bytes.data(), bytes.size()));
    manifest = Manifest::parse(bytes, opciones.bloques, rutas);
    if (!manifest) return fallo(manifest.error().texto());
  }
  std::string().swap(bytes);

  auto motivo = std::move(revisar.motivo);
  for (const auto& f : manifest->files) {
    if (motivo) break;
    motivo = motivo_ruta_insegura(f.path);
  }
  if (motivo)
    return std::unexpected(
        Fallo(std::move(*motivo)).contexto(fmt::format("manifest inseguro en {}", carpeta.string())));
  return std::move(*manifest);
}

}  // namespace mf
