#include "mf/engine/deposito/respuesta.hpp"

#include <cstdint>

#include "mf/core/texto.hpp"

namespace mf {

namespace {

bool imprimible(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 32 && b <= 126))) return false;
  }
  return true;
}

}  // namespace

const std::string* Respuesta::cabecera(std::string_view nombre) const {
  for (const auto& [n, v] : cabeceras)
    if (igual_sin_mayusculas(n, nombre)) return &v;
  return nullptr;
}

std::optional<std::uint64_t> largo_anunciado(const Respuesta& r) {
  const std::string* largo = r.cabecera("content-length");
  if (!largo || largo->empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *largo) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return UINT64_MAX;
    n = n * 10 + d;
  }
  return n;
}

bool anunciado_mayor(const Respuesta& r, std::size_t limite) {
  const auto n = largo_anunciado(r);
  return n && *n > limite;
}

std::optional<Huella> huella_de_cabeceras(const Respuesta& r) {
  const std::string* largo = r.cabecera("content-length");
  if (!largo || !imprimible(*largo)) return std::nullopt;
  std::string_view s = *largo;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t tam = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (tam > (UINT64_MAX - d) / 10) return std::nullopt;
    tam = tam * 10 + d;
  }
  Huella h{tam, {}};
  if (const std::string* etag = r.cabecera("etag"); etag && imprimible(*etag)) {
    std::string_view e = *etag;
    while (!e.empty() && e.front() == '"') e.remove_prefix(1);
    while (!e.empty() && e.back() == '"') e.remove_suffix(1);
    h.etag = std::string(e);
  }
  return h;
}

}  // namespace mf
