// libFuzzer target for the listing's text search and key filter (scripts/fuzz.sh).
// - every value found sits between an opening and a closing element, so there are never more
//   values than openings;
// - any text, escaped as XML and wrapped in the element, comes back unchanged;
// - a key that the filter keeps is a safe key, holds no NUL byte, and joined to an install folder
//   stays inside it; its encoded form holds only unreserved bytes and "%XX".

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mf/engine/deposito/listado.hpp"
#include "mf/engine/deposito/origen.hpp"

namespace {

std::size_t apariciones(std::string_view texto, std::string_view aguja) {
  std::size_t n = 0;
  for (std::size_t i = texto.find(aguja); i != std::string_view::npos; i = texto.find(aguja, i + 1)) ++n;
  return n;
}

std::string escapar(std::string_view v) {
  std::string r;
  for (char c : v) {
    if (c == '&')
      r += "&amp;";
    else if (c == '<')
      r += "&lt;";
    else if (c == '>')
      r += "&gt;";
    else
      r += c;
  }
  return r;
}

bool dentro(const std::filesystem::path& carpeta, std::string_view key) {
  const auto junta = (carpeta / std::filesystem::path(std::string(key))).lexically_normal();
  const auto rel = junta.lexically_relative(carpeta);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
  const std::string_view todo(reinterpret_cast<const char*>(datos), largo);
  // First byte picks the element; the rest is the page.
  static constexpr std::string_view etiquetas[] = {"Key", "NextContinuationToken", "K", "Key>"};
  const std::string_view etiqueta = largo ? etiquetas[datos[0] % 4] : etiquetas[0];
  const std::string_view texto = largo ? todo.substr(1) : todo;

  auto valores = mf::xml_valores(texto, etiqueta);
  if (valores.size() > apariciones(texto, "<" + std::string(etiqueta) + ">")) std::abort();
  for (const auto& v : valores)
    if (v.size() > texto.size()) std::abort();

  const std::string envuelto = "<Key>" + escapar(texto) + "</Key>";
  auto vuelta = mf::xml_valores(envuelto, "Key");
  if (vuelta.size() != 1 || vuelta[0] != texto) std::abort();

  // The page's values, and each line of the input as a key of its own.
  std::vector<std::string> keys = valores;
  for (std::size_t i = 0; i <= texto.size();) {
    std::size_t fin = texto.find('\n', i);
    if (fin == std::string_view::npos) fin = texto.size();
    keys.emplace_back(texto.substr(i, fin - i));
    i = fin + 1;
  }
  const auto antes = keys;
  mf::filtrar_listado(keys);
  std::size_t j = 0;
  const std::filesystem::path carpeta = "/instalacion/juego";
  for (const auto& k : keys) {
    while (j < antes.size() && antes[j] != k) ++j;  // the kept keys keep their order
    if (j++ == antes.size()) std::abort();
    if (!mf::key_segura(k) || !mf::incluir_en_listado(k)) std::abort();
    if (k.find('\0') != std::string::npos) std::abort();
    if (!dentro(carpeta, k)) std::abort();
    for (char c : mf::codificar_key(k)) {
      const auto b = static_cast<unsigned char>(c);
      const bool libre = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                         b == '.' || b == '_' || b == '~' || b == '/' || b == '%';
      if (!libre) std::abort();
    }
  }
  return 0;
}
