#pragma once
// The page's files carried inside the program, compressed, with the script hashes the policy admits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mf::framework {

// One embedded file: its key ("/" + path under the page folder) and one Brotli stream.
struct Activo {
  std::string_view clave;
  std::span<const std::uint8_t> comprimido;
};

// Hashes of the inline scripts and styles of one page, by page key.
struct HashesPagina {
  std::string_view pagina;
  std::span<const std::string_view> hashes;
};

// The asset set as the packer generates it. `activos` is sorted by key (byte order), so a lookup is a
// binary search; the tables are constants of the program.
struct ConjuntoActivos {
  std::span<const Activo> activos;
  std::span<const std::string_view> hashes_script;
  std::span<const HashesPagina> hashes_pagina;

  const Activo* buscar(std::string_view clave) const;
  // The file's bytes, decompressed on each call; nothing when the key is absent or the stream is damaged.
  std::optional<std::string> leer(std::string_view clave) const;
  // Script hashes admitted by the page `clave`: the common ones, then the page's own.
  std::vector<std::string_view> hashes_de_pagina(std::string_view clave) const;
};

// Decompresses one complete Brotli stream.
std::optional<std::string> descomprimir_brotli(std::span<const std::uint8_t> comprimido);

// Content type by file extension.
std::string_view tipo_contenido(std::string_view clave);

}  // namespace mf::framework
