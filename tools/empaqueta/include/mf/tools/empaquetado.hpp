#pragma once
// Packing the page folder into the program: normalised line ends, Brotli streams, script hashes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mf/core/fallo.hpp"

namespace mf::tools {

std::string a_lf(std::string_view texto);    // every CRLF made LF
std::string a_crlf(std::string_view texto);  // every line end made CRLF

// "'sha256-" + Base64(SHA-256 of the text with CRLF made LF) + "'": 53 characters.
std::string hash_script(std::string_view texto);

// One complete Brotli stream, window bits 22, best quality.
std::vector<std::uint8_t> comprimir(std::string_view datos);

struct ArchivoPagina {
  std::string clave;     // "/" + path relative to the page folder, with "/" separators
  std::string guardado;  // the bytes as stored: scripts and style sheets CRLF, pages LF, others untouched
  bool es_script = false;
  bool es_pagina = false;
};

// The stored form of one file, by its key's extension.
ArchivoPagina preparar(std::string clave, std::string_view bytes);

// Every regular file under `carpeta`, sorted by key. A missing folder gives no files.
Resultado<std::vector<ArchivoPagina>> leer_carpeta(const std::filesystem::path& carpeta);

// The generated C++ source defining `mf::generado::<funcion>()`, which returns the asset set.
std::string generar_fuente(const std::vector<ArchivoPagina>& archivos, std::string_view funcion);

}  // namespace mf::tools
