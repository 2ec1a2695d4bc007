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

class Contar : public ReceptorBloques {
 public:
  void empezar() override { n = 0; }
  void bloque(BlockRef&&) override { ++n; }
  std::size_t n = 0;
};

class Guardar : public ReceptorBloques {
 public:
  void empezar() override { bloques.clear(); }
  void bloque(BlockRef&& b) override { bloques.push_back(std::move(b)); }
  std::vector<BlockRef> bloques;
};

// Two readings of the buffer: the first counts the blocks, the second keeps them in a list made at
// that size once. A list grown as it is read would hold up to twice its size at each growth, and
// the freed smaller lists stay with the process.
json::Res<Manifest> leer_a_medida(std::string_view bytes) {
  Contar contar;
  if (auto m = Manifest::parse(bytes, contar); !m) return m;
  Guardar guardar;
  guardar.bloques.reserve(contar.n);
  auto m = Manifest::parse(bytes, guardar);
  if (m) m->blocks = std::move(guardar.bloques);
  return m;
}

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

Resultado<Manifest> load_manifest(const std::filesystem::path& carpeta) {
  auto bytes = leer_archivo(carpeta / "index.mf");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return load_manifest_de(std::move(*bytes), carpeta);
}

Resultado<Manifest> load_manifest(const std::filesystem::path& carpeta, ReceptorBloques& receptor) {
  auto bytes = leer_archivo(carpeta / "index.mf");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return load_manifest_de(std::move(*bytes), carpeta, &receptor);
}

Resultado<Manifest> load_manifest_de(std::string bytes, const std::filesystem::path& carpeta) {
  return load_manifest_de(std::move(bytes), carpeta, nullptr);
}

Resultado<Manifest> load_manifest_de(std::string bytes, const std::filesystem::path& carpeta,
                                     ReceptorBloques* receptor) {
  auto leer = [receptor](std::string_view b) { return receptor ? Manifest::parse(b, *receptor) : leer_a_medida(b); };
  // The file carries nothing that tells plain from enciphered: plain first, and only the
  // deciphered reading's error is reported.
  auto manifest = leer(bytes);
  if (!manifest) {
    crypt::apply_keystream(crypt::kClaveManifest, 0, std::span<char>(bytes.data(), bytes.size()));
    manifest = leer(bytes);
    if (!manifest) return fallo(manifest.error().texto());
  }
  std::string().swap(bytes);

  for (const auto& f : manifest->files)
    if (auto motivo = motivo_ruta_insegura(f.path))
      return std::unexpected(
          Fallo(std::move(*motivo)).contexto(fmt::format("manifest inseguro en {}", carpeta.string())));
  return std::move(*manifest);
}

}  // namespace mf
