// libFuzzer target for the manifest load: the cipher and the reader over arbitrary bytes
// (scripts/fuzz.sh).
// - loading never crashes, whatever the bytes, plain or deciphered;
// - every path of a loaded manifest passes the path check and, joined to the folder, stays inside;
// - a plain manifest that loads loads the same once enciphered;
// - the engine's load, which checks the files' paths as it reads them and keeps no file entry,
//   gives the same manifest less its files, or the same failure;
// - read a few bytes at a time, the bytes give the same manifest or the same failure.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "mf/crypt/cifrado.hpp"
#include "mf/crypt/clave_manifest.hpp"
#include "mf/engine/manifest/manifest.hpp"
#include "ventanas_prueba.hpp"

namespace {

bool dentro(const std::filesystem::path& carpeta, const std::string& ruta) {
  std::string unix = ruta;  // the Windows separator too
  for (char& c : unix)
    if (c == '\\') c = '/';
  const auto rel = (carpeta / unix).lexically_normal().lexically_relative(carpeta);
  return rel.empty() || *rel.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string bytes(reinterpret_cast<const char*>(datos), largo);
  const std::filesystem::path carpeta = "/tmp/mf_fuzz/blocks";
  auto m = mf::load_manifest_de(bytes, carpeta);
  if (m) {
    for (const auto& f : m->files) {
      if (mf::motivo_ruta_insegura(f.path)) std::abort();
      if (!dentro(carpeta, f.path)) std::abort();
    }
  }

  auto sin_archivos = mf::load_manifest_de(bytes, carpeta, {.archivos = false});
  if (m.has_value() != sin_archivos.has_value()) std::abort();
  if (!m && m.error().completo() != sin_archivos.error().completo()) std::abort();
  if (m) {
    mf::Manifest sin = *m;
    sin.files.clear();
    if (sin != *sin_archivos) std::abort();
  }

  const auto entera = mf::Manifest::parse(bytes);
  mf::prueba::VentanasPrueba ventanas(bytes, 1 + largo % 61);
  const auto por_ventanas = mf::Manifest::parse(ventanas, nullptr, nullptr);
  if (entera.has_value() != por_ventanas.has_value()) std::abort();
  if (entera ? *entera != *por_ventanas : entera.error() != por_ventanas.error()) std::abort();

  if (!entera) return 0;
  std::string cifrado = bytes;
  mf::crypt::apply_keystream(mf::crypt::kClaveManifest, 0, std::span<char>(cifrado.data(), cifrado.size()));
  auto otra = mf::load_manifest_de(cifrado, carpeta);
  if (m.has_value() != otra.has_value()) std::abort();
  if (m && *m != *otra) std::abort();
  if (!m && m.error().completo() != otra.error().completo()) std::abort();
  return 0;
}
