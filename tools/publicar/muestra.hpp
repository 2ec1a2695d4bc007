#pragma once
// The sample release of the game: deterministic loose game files and content blocks, published into
// a folder laid out like the depot's keys ("blocks/NNNNNNNN.mfb", "blocks/index.mf", loose files
// under their own names).
//
// Version 1 is the first release; version 2 is its update: some blocks get new content, block 1 is
// dropped, one block is added after the last, and "clientcfg.dat" changes. The five pinned files
// never change: their digests are build constants (cmake/pines.cmake).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mf/core/fallo.hpp"

namespace mf::publicar {

struct Opciones {
  std::uint64_t version = 1;
  std::uint64_t tam_bloque = 64 * 1024;
  std::uint64_t bloques = 24;          // blocks of version 1, all of tam_bloque bytes
  std::optional<std::uint64_t> total;  // instead of `bloques`: enough blocks for this many bytes, the last shorter
  std::uint64_t semilla = 1;           // varies the blocks' content (never the loose files)
  bool plano = false;                  // index.mf as plain JSON instead of enciphered
};

// Checks the options; the failure says which one is wrong.
Resultado<void> validar(const Opciones& o);

struct ArchivoSuelto {
  std::string nombre;  // depot key and path in the install folder
  std::string contenido;
  bool ejecutable = false;
};

// The loose game files of a version, in publishing order.
std::vector<ArchivoSuelto> archivos_sueltos(std::uint64_t version);

// The pinned digests as CMake cache settings, the content of cmake/pines.cmake.
std::string lineas_pines();

struct Resumen {
  std::uint64_t bloques = 0;
  std::uint64_t bytes_bloques = 0;
  std::uint64_t sueltos = 0;
};

// Publishes the release into `carpeta` (created when missing). Block files of an earlier
// publication that this release does not name are removed, so the folder holds exactly it.
Resultado<Resumen> publicar(const Opciones& o, const std::filesystem::path& carpeta);

}  // namespace mf::publicar
