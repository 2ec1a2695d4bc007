/*
 * Finds embedded files by key and gives out their bytes, their content type and the script hashes
 * of a page. A read goes from the binary search to the Brotli decoder and keeps no result. An
 * absent key and a damaged stream both come back as nothing, so a caller cannot tell them apart.
 */
#include "mf/framework/activos.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace mf::framework {

const Activo* ConjuntoActivos::buscar(std::string_view clave) const {
  // The search holds only while the table is sorted in byte order. lower_bound stops at the first
  // key not less than the wanted one, which may be the end or another key, hence both checks.
  auto it = std::lower_bound(activos.begin(), activos.end(), clave,
                             [](const Activo& a, std::string_view c) { return a.clave < c; });
  if (it == activos.end() || it->clave != clave) return nullptr;
  return &*it;
}

std::optional<std::string> ConjuntoActivos::leer(std::string_view clave) const {
  const Activo* a = buscar(clave);
  if (!a) return std::nullopt;
  return descomprimir_brotli(a->comprimido);
}

// A page without an entry of its own gets just the common hashes. The views point into the tables,
// so no text is copied.
std::vector<std::string_view> ConjuntoActivos::hashes_de_pagina(std::string_view clave) const {
  std::vector<std::string_view> todos(hashes_script.begin(), hashes_script.end());
  for (const auto& p : hashes_pagina)
    if (p.pagina == clave) todos.insert(todos.end(), p.hashes.begin(), p.hashes.end());
  return todos;
}

std::optional<std::string> descomprimir_brotli(std::span<const std::uint8_t> comprimido) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> estado(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!estado) return std::nullopt;
  std::string salida;
  size_t disponible_entrada = comprimido.size();
  const std::uint8_t* entrada = comprimido.data();
  char bloque[16384];
  for (;;) {
    size_t disponible_salida = sizeof bloque;
    auto* siguiente = reinterpret_cast<std::uint8_t*>(bloque);
    auto r = BrotliDecoderDecompressStream(estado.get(), &disponible_entrada, &entrada, &disponible_salida, &siguiente,
                                           nullptr);
    salida.append(bloque, sizeof bloque - disponible_salida);
    // Input left over after the stream's end also counts as damage.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return disponible_entrada == 0 ? std::optional(salida) : std::nullopt;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // damaged or truncated stream
  }
}

std::string_view tipo_contenido(std::string_view clave) {
  struct Tipo {
    std::string_view ext, tipo;
  };
  static constexpr Tipo tipos[] = {
      {".html", "text/html"},   {".htm", "text/html"},         {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},  {".png", "image/png"},
      {".jpg", "image/jpeg"},   {".jpeg", "image/jpeg"},       {".gif", "image/gif"},      {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff", "font/woff"},        {".woff2", "font/woff2"},   {".ttf", "font/ttf"},
      {".txt", "text/plain"},   {".wasm", "application/wasm"},
  };
  // Each suffix includes its dot, so "/a.mjs" does not match ".js". Case counts: "/A.PNG" gets the
  // generic type.
  for (const auto& t : tipos)
    if (clave.ends_with(t.ext)) return t.tipo;
  return "application/octet-stream";
}

}  // namespace mf::framework
