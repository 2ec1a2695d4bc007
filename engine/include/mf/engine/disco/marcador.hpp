#pragma once
// The marker file ".mf_install.json" of an install folder: the manifest version of the last
// install run and the fingerprint of every loose game file a run replaced.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "mf/core/fallo.hpp"
#include "mf/engine/huella.hpp"

namespace mf {

struct Marcador {
  std::uint64_t version = 0;
  // Ordered by the names' UTF-8 bytes (std::string compares as unsigned bytes).
  std::map<std::string, Huella, std::less<>> binarios;

  // The recorded fingerprint of exactly that name, or none.
  const Huella* huella_de(std::string_view nombre) const;
  // Records the fingerprint, replacing any earlier entry of exactly that name.
  void anotar(std::string nombre, Huella huella);

  friend bool operator==(const Marcador&, const Marcador&) = default;
};

std::filesystem::path ruta_marcador(const std::filesystem::path& carpeta);

// The marker of a folder; none when it is missing or cannot be read or parsed.
std::optional<Marcador> leer_marcador(const std::filesystem::path& carpeta);
// Parses the marker's bytes; none when they are not a marker.
std::optional<Marcador> parsear_marcador(std::string_view bytes);

// The exact bytes of the marker file (pretty JSON, two-blank indent, no line end at the end).
std::string serializar_marcador(const Marcador& marcador);
// Writes the marker file of the folder, which must exist. Failure: "escribir {ruta}" over the
// system's error; the earlier marker then stays whole.
Resultado<void> escribir_marcador(const Marcador& marcador, const std::filesystem::path& carpeta);

}  // namespace mf
